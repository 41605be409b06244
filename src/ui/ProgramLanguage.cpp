#include "ui/ProgramLanguage.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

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
}

TProgramLanguage::~TProgramLanguage() {
  for (QTranslator *translator : FTranslators) {
    QCoreApplication::removeTranslator(translator);
    delete translator;
  }
  QLocale::setDefault(FFormerLocale);
}
