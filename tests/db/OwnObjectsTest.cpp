// The program's own objects in a database it did not make: made when missing while another
// workstation makes the same one, and granted to every account of the product on the
// loopback server, whichever account made them.
#include "db/OwnObjects.h"
#include "support/TestDatabase.h"
#include "support/TestEnv.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <future>

namespace {

const TOwnObject KTable = TOwnObject::ForTable(
    "TELV_ESSAI", "create table TELV_ESSAI (ID integer not null, constraint PK_TELV_ESSAI primary key (ID))",
    "select, insert, update");
const TOwnObject KGenerator = TOwnObject::ForGenerator("TELV_ESSAI_GEN", "create GENERATOR TELV_ESSAI_GEN");
const TOwnObject KColumn =
    TOwnObject::ForColumn("PARAMETRES_GENERAUX", "TELV_ESSAI", "alter table PARAMETRES_GENERAUX add TELV_ESSAI integer");

// Another workstation's statement makes the object first and commits only once this one's
// statement waits for it: this one finds it made.
TEST(OwnObjects, AnObjectAnotherWorkstationMakesAtTheSameMomentIsFoundMade) {
  TTempDir dir;
  const QString path = FreshDatabase(dir.Path());
  for (const TOwnObject &object : {KTable, KGenerator, KColumn}) {
    SCOPED_TRACE(object.Name.toStdString());
    auto db = OpenTestConnection(path), other = OpenTestConnection(path), monitor = OpenTestConnection(path);
    const qint64 id = AttachmentId(*db);
    other->StartTransaction();
    other->Execute(object.CreateSQL);
    auto commit = std::async(std::launch::async, [&] {
      const bool waited = WaitForWaitingSchemaChange(*monitor, id);
      other->Commit();
      return waited;
    });
    bool made = true;
    EXPECT_NO_THROW(made = OwnObjects::Ensure(*db, object));
    ASSERT_TRUE(commit.get()) << "this statement never waited for the other one";
    EXPECT_FALSE(made);
    EXPECT_TRUE(OwnObjects::Exists(*db, object));
    // Made once more later: nothing to do.
    EXPECT_FALSE(OwnObjects::Ensure(*db, object));
  }
}

// The other workstation's change stays uncommitted for the whole lock wait: the object is
// not there, and the error says who is making it.
TEST(OwnObjects, AnObjectBeingMadeElsewhereForTheWholeWaitIsSaidSo) {
  TTempDir dir;
  const QString path = FreshDatabase(dir.Path());
  auto db = OpenTestConnection(path), other = OpenTestConnection(path);
  db->SetParam("LockTimeout", "1");
  other->StartTransaction();
  other->Execute(KTable.CreateSQL);
  try {
    OwnObjects::Ensure(*db, KTable);
    ADD_FAILURE() << "made while another connection was making it";
  } catch (const EOwnObjectMissing &e) {
    EXPECT_TRUE(e.Message().startsWith("ERREUR : la table TELV_ESSAI est en cours de création par une autre "
                                       "connexion, qui ne l'a pas encore validée : "))
        << e.Message().toStdString();
  }
  other->Rollback();
  EXPECT_TRUE(OwnObjects::Ensure(*db, KTable));
}

// What the messages tell an administrator to run is taken by the engine as it is written,
// and gives the ordinary account the use it was refused: run as written, under the
// administrator's account, the refused statement then goes through on a new attachment.
TEST(OwnObjects, TheStatementsTheMessagesGiveMendWhatWasRefused) {
  TTempDir dir;
  const QString path = FreshDatabase(dir.Path());
  auto admin = OpenTestConnection(path);
  auto client = OpenTestConnection(path, "CLIENT", "any");
  enum class TSaid { ProductRight, OwnRight, Missing };
  const struct {
    const char *Name;
    const char *Setup;  // under the administrator's account, statements parted by "; "
    const char *Refused;
    TSaid Said;
    const char *Mend;  // what the message gives after "avec : "
  } cases[] = {
      {"a table of the product", "revoke update on INDIVIDU from PUBLIC",
       "update INDIVIDU set STATUT = STATUT where ID = 1", TSaid::ProductRight, "grant update on INDIVIDU to CLIENT"},
      {"a generator of the product", "revoke usage on generator TELV_INDIVIDU from PUBLIC",
       "select gen_id(TELV_INDIVIDU, 0) from RDB$DATABASE", TSaid::ProductRight,
       "grant usage on generator TELV_INDIVIDU to CLIENT"},
      {"a procedure of the product", "revoke execute on procedure TELV_GET_LAST_TRANCHE_ID from PUBLIC",
       "select * from TELV_GET_LAST_TRANCHE_ID(1, 2024)", TSaid::ProductRight,
       "grant execute on procedure TELV_GET_LAST_TRANCHE_ID to CLIENT"},
      {"a column of the product's row granted column by column", "revoke update on PARAMETRES_GENERAUX from PUBLIC; grant update (ANNEECOURANTE) on PARAMETRES_GENERAUX to PUBLIC",
       "update PARAMETRES_GENERAUX set TRIMESTRECOURANT = TRIMESTRECOURANT", TSaid::ProductRight,
       "grant update (TRIMESTRECOURANT) on PARAMETRES_GENERAUX to CLIENT"},
      {"the program's table made without its grants",
       "create table TELV_ESSAI (ID integer not null, constraint PK_TELV_ESSAI primary key (ID))",
       "select count(*) from TELV_ESSAI", TSaid::OwnRight, "grant select, insert, update on TELV_ESSAI to PUBLIC"},
      {"the program's table missing", "", "insert into TELV_ESSAI (ID) values (1)", TSaid::Missing,
       "create table TELV_ESSAI (ID integer not null, constraint PK_TELV_ESSAI primary key (ID)); grant select, "
       "insert, update on TELV_ESSAI to PUBLIC"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    for (const QString &statement : QString(c.Setup).split("; ", Qt::SkipEmptyParts)) admin->Execute(statement);
    client->Close();
    QString message;
    if (c.Said == TSaid::Missing) {
      try {
        OwnObjects::Ensure(*client, KTable);
        ADD_FAILURE() << "the ordinary account made the table";
      } catch (const EOwnObjectMissing &e) {
        message = e.Message();
      }
    } else {
      try {
        client->Execute(c.Refused);
        ADD_FAILURE() << "the refused statement went through";
      } catch (const EDatabaseError &e) {
        message = c.Said == TSaid::ProductRight ? OwnObjects::ProductRightMessage(*client, e)
                                                : OwnObjects::MissingRightMessage(*client, KTable, e);
      }
    }
    const qsizetype at = message.lastIndexOf(" avec : ");
    ASSERT_GT(at, 0) << message.toStdString();
    const QString mend = message.mid(at + 8);
    EXPECT_EQ(mend.toStdString(), c.Mend);
    for (const QString &statement : mend.split("; ")) EXPECT_NO_THROW(admin->Execute(statement)) << statement.toStdString();
    client->Close();
    EXPECT_NO_THROW(client->Execute(c.Refused));
    client->Close();
    if (QString(c.Name).startsWith("the program's table")) admin->Execute("drop table TELV_ESSAI");
  }
}

// An ordinary account, granted the product's tables as its installer grants them.
TEST(OwnObjects, EveryAccountMayUseWhatTheAdministratorMade) {
  const TFbServer &server = RequireFbServer();
  QTemporaryDir dir(server.DataDir + "/o-XXXXXX");
  const QString database = server.DatabaseString(FreshDatabase(dir.path()));
  auto admin = NewConnection(database, server.User, server.Password);
  TFbServerUser account(server, "essai");
  auto user = NewConnection(database, account.Name(), "essai");
  auto useAll = [&user] {
    user->Execute("insert into TELV_ESSAI (ID) values (gen_id(TELV_ESSAI_GEN, 1))");
    user->Execute("update TELV_ESSAI set ID = ID");
    return user->Execute("select count(*) from TELV_ESSAI").Rows[0][0].toInt();
  };

  const struct {
    const char *Name;
    std::function<void()> Make;
  } cases[] = {
      {"made by the program", [&] {
         EXPECT_TRUE(OwnObjects::Ensure(*admin, KTable));
         EXPECT_TRUE(OwnObjects::Ensure(*admin, KGenerator));
       }},
      {"made earlier without grants, granted again by the administrator's run", [&] {
         admin->Execute(KTable.CreateSQL);
         admin->Execute(KGenerator.CreateSQL);
         // The ordinary account cannot grant them: it leaves them as they are, without raising.
         EXPECT_FALSE(OwnObjects::Ensure(*user, KTable));
         EXPECT_THROW(user->Execute("select count(*) from TELV_ESSAI"), EDatabaseError);
         EXPECT_FALSE(OwnObjects::Ensure(*admin, KTable));
         EXPECT_FALSE(OwnObjects::Ensure(*admin, KGenerator));
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    c.Make();
    // A new attachment, as the next run makes (an attachment keeps the rights it met).
    user->Close();
    EXPECT_EQ(useAll(), 1);
    user->Close();
    admin->Execute("drop table TELV_ESSAI");
    admin->Execute("drop generator TELV_ESSAI_GEN");
  }
}

} // namespace
