// Values no catering database should hold, but some do: quotes, the separator, line breaks,
// folder names in codes, 0x80-0x9F bytes, very long texts, NULL in every column the exports
// read. Each gives a correct file or a clear log line: never a crash, a half file, a line
// cut in two, or a path outside the export folder.
#include "export/ExportTestSupport.h"

#include <QDirIterator>

namespace {

// A day of meals of every kind and a listed pupil, for establishment 1.
const char *const Base = R"(
insert into DIVISION (ID, DESIGNATION, TELV_STATUT) values (1, '3A', 'COLLEGIEN');
insert into INDIVIDU (ID, MATRICULE, NOM, PRENOM, STATUT, ETABLISSEMENT, REGIME, DIVISION, QUOTIENT_FAMILIAL) values (1, 'M001', 'Dupont', 'Émile', 1, 1, 1, 1, 1);
insert into INDIVIDU (ID, MATRICULE, NOM, PRENOM, STATUT, ETABLISSEMENT, REGIME, DIVISION, QUOTIENT_FAMILIAL) values (4, 'M004', 'Hôte', 'Max', 1, 1, 4, 1, 1);
insert into PASSAGE (ID, INDIVIDU, JOUR, HEURE, SERVICE, IDREPAS, REFUS, FORCED, QUOTIENT_FAMILIAL, REGIME) values (1, 1, '2024-12-02', '12:00:00', 1, 2, 0, 0, 1, 1);
insert into PASSAGE (ID, INDIVIDU, JOUR, HEURE, SERVICE, IDREPAS, REFUS, FORCED) values (2, 4, '2024-12-02', '12:10:00', 1, 2, 0, 0);
insert into PASSAGE (ID, INDIVIDU, JOUR, HEURE, SERVICE, IDREPAS, REFUS, FORCED, QUOTIENT_FAMILIAL, REGIME, DATE_REPAS_RESA) values (3, 1, '2024-12-02', '08:00:00', 4, 2, 0, 0, 1, 1, '2024-12-02');
)";

const QString Long = QString(10000, QLatin1Char('x'));

struct THostileCase {
  const char *Name;
  QString Setup;
  // A text every file of the run must hold somewhere (empty: none), and a log line.
  QByteArray InFiles;
  QString InLog;
};

std::vector<THostileCase> Cases() {
  const QString longText = QString("L") + Long;
  return {
      {"quote in the code", "update ETABLISSEMENT set NUMERO = 'O''NEIL' where ID = 1;", "O'NEIL|", ""},
      {"separator in the code", "update ETABLISSEMENT set NUMERO = 'A|B' where ID = 1;", "A B|",
       "Séparateur \"|\" remplacé par un blanc dans 1 valeur(s) du fichier DOS_ELEVE_A|B_20240513_1.csv"},
      {"line break in a name",
       "update INDIVIDU set NOM = 'Du' || ascii_char(13) || ascii_char(10) || 'pont' where ID = 1;", "|Du pont|",
       "Retour à la ligne remplacé par un blanc dans 1 valeur(s) du fichier DOS_ELEVE_"},
      {"folder in the code", "update ETABLISSEMENT set NUMERO = '../../hors' where ID = 1;", "",
       "ERREUR : code UAI \"../../hors\" refusé pour un nom de fichier (établissement 1), fichier non créé"},
      {"line break in the code",
       "update ETABLISSEMENT set NUMERO = 'AB' || ascii_char(10) || 'CD' where ID = 1;", "",
       "refusé pour un nom de fichier (établissement 1), fichier non créé"},
      {"bytes 0x80-0x9F", "update INDIVIDU set NOM = '€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ' where ID = 1;",
       ToCp1252("|€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ|"), ""},
      {"very long texts",
       "alter table DIVISION alter DESIGNATION type varchar(10001);\n"
       "alter table INDIVIDU alter NOM type varchar(10001);\n"
       "alter table INDIVIDU alter MATRICULE type varchar(10001);\n"
       "update DIVISION set DESIGNATION = '" + longText + "' where ID = 1;\n"
       "update INDIVIDU set NOM = '" + longText + "', MATRICULE = '" + longText + "' where ID = 1;",
       ("|" + longText + "|").toLatin1(), ""},
      {"very long code", "alter table ETABLISSEMENT alter NUMERO type varchar(10001);\n"
                         "update ETABLISSEMENT set NUMERO = '" + longText + "' where ID = 1;",
       "", "refusé pour un nom de fichier (établissement 1), fichier non créé"},
      {"nulls in the pupils and classes",
       "update INDIVIDU set NOM = null, PRENOM = null, MATRICULE = null;\n"
       "update DIVISION set DESIGNATION = null;\n"
       "update ETABLISSEMENT set DESIGNATION = null;\n"
       "update REGIME set DESIGNATION = null;", "", ""},
      {"nulls in the passages",
       "insert into PASSAGE (ID) values (10);\n"
       "insert into PASSAGE (ID, INDIVIDU, JOUR) values (11, 1, '2024-12-02');\n"
       "insert into PASSAGE (ID, INDIVIDU, JOUR, HEURE, SERVICE, IDREPAS) values (12, 1, '2024-12-02', null, 1, 2);\n"
       "insert into PASSAGE (ID, INDIVIDU, JOUR, HEURE, SERVICE, IDREPAS, REFUS, FORCED) values (13, 1, null, '12:00:00', 1, 2, 0, 0);",
       "", ""},
      {"nulls in the reference data",
       "update QUOTIENT_FAMILIAL set DESIGNATION = null where ID = 1;\n"
       "update TARIF set FORFAIT_TICKET = null, USE_QUOTIENT_FAMILIAL = null where ID = 3;\n"
       "insert into TELV_INDIVIDU (ID, INDIVIDU) values (50, 1);", "", ""},
      {"no school year", "update PARAMETRES_GENERAUX set ANNEECOURANTE = null, TRIMESTRECOURANT = null;", "", ""},
  };
}

TEST(HostileValues, GiveACorrectFileOrAClearLogLine) {
  for (const THostileCase &c : Cases()) {
    SCOPED_TRACE(c.Name);
    TExportEnvironment env;
    env.Exec(MealReference);
    env.Exec(Base);
    env.Exec(c.Setup);
    env.Engine.AnneeCourante = 2024;
    env.Engine.Options.Version2019 = false;  // identities written as they are
    env.Engine.ExportEleves();
    env.Engine.ExportFilesRepas();
    EXPECT_FALSE(env.Engine.Running());

    // Everything written is inside the export folder, named by the program, and whole.
    int files = 0;
    bool holds = c.InFiles.isEmpty();
    for (QDirIterator it(env.Dir.Path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
      const QString path = it.next();
      if (path.endsWith(".fdb") || path.contains("/log/")) continue;
      ASSERT_TRUE(path.startsWith(env.Engine.ExportDir + "/")) << path.toStdString();
      const QString sub = QFileInfo(path).absolutePath().section('/', -1);
      EXPECT_TRUE(QStringList({"ELEVES", "REPAS", "REPAS_CONV", "REPAS_RES", "PASS_BORNE"}).contains(sub))
          << path.toStdString();
      const QByteArray bytes = TTempDir::Read(path);
      ASSERT_TRUE(bytes.endsWith("\r\n")) << path.toStdString();
      // Every line ends with CR LF and holds no other line break.
      const QList<QByteArray> lines = bytes.chopped(2).split('\n');
      for (const QByteArray &line : lines) {
        EXPECT_TRUE(line.endsWith('\r') || &line == &lines.last()) << path.toStdString();
        EXPECT_FALSE(line.chopped(line.endsWith('\r') ? 1 : 0).contains('\r')) << path.toStdString();
      }
      holds = holds || bytes.contains(c.InFiles);
      ++files;
    }
    EXPECT_TRUE(holds) << "no file holds the value as written";
    const QString log = env.LogText();
    if (!c.InLog.isEmpty()) {
      EXPECT_TRUE(log.contains(c.InLog)) << log.toStdString();
    }
    // Whatever could not be made is said: each kind either wrote its files or logged why.
    if (files == 0) {
      EXPECT_FALSE(c.InLog.isEmpty() && !log.contains("ERREUR") && !log.contains("Aucun élève"))
          << log.toStdString();
    }
  }
}

} // namespace

namespace {

// A separator, a CR, an LF and a CR LF in one value; written as "A B C D E".
const QString Hostile = "'A|B' || ascii_char(13) || 'C' || ascii_char(10) || 'D' || ascii_char(13) || "
                        "ascii_char(10) || 'E'";
const QString HostileText = QStringLiteral("A|B\rC\nD\r\nE");

struct TColumnCase {
  TTELVFileType Kind;
  const char *Column;
  QString Setup;      // "%1": the hostile value as SQL
  const char *Uai;    // the establishment's code in the file's name
  const char *Value;  // the value the column must hold in the file
  int SeparatorValues;
  int LineBreakValues;
  void (*Prepare)(TExportEngine &) = nullptr;
};

std::vector<TColumnCase> ColumnCases() {
  const char *const pipeCode = "update ETABLISSEMENT set NUMERO = '0751|34A' where ID = 1;";
  const char *const uai = "0751234A";
  // The code cannot hold a line break: it would be refused for the file's name.
  return {
      {telv_file_eleve, "CODE_UAI", pipeCode, "0751|34A", "0751 34A", 1, 0},
      {telv_file_eleve, "ID_ELEVE", "update INDIVIDU set MATRICULE = %1 where ID = 1;", uai, "A B C D E", 1, 1},
      {telv_file_eleve, "NOM_ELEVE", "update INDIVIDU set NOM = %1 where ID = 1;", uai, "A B C D E", 1, 1},
      {telv_file_eleve, "PRENOM_ELEVE", "update INDIVIDU set PRENOM = %1 where ID = 1;", uai, "A B C D E", 1, 1},
      {telv_file_eleve, "NOM_UTILISATEUR", "", uai, "A B C D E", 1, 1,
       [](TExportEngine &e) { e.UserNom = HostileText; }},
      {telv_file_eleve, "PRENOM_UTILSATEUR", "", uai, "A B C D E", 1, 1,
       [](TExportEngine &e) { e.UserPrenom = HostileText; }},
      {telv_file_eleve, "TYPE_JUSTIFICATIF",
       "insert into TELV_INDIVIDU (ID, INDIVIDU, QUOTIENT_FAMILIAL_ID, ANNEE, TRIMESTRE, TYPE_JUST_QF) "
       "values (50, 1, 1, 2024, 2, %1);", uai, "A B C D E", 1, 1},
      // "TRANCHE_" and the name, cut to the column's 15 characters.
      {telv_file_eleve, "TRANCHE_QF", "update QUOTIENT_FAMILIAL set DESIGNATION = %1 where ID = 1;", uai,
       "TRANCHE_A B C D", 1, 1},
      {telv_file_eleve, "REGIME", "update REGIME set REGIME_TELV = %1 where ID = 1;", uai, "A B C D E", 1, 1},
      {telv_file_eleve, "STATUT_ELEVE", "update DIVISION set TELV_STATUT = %1 where ID = 1;", uai, "A B C D E", 1, 1},
      {telv_file_eleve, "CLASSE_ELEVE", "update DIVISION set DESIGNATION = %1 where ID = 1;", uai, "A B C D E", 1, 1},

      {telv_file_repas, "CODE_UAI", pipeCode, "0751|34A", "0751 34A", 1, 0},
      {telv_file_repas, "REGIME", "update REGIME set REGIME_TELV = %1 where ID = 1;", uai, "A B C D E", 1, 1},

      {telv_file_repas_res, "CODE_UAI", pipeCode, "0751|34A", "0751 34A", 1, 0},
      {telv_file_repas_res, "REGIME",
       "update REGIME set REGIME_TELV = %1 where ID = 1;\n"
       "insert into TELV_REGIME_ELEVE (CODE, LIBELLE, ELEVES_QF) values (%1, 'Hostile', 1);", uai, "A B C D E", 1, 1},
      {telv_file_repas_res, "TRANCHE_QF", "update QUOTIENT_FAMILIAL set DESIGNATION = %1 where ID = 1;", uai,
       "A B C D E", 1, 1},

      {telv_file_repas_convives, "CODE_UAI", pipeCode, "0751|34A", "0751 34A", 1, 0},
      {telv_file_repas_convives, "CONVIVES",
       "update REGIME set REGIME_TELV = %1 where ID = 4;\n"
       "insert into TELV_REGIME_ELEVE (CODE, LIBELLE, ELEVES_QF) values (%1, 'Hostile', 0);", uai, "A B C D E", 1, 1},

      // Two time slots, so two lines.
      {telv_file_passborne, "CODE_UAI", pipeCode, "0751|34A", "0751 34A", 2, 0},
  };
}

// Whatever a value holds, each line of each file keeps the header's columns and stays one
// line: the separator and the line breaks inside a value are written as blanks, value by
// value, and the log says it once per file with the number of values changed.
TEST(HostileValues, ASeparatorOrALineBreakInAnyTextColumnKeepsEveryLineWhole) {
  for (const TColumnCase &c : ColumnCases()) {
    const TTELVFileTypeInfo &info = FileTypeInfo(c.Kind);
    SCOPED_TRACE(std::string(info.Prefix) + " " + c.Column);
    TExportEnvironment env;
    env.Exec(MealReference);
    env.Exec(Base);
    if (!c.Setup.isEmpty()) env.Exec(c.Setup.arg(Hostile));
    env.Engine.AnneeCourante = 2024;
    env.Engine.Options.Version2019 = false;  // identities written as they are
    if (c.Prepare) c.Prepare(env.Engine);
    if (c.Kind == telv_file_eleve) env.Engine.ExportEleves();
    else env.Engine.ExportFileType(c.Kind);

    const QString path = env.FilePath(c.Kind, c.Uai, 1);
    const QByteArray bytes = env.Bytes(path);
    ASSERT_TRUE(bytes.endsWith("\r\n")) << path.toStdString() << "\n" << env.LogText().toStdString();
    const QStringList lines = FromCp1252(bytes.chopped(2)).split("\r\n");
    const QStringList header = lines.first().split('|');
    const qsizetype column = header.indexOf(QString::fromLatin1(c.Column));
    ASSERT_GE(column, 0) << lines.first().toStdString();
    ASSERT_GE(lines.size(), 2) << "no row";
    for (const QString &line : lines) {
      EXPECT_FALSE(line.contains('\r') || line.contains('\n')) << line.toStdString();
      const QStringList fields = line.split('|');
      ASSERT_EQ(fields.size(), header.size()) << line.toStdString();
      if (&line != &lines.first()) {
        EXPECT_EQ(fields[column], QString::fromUtf8(c.Value)) << line.toStdString();
      }
    }

    const QString name = QFileInfo(path).fileName();
    const QStringList log = env.LogLines();
    const QString separatorLine = "Séparateur \"|\" remplacé par un blanc dans " +
                                  QString::number(c.SeparatorValues) + " valeur(s) du fichier " + name;
    const QString breakLine = "Retour à la ligne remplacé par un blanc dans " + QString::number(c.LineBreakValues) +
                              " valeur(s) du fichier " + name;
    EXPECT_EQ(log.count(separatorLine), 1) << log.join("\n").toStdString();
    EXPECT_EQ(log.count(breakLine), c.LineBreakValues > 0 ? 1 : 0) << log.join("\n").toStdString();
    // The other establishment's file holds no such value and gets no such line.
    EXPECT_EQ(log.filter("remplacé par un blanc").size(), c.LineBreakValues > 0 ? 2 : 1)
        << log.join("\n").toStdString();
  }
}

} // namespace
