#pragma once
// The program speaks French whatever the session's locale (LANG=C included): the toolkit's
// own texts (file dialog, standard buttons, calendar) from its French translations, and dates
// and month names from the French locale.
#include <QList>
#include <QLocale>

class QTranslator;

class TProgramLanguage {
public:
  // Installs the French translations found in the toolkit's translations folder and makes
  // French the default locale; the destructor takes both back.
  TProgramLanguage();
  ~TProgramLanguage();
  TProgramLanguage(const TProgramLanguage &) = delete;
  TProgramLanguage &operator=(const TProgramLanguage &) = delete;

  // Whether the toolkit's French texts were found (the translations package is installed).
  bool ToolkitTranslated() const { return !FTranslators.isEmpty(); }

private:
  QList<QTranslator *> FTranslators;
  // The few toolkit texts its French translations lack (the file dialog's "Type" column).
  QTranslator *FGaps = nullptr;
  QLocale FFormerLocale;
};
