// The PARAMS table accessor and the counting-method option on real embedded catering
// databases: reads that never fail, writes by update or insert, quoting of the key texts.
#include "data/ParamsTableU.h"
#include "data/QuotientFamilialTELV.h"
#include "support/RecordedMessages.h"
#include "support/TestDatabase.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <functional>

namespace {

// Exercises the PARAMS accessor and the counting-method option that is kept there under TELV /
// AncienneMethodeRegimeIndiv. The calls under test are static and take no connection, so the
// fixture registers its own as the current one before a test and unregisters it afterwards. Rows
// are prepared and checked by the fixture's own SQL, which keeps the accessor from vouching for
// itself. Several tests also check that no message was shown.
class ParamsTableDb : public ::testing::Test {
protected:
  void SetUp() override {
    Db = OpenTestConnection(FreshDatabase(Dir.Path()));
    SetCurrentConnection(Db.get());
    TParamsTable::ResetShared();
  }
  void TearDown() override {
    // Runs before the members are destroyed: the registration is a raw pointer to Db, which would
    // otherwise outlive the connection.
    TParamsTable::ResetShared();
    SetCurrentConnection(nullptr);
  }
  // Written with parameters, so that the rows under test do not depend on the quoting tested.
  void Store(const QString &section, const QString &designation, const QVariant &value) {
    Db->Execute("insert into PARAMS (SECTION, DESIGNATION, VALEUR) values (?, ?, ?)", {section, designation, value});
  }
  // The values stored for a pair, in storage order; a null value reads as "<null>".
  QStringList Stored(const QString &section, const QString &designation) {
    QStringList values;
    const TFbResult r =
        Db->Execute("select VALEUR from PARAMS where SECTION = ? and DESIGNATION = ?", {section, designation});
    // A null and an empty value would both convert to an empty string; the marker lets a test tell
    // them apart.
    for (const TFbRow &row : r.Rows) values << (row[0].isNull() ? QStringLiteral("<null>") : row[0].toString());
    return values;
  }

  // Declared before Db, so destroyed after it: the connection goes before the directory its
  // database was made in.
  TTempDir Dir;
  std::unique_ptr<TFbConnection> Db;
  TRecordedMessages Messages;
};

TEST_F(ParamsTableDb, StoredValuesReadAsTextAndFlag) {
  struct TCase {
    const char *Designation;
    // False leaves the pair without a row, a different case from a row holding null, though both
    // must read the same.
    bool Stored;
    QVariant Value;  // invalid: null
    const char *Text;
    bool Flag;
  };
  // Only the exact text "1" gives true. A blank on either side is kept in the text and makes the
  // flag false, and so does "True".
  const TCase cases[] = {
      {"one", true, "1", "1", true},
      {"zero", true, "0", "0", false},
      {"blank then one", true, " 1", " 1", false},
      {"one then blank", true, "1 ", "1 ", false},
      {"word", true, "True", "True", false},
      {"empty", true, "", "", false},
      {"null", true, QVariant(), "", false},
      {"absent", false, QVariant(), "", false},
  };
  // All seven rows are in place before the first read, so each read has to pick its own
  // designation within the section.
  for (const TCase &c : cases)
    if (c.Stored) Store("Sect", c.Designation, c.Value);
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Designation);
    EXPECT_EQ(TParamsTable::ReadParam("Sect", c.Designation), QString::fromUtf8(c.Text));
    EXPECT_EQ(TParamsTable::ReadParamBool("Sect", c.Designation), c.Flag);
  }
  // The key is the pair: the same designation in another section is another entry.
  EXPECT_EQ(TParamsTable::ReadParam("Other", "one"), "");
}

TEST_F(ParamsTableDb, OldMethodOptionIsInsertedThenUpdated) {
  EXPECT_FALSE(TQuotientFamilialTELV::GetAncienneMethodeRegimeIndiv());

  TQuotientFamilialTELV::SetAncienneMethodeRegimeIndiv(true);
  EXPECT_EQ(Stored("TELV", "AncienneMethodeRegimeIndiv"), QStringList{"1"});
  EXPECT_TRUE(TQuotientFamilialTELV::GetAncienneMethodeRegimeIndiv());

  TQuotientFamilialTELV::SetAncienneMethodeRegimeIndiv(false);
  // The whole list is compared: a write that inserted again would leave "1" and "0" here instead
  // of the single "0".
  EXPECT_EQ(Stored("TELV", "AncienneMethodeRegimeIndiv"), QStringList{"0"});
  EXPECT_FALSE(TQuotientFamilialTELV::GetAncienneMethodeRegimeIndiv());

  TQuotientFamilialTELV::SetAncienneMethodeRegimeIndiv(true);
  EXPECT_EQ(Stored("TELV", "AncienneMethodeRegimeIndiv"), QStringList{"1"});
}

TEST_F(ParamsTableDb, UpdateTouchesOnlyItsOwnPair) {
  // The two other rows each share one half of the key with A / X, so an update matching on the
  // section alone or the designation alone would change one of them.
  Store("A", "X", "old");
  Store("B", "X", "kept");
  Store("A", "Y", "kept too");
  TParamsTable::WriteParam("A", "X", "new");
  EXPECT_EQ(Stored("A", "X"), QStringList{"new"});
  EXPECT_EQ(Stored("B", "X"), QStringList{"kept"});
  EXPECT_EQ(Stored("A", "Y"), QStringList{"kept too"});
}

// An entry whose value is empty or null counts as absent: the write adds a second row.
TEST_F(ParamsTableDb, EntryWithoutValueGetsASecondRow) {
  Store("S", "empty", "");
  Store("S", "null", QVariant());
  TParamsTable::WriteParamBool("S", "empty", true);
  TParamsTable::WriteParamBool("S", "null", false);
  QStringList empty = Stored("S", "empty"), null = Stored("S", "null");
  // The select has no order by, so the lists are sorted before comparing; "0" sorts before
  // "<null>".
  empty.sort();
  null.sort();
  EXPECT_EQ(empty, (QStringList{"", "1"}));
  EXPECT_EQ(null, (QStringList{"0", "<null>"}));
}

TEST_F(ParamsTableDb, DuplicateRefusedByTheDatabaseReachesTheCaller) {
  Db->Execute("alter table PARAMS add constraint UQ_PARAMS_KEY unique (SECTION, DESIGNATION)");
  // The empty value makes the write choose an insert, which the constraint then refuses; with a
  // value such as "0" it would be a plain update.
  Store("TELV", "AncienneMethodeRegimeIndiv", "");
  try {
    TQuotientFamilialTELV::SetAncienneMethodeRegimeIndiv(true);
    FAIL() << "the duplicate was accepted";
  } catch (const EDatabaseError &e) {
    EXPECT_TRUE(e.Message().contains("UQ_PARAMS_KEY")) << e.Message().toStdString();
  }
  EXPECT_EQ(Stored("TELV", "AncienneMethodeRegimeIndiv"), QStringList{""});
  EXPECT_FALSE(TQuotientFamilialTELV::GetAncienneMethodeRegimeIndiv());
  EXPECT_TRUE(Messages.Texts.isEmpty());
}

TEST_F(ParamsTableDb, QuotesInKeysAndValuesAreStoredAsTyped) {
  // The other designation is the text of this one up to its quote, so a key cut short at the quote
  // would land on that row.
  const QString section = "L'école", designation = "d'abord", other = "d";
  Store(section, other, "untouched");
  // A value shaped to close the literal and widen the update must stay a plain value.
  const QString values[] = {"it's", "x' where '1'='1", "''"};
  for (const QString &value : values) {
    SCOPED_TRACE(value.toStdString());
    TParamsTable::WriteParam(section, designation, value);
    EXPECT_EQ(Stored(section, designation), QStringList{value});
    EXPECT_EQ(TParamsTable::ReadParam(section, designation), value);
  }
  EXPECT_EQ(Stored(section, other), QStringList{"untouched"});
}

// Reads give "not set" without a word; writes raise.
TEST_F(ParamsTableDb, DatabaseThatCannotAnswer) {
  struct TCase {
    // The returned pointer does not own anything: a connection made here is handed over through
    // other, which keeps it alive for the rest of the pass.
    const char *Name;
    // Breaks the database or the connection; returns the connection to register.
    std::function<TFbConnection *(TFbConnection &db, TTempDir &dir, std::unique_ptr<TFbConnection> &other)> Break;
  };
  const TCase cases[] = {
      {"missing database file",
       [](TFbConnection &, TTempDir &dir, std::unique_ptr<TFbConnection> &other) {
         // The connection is only given its parameters, so the failure comes when the accessor
         // tries to use it.
         other = std::make_unique<TFbConnection>();
         other->SetParam("Database", dir.File("missing.fdb"));
         other->SetParam("User_Name", "SYSDBA");
         other->SetParam("Password", "masterkey");
         other->SetParam("SQLDialect", "3");
         return other.get();
       }},
      {"no program-wide connection",
       [](TFbConnection &, TTempDir &, std::unique_ptr<TFbConnection> &) -> TFbConnection * { return nullptr; }},
      {"no PARAMS table",
       [](TFbConnection &db, TTempDir &, std::unique_ptr<TFbConnection> &) {
         db.Execute("drop table PARAMS");
         return &db;
       }},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    auto db = OpenTestConnection(FreshDatabase(dir.Path()));
    // With "1" stored, an empty text and a false flag below can only come from the failure, not
    // from a pair that was never set.
    db->Execute("insert into PARAMS values ('TELV', 'AncienneMethodeRegimeIndiv', '1')");
    std::unique_ptr<TFbConnection> other;
    SetCurrentConnection(c.Break(*db, dir, other));
    TParamsTable::ResetShared();

    EXPECT_EQ(TParamsTable::ReadParam("TELV", "AncienneMethodeRegimeIndiv"), "");
    EXPECT_FALSE(TQuotientFamilialTELV::GetAncienneMethodeRegimeIndiv());
    // Writing false raises even though the option already reads as false: the failed read is not
    // taken as a reason to skip the write.
    EXPECT_THROW(TQuotientFamilialTELV::SetAncienneMethodeRegimeIndiv(false), EDatabaseError);
    EXPECT_TRUE(Messages.Texts.isEmpty()) << Messages.Texts.join("\n").toStdString();
    // Trying to reach the absent database must not create its file.
    EXPECT_FALSE(QFile::exists(dir.File("missing.fdb")));
    // Done in every pass, because db and other are destroyed at its end and must not stay
    // registered.
    TParamsTable::ResetShared();
    SetCurrentConnection(nullptr);
  }
}

} // namespace
