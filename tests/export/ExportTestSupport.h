#pragma once
// Shared pieces of the export tests: a catering database with establishments, tranches,
// régimes and tariffs, registered as the program's connection; an export engine writing into
// a temporary folder on a pinned day; the files it writes read back as Windows-1252 bytes.
#include "data/DataModuleTELVU.h"
#include "data/ParamsTableU.h"
#include "export/ExportEngine.h"
#include "export/TelvFileTypes.h"
#include "support/RecordedMessages.h"
#include "transfer/TransferTestSupport.h"

#include <QDate>
#include <QDir>
#include <vector>
#include <gtest/gtest.h>

// File contents shown as their lines of text when a comparison fails.
inline void PrintTo(const QByteArray &bytes, std::ostream *os) {
  *os << "\n" << FromCp1252(bytes).replace("\r\n", "\n").replace('\r', "\\r").toStdString();
}

// Two establishments with a code, a kitchen without one; tranches of 2024 (and one of 2023);
// régimes with and without a TELV code, two of them sharing one; family-quotient tariffs of
// 2024 for some of them.
inline const char *const MealReference = R"(
update PARAMETRES_GENERAUX set ANNEECOURANTE = 2024, TRIMESTRECOURANT = 2;
insert into ETABLISSEMENT (ID, NUMERO, DESIGNATION) values (1, '0751234A', 'Lycée Ampère');
insert into ETABLISSEMENT (ID, NUMERO, DESIGNATION) values (2, '0759999Z', 'Collège Zola');
insert into ETABLISSEMENT (ID, NUMERO, DESIGNATION) values (3, null, 'Cuisine centrale');
insert into QUOTIENT_FAMILIAL (ID, DESIGNATION, ANNEE) values (1, 'TRANCHE_A', 2024);
insert into QUOTIENT_FAMILIAL (ID, DESIGNATION, ANNEE) values (2, 'B', 2024);
insert into QUOTIENT_FAMILIAL (ID, DESIGNATION, ANNEE) values (3, 'TRANCHE_C', 2024);
insert into QUOTIENT_FAMILIAL (ID, DESIGNATION, ANNEE) values (4, 'SAN_JUS', 2024);
insert into QUOTIENT_FAMILIAL (ID, DESIGNATION, ANNEE) values (5, 'TRANCHE_K', 2024);
insert into QUOTIENT_FAMILIAL (ID, DESIGNATION, ANNEE) values (6, 'TRANCHE_A', 2023);
insert into QUOTIENT_FAMILIAL (ID, DESIGNATION, ANNEE) values (10, 'TRANCHE_J', 2024);
insert into REGIME (ID, DESIGNATION, REGIME_TELV) values (1, 'DP 4 jours', '1_DP_4J');
insert into REGIME (ID, DESIGNATION, REGIME_TELV) values (2, 'DP 5 jours', '2_DP_5J');
insert into REGIME (ID, DESIGNATION, REGIME_TELV) values (3, 'DP 5 jours bis', '2_DP_5J');
insert into REGIME (ID, DESIGNATION, REGIME_TELV) values (4, 'Commensal', '6_COMMENS');
insert into REGIME (ID, DESIGNATION, REGIME_TELV) values (5, 'Sans code', null);
insert into REGIME (ID, DESIGNATION, REGIME_TELV) values (6, 'Code vide', '');
insert into REGIME (ID, DESIGNATION, REGIME_TELV) values (7, 'Interne hébergé', '8_INT_HEB');
insert into REGIME (ID, DESIGNATION, REGIME_TELV) values (8, 'Hôte', '7_HOTE');
insert into TARIF (ID, DESIGNATION, REGIME, ANNEE, USE_QUOTIENT_FAMILIAL, FORFAIT_TICKET) values (1, 'QF 4J', 1, 2024, 1, 1);
insert into TARIF (ID, DESIGNATION, REGIME, ANNEE, USE_QUOTIENT_FAMILIAL, FORFAIT_TICKET) values (2, 'QF 5J', 2, 2024, 1, 1);
insert into TARIF (ID, DESIGNATION, REGIME, ANNEE, USE_QUOTIENT_FAMILIAL, FORFAIT_TICKET) values (3, 'QF 5J bis', 3, 2024, 1, 1);
insert into TARIF (ID, DESIGNATION, REGIME, ANNEE, USE_QUOTIENT_FAMILIAL, FORFAIT_TICKET) values (4, 'Commensal', 4, 2024, 0, 2);
insert into TARIF (ID, DESIGNATION, REGIME, ANNEE, USE_QUOTIENT_FAMILIAL, FORFAIT_TICKET) values (5, 'Vide', 6, 2024, 1, 1);
insert into TARIF (ID, DESIGNATION, REGIME, ANNEE, USE_QUOTIENT_FAMILIAL, FORFAIT_TICKET) values (6, 'QF 4J 2023', 5, 2023, 1, 1);
)";

// A catering database of dialect 3 or 1 at path: the schema and the reference rows.
// Dialect 1 has no TIME type and no quoted names: there the till stores a time stamp, and
// the upload table is left out.
inline void MakeCateringDatabase(const QString &path, int dialect) {
  if (dialect == 3) {
    FreshDatabase(QFileInfo(path).path(), QFileInfo(path).fileName());
    return;
  }
  PrepareEmbeddedFirebird();
  CreateFbDatabase(path, "SYSDBA", "masterkey", 8192, 1);
  auto setup = NewConnection(path, "SYSDBA", "masterkey", {{"SQLDialect", "1"}});
  setup->Open();
  QFile file(QString(TELV_FIXTURES_DIR) + "/catering_schema.sql");
  file.open(QIODevice::ReadOnly);
  QString schema = QString::fromUtf8(file.readAll());
  schema.replace("  HEURE time,", "  HEURE timestamp,");
  const qsizetype from = schema.indexOf("create table TELV_FTP_CONFIG");
  schema.remove(from, schema.indexOf(");", from) + 2 - from);
  schema.remove("grant all on TELV_FTP_CONFIG to public;\n");
  ExecScript(*setup, schema);
  ExecFixtureFile(*setup, "catering_reference.sql");
}

// A passage as the tills record it, made with its defaults and changed where a case needs:
// TPassageRow(5, 1, "2024-12-03").Qf("2").Regime("2"). Text members are SQL literals.
struct TPassageRow {
  TPassageRow(int id, int individu, const char *jour) : Id(id), Individu(individu), Jour(jour) {}
  int Id;
  int Individu;  // 0: none
  const char *Jour;
  const char *Heure = "12:00:00";
  int Service = 1;
  const char *IdRepas = "2";
  int Refus = 0;
  int Forced = 0;
  const char *Qf = "null";
  const char *Regime = "null";
  int TypeBadge = 0;
  int TypePassage = 0;
  const char *Reservation = "null";
  const char *DateResa = "null";

  TPassageRow &At(const char *v) { Heure = v; return *this; }
  TPassageRow &Svc(int v) { Service = v; return *this; }
  TPassageRow &Repas(const char *v) { IdRepas = v; return *this; }
  TPassageRow &Refused(int forced) { Refus = 1; Forced = forced; return *this; }
  TPassageRow &WithQf(const char *v) { Qf = v; return *this; }
  TPassageRow &WithRegime(const char *v) { Regime = v; return *this; }
  TPassageRow &Badge(int v) { TypeBadge = v; return *this; }
  TPassageRow &Type(int v) { TypePassage = v; return *this; }
  TPassageRow &Resa(const char *reservation) { Reservation = reservation; return *this; }
  TPassageRow &ResaDay(const char *v) { DateResa = v; return *this; }
};

inline QString PassageInsert(const TPassageRow &p) {
  return QString("insert into PASSAGE (ID, INDIVIDU, JOUR, HEURE, SERVICE, IDREPAS, REFUS, FORCED, QUOTIENT_FAMILIAL, "
                 "REGIME, TYPEBADGE, TYPE_PASSAGE, RESERVATION, DATE_REPAS_RESA) values (%1, %2, '%3', '%4', %5, %6, "
                 "%7, %8, %9, %10, %11, %12, %13, %14)")
      .arg(p.Id)
      .arg(p.Individu ? QString::number(p.Individu) : QString("null"))
      .arg(QString::fromLatin1(p.Jour), QString::fromLatin1(p.Heure))
      .arg(p.Service)
      .arg(QString::fromLatin1(p.IdRepas))
      .arg(p.Refus)
      .arg(p.Forced)
      .arg(QString::fromLatin1(p.Qf), QString::fromLatin1(p.Regime))
      .arg(p.TypeBadge)
      .arg(p.TypePassage)
      .arg(QString::fromLatin1(p.Reservation), QString::fromLatin1(p.DateResa));
}

// The program's surroundings for one test, with an engine ready to run: dates of December
// 2024, files named on 13 May 2024, nothing sent.
class TExportEnvironment : public TProgramEnvironment {
public:
  TExportEnvironment() {
    TParamsTable::ResetShared();
    FreeDataModuleTELV();
    Engine.SetConnection(Connection.get());
    Engine.ExportDir = Dir.File("TELV");
    Engine.Today = [] { return QDate(2024, 5, 13); };
    Engine.Options.DateDebut = QDate(2024, 12, 2);
    Engine.Options.DateFin = QDate(2024, 12, 4);
    Engine.Options.NoSendFTP = true;
    Engine.Options.Unattended = true;
    Engine.UserNom = "HBZ";
    Engine.UserPrenom = "Systèmes";
  }
  ~TExportEnvironment() {
    FreeDataModuleTELV();
    TParamsTable::ResetShared();
  }

  void Exec(const QString &script) { ExecScript(*Connection, script); }
  void AddPassages(const std::vector<TPassageRow> &rows) {
    for (const TPassageRow &row : rows) Connection->Execute(PassageInsert(row));
  }
  // The file of a kind for an establishment code and order number, as written (bytes).
  QString FilePath(TTELVFileType kind, const QString &uai, int numero) const {
    const TTELVFileTypeInfo &info = FileTypeInfo(kind);
    return Engine.ExportDir + "/" + info.SubDir + "/" + info.Prefix + "_" + uai + "_20240513_" +
           QString::number(numero) + ".csv";
  }
  static QByteArray Bytes(const QString &path) { return TTempDir::Read(path); }
  // Lines given as text, written as the files are: Windows-1252, CR LF after every line.
  static QByteArray Expected(std::initializer_list<const char *> lines) {
    QByteArray bytes;
    for (const char *line : lines) bytes += ToCp1252(QString::fromUtf8(line)) + "\r\n";
    return bytes;
  }
  // The transfer history as (repas, filename, etabID, erreur) texts, oldest first.
  QList<QStringList> HistoryRows() {
    QList<QStringList> rows;
    for (const TFbRow &row :
         Connection->Execute("select repas, filename, etabID, erreur from TELV_TRANSFERT_FTP order by id").Rows) {
      QStringList r;
      for (const QVariant &v : row) r << v.toString();
      rows << r;
    }
    return rows;
  }
  QVariant Counter(TTELVFileType kind) {
    return Connection->Execute("select " + TExportEngine::NumOrdreColumn(kind) + " from PARAMETRES_GENERAUX").Rows[0][0];
  }

  TExportEngine Engine;
};

// The header line of a meal file, as written.
inline QByteArray MealFileHeader(TTELVFileType kind) {
  switch (kind) {
  case telv_file_repas:
    return "CODE_UAI|REGIME|DATE_JOUR|NB_TRANCHE_A|NB_TRANCHE_B|NB_TRANCHE_C|NB_TRANCHE_D|NB_TRANCHE_E|NB_TRANCHE_F|"
           "NB_TRANCHE_G|NB_TRANCHE_H|NB_TRANCHE_I|NB_TRANCHE_J";
  case telv_file_repas_convives: return "CODE_UAI|DATE_JOUR|CONVIVES|NB_REPAS|TOTAL_REC";
  case telv_file_repas_res:
    return "CODE_UAI|REGIME|DATE_JOUR|TRANCHE_QF|NB_REPAS_RES|NB_REPAS_PRIS|NB_REPAS_PRIS_NON_RES";
  case telv_file_passborne: return "CODE_UAI|DATE_JOUR|HEURE_PASSAGE|NB_REPAS_PRIS";
  case telv_file_eleve: break;
  }
  return QByteArray();
}

// A file as the platform reads it: the header given, then at least one row, every line
// ended by CR LF and holding the header's "|"-separated columns, no ";" anywhere.
inline void ExpectPipeSeparatedFile(const QByteArray &bytes, const QByteArray &header) {
  ASSERT_TRUE(bytes.endsWith("\r\n")) << bytes.toStdString();
  const QList<QByteArray> lines = bytes.chopped(2).split('\n');
  EXPECT_EQ(lines.first(), header + "\r");
  EXPECT_GE(lines.size(), 2) << "no row";
  for (const QByteArray &line : lines) {
    EXPECT_FALSE(line.contains(';')) << line.toStdString();
    EXPECT_EQ(line.count('|'), header.count('|')) << line.toStdString();
  }
}

// Added to MealReference for a run of the program as a scheduler starts it: today's
// passages (the default range ends today), the pupils' classes, and a school year that is
// this calendar year's, so that the start does not tick "Année suivante".
inline QString TodaysPupilsAndMeals() {
  const QString today = QDate::currentDate().toString("yyyy-MM-dd");
  const QString year = QString::number(QDate::currentDate().year());
  return QString(R"(
update PARAMETRES_GENERAUX set ANNEECOURANTE = %2;
update TARIF set ANNEE = %2 where ANNEE = 2024;
update QUOTIENT_FAMILIAL set ANNEE = %2 where ANNEE = 2024;
insert into DIVISION (ID, DESIGNATION, TELV_STATUT) values (1, '3A', 'COLLEGIEN');
insert into INDIVIDU (ID, MATRICULE, NOM, PRENOM, STATUT, ETABLISSEMENT, REGIME, DIVISION, QUOTIENT_FAMILIAL) values (1, 'M001', 'Dupont', 'Émile', 1, 1, 1, 1, 1);
insert into INDIVIDU (ID, MATRICULE, NOM, PRENOM, STATUT, ETABLISSEMENT, REGIME, DIVISION, QUOTIENT_FAMILIAL) values (2, 'M002', 'Zola', 'Lou', 1, 2, 2, 1, 2);
insert into INDIVIDU (ID, MATRICULE, NOM, PRENOM, STATUT, ETABLISSEMENT, REGIME, DIVISION, QUOTIENT_FAMILIAL) values (4, 'M004', 'Hôte', 'Max', 1, 1, 4, 1, 1);
insert into PASSAGE (ID, INDIVIDU, JOUR, HEURE, SERVICE, IDREPAS, REFUS, FORCED) values (1, 1, '%1', '12:01:00', 1, 2, 0, 0);
insert into PASSAGE (ID, INDIVIDU, JOUR, HEURE, SERVICE, IDREPAS, REFUS, FORCED) values (2, 2, '%1', '12:31:00', 1, 2, 0, 0);
insert into PASSAGE (ID, INDIVIDU, JOUR, HEURE, SERVICE, IDREPAS, REFUS, FORCED) values (3, 4, '%1', '11:00:00', 1, 2, 0, 0);
insert into PASSAGE (ID, INDIVIDU, JOUR, HEURE, SERVICE, IDREPAS, REFUS, FORCED, QUOTIENT_FAMILIAL, REGIME, DATE_REPAS_RESA) values (4, 1, '%1', '08:00:00', 4, 2, 0, 0, 1, 1, '%1');
)").arg(today, year);
}

// Added to MealReference: today's meals of two guests, one in each establishment, so that a
// meals-by-time-slot run makes two files.
inline QString TodaysGuestMeals() {
  const QString today = QDate::currentDate().toString("yyyy-MM-dd");
  return QString(R"(
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (4, 'Hôte', 1, 1, 4, 1);
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (5, 'Invité', 1, 2, 4, 1);
insert into PASSAGE (ID, INDIVIDU, JOUR, HEURE, SERVICE, IDREPAS, REFUS, FORCED) values (4, 4, '%1', '12:00:00', 1, 2, 0, 0);
insert into PASSAGE (ID, INDIVIDU, JOUR, HEURE, SERVICE, IDREPAS, REFUS, FORCED) values (5, 5, '%1', '12:00:00', 1, 2, 0, 0);
)").arg(today);
}
