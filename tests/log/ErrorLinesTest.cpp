// Which log lines go to standard error in an unattended run: those that tell a failure by
// their first words, and those logged as errors whatever their words; each once, without
// the date prefix, and in the log as well.
#include <gtest/gtest.h>

#include "log/ErrorLines.h"
#include "log/Log.h"
#include "support/TestEnv.h"
#include "system/CodePage.h"

namespace {

// The error line sink and ProgramLog are shared by the whole process, so each test sets them up
// and hands them back; otherwise a later test would call into a fixture that is gone.
class ErrorLines : public ::testing::Test {
protected:
  void SetUp() override {
    Log = std::make_unique<TLogger>(nullptr, 6, Dir.File("log/DUDADEZIVE_2024.05.13_14H05.log"));
    Log->FlushEveryLine();
    ProgramLog = Log.get();
    // The lambda holds this fixture's address, so TearDown has to remove it before the fixture is
    // destroyed.
    SetErrorLineSink([this](const QString &line) { Echoed << line; });
  }
  void TearDown() override {
    SetErrorLineSink(nullptr);
    // ProgramLog is a plain pointer to the object Log owns, so it is cleared before that object is
    // deleted.
    ProgramLog = nullptr;
    Log.reset();
  }
  // The file holds Windows-1252 bytes; they are decoded here so that accented lines compare equal
  // to the QString that was logged.
  QString LogText() const { return FromCp1252(TTempDir::Read(Log->FileName())); }

  TTempDir Dir;
  std::unique_ptr<TLogger> Log;
  QStringList Echoed;
};

TEST_F(ErrorLines, LinesThatTellAFailureAreEchoedOnce) {
  const struct {
    const char *Line;
    bool Echoed;
  } cases[] = {
      {"ERREUR : Fichier non envoyé par FTP à : 127.0.0.1 - Etab : REGION Fichier : a.csv", true},
      {"Export avorté : la base est introuvable", true},
      {"Délai dépassé : le serveur n'a pas répondu en 30 s", true},
      {"Impossible de créer le dossier /srv/TELV/REPAS", true},
      {"Renommage refusé par le serveur : le fichier reçu a.csv.part n'a pas pu être renommé en a.csv (21)", true},
      {"Fichier log non envoyé par FTP : Il n'y a pas de configuration FTP", true},
      {"Fichier élèves non créé, correspondance entre les régimes Calvoro et les régimes TELV non défini", true},
      {"Fichier envoyé par FTP à : 127.0.0.1 - Etab : REGION Fichier : a.csv", false},
      {"Fichier non envoyé par FTP suite configuration", false},
      {"Total : Somme total : 12", false},
      {"Bilan : 2 fichier(s) créé(s), 2 envoyé(s)", false},
      {" ERREUR indented is not a first word", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Line);
    // Echoed would otherwise keep the lines of earlier cases. The log file does keep them, which
    // is why it is searched with contains instead of compared whole.
    Echoed.clear();
    const QString line = QString::fromUtf8(c.Line);
    // The decision is tested by itself first, then through LogMessage, so a failure shows whether
    // the wording rule or the echo is at fault.
    EXPECT_EQ(IsErrorLine(line), c.Echoed);
    // With the date prefix asked: the log has it, standard error gets the line alone.
    LogMessage(line, true, 1);
    EXPECT_EQ(Echoed, c.Echoed ? QStringList{line} : QStringList{});
    // The " : " in front is the end of the date prefix, so this also proves that the file received
    // the dated form.
    EXPECT_TRUE(LogText().contains(" : " + line + "\r\n"));
  }
}

TEST_F(ErrorLines, AnErrorsOwnMessageIsEchoedWhateverItsWords) {
  LogError("arithmetic exception, numeric overflow, or string truncation");
  LogError("ERREUR : code UAI \"..\" refusé pour un nom de fichier (établissement 7), fichier non créé");
  // The first text has no failure wording and the second starts with ERREUR. The exact list of two
  // shows that a line qualifying on both grounds is still echoed once.
  EXPECT_EQ(Echoed, (QStringList{"arithmetic exception, numeric overflow, or string truncation",
                                 "ERREUR : code UAI \"..\" refusé pour un nom de fichier (établissement 7), fichier "
                                 "non créé"}));
  // The line break directly before the text shows that LogError writes it without a date.
  EXPECT_TRUE(LogText().contains("\r\narithmetic exception, numeric overflow, or string truncation\r\n"));
}

TEST_F(ErrorLines, WithoutASinkErrorLinesGoToTheLogOnly) {
  // This replaces the sink set in SetUp. Echoed can then stay empty only if nothing calls the old
  // one.
  SetErrorLineSink(nullptr);
  LogMessage("ERREUR : rien", false, 1);
  LogError("autre");
  EXPECT_TRUE(Echoed.isEmpty());
  EXPECT_TRUE(LogText().contains("\r\nERREUR : rien\r\n"));
  EXPECT_TRUE(LogText().contains("\r\nautre\r\n"));
}

} // namespace
