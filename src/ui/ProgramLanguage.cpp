#include "ui/ProgramLanguage.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace {
// The file dialog names a folder's type through texts that the toolkit's French
// translations (as packaged here) do not hold: every folder read "Folder".
class TToolkitGaps : public QTranslator {
public:
  bool isEmpty() const override { return false; }
  QString translate(const char *context, const char *sourceText, const char *, int) const override {
    if (qstrcmp(context, "QAbstractFileIconProvider") != 0) return {};
    static const struct {
      const char *Source;
      const char *French;
    } Texts[] = {{"Folder", "Dossier"}, {"File Folder", "Dossier de fichiers"}, {"Drive", "Lecteur"},
                 {"File", "Fichier"},   {"Shortcut", "Raccourci"},              {"Unknown", "Inconnu"}};
    for (const auto &text : Texts)
      if (qstrcmp(sourceText, text.Source) == 0) return QString::fromUtf8(text.French);
    return {};
  }
};
} // namespace

TProgramLanguage::TProgramLanguage() {
  const QLocale french(QLocale::French, QLocale::France);
  QLocale::setDefault(french);
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  // qtbase holds the widgets' texts; qt_fr, where present, gathers the other modules'.
  for (const char *name : {"qtbase", "qt"}) {
    auto *translator = new QTranslator;
    if (translator->load(french, QString::fromLatin1(name), QStringLiteral("_"), folder) &&
        QCoreApplication::installTranslator(translator))
      FTranslators << translator;
    else
      delete translator;
  }
  // Asked first (the last installed is), it answers only what the others lack.
  FGaps = new TToolkitGaps;
  QCoreApplication::installTranslator(FGaps);
}

TProgramLanguage::~TProgramLanguage() {
  for (QTranslator *translator : FTranslators) {
    QCoreApplication::removeTranslator(translator);
    delete translator;
  }
  QCoreApplication::removeTranslator(FGaps);
  delete FGaps;
  QLocale::setDefault(FFormerLocale);
}
