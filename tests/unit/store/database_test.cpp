/*
 * Tests TvkMailServer's handling of its database file. A missing Mail.dat is an error and is not
 * created. A failed statement returns false and is logged as a system event. Compaction reports a
 * locked file instead of throwing. UpgradeDatabase adds missing columns to an older schema and
 * only writes events on a current one.
 */
#include <gtest/gtest.h>

#include "store/mail_server.h"
#include "store/sqlite_db.h"
#include "tests/support/temp_install.h"

namespace orvex {
namespace {

TEST(Database, MissingFileIsAnError) {
    auto root = std::filesystem::temp_directory_path() / "orvex-no-such-install";
    TvkMailServer store(root);
    // Opening happens at Db(); a missing file throws StoreError and is not created as a side
    // effect.
    EXPECT_THROW(store.Db(), StoreError);
    EXPECT_FALSE(std::filesystem::exists(root / "Mail.dat"));
}

TEST(Database, FailedStatementBecomesSystemEvent) {
    test::TempInstall install;
    TvkMailServer store(install.Root());
    // ExecuteStatement returns false instead of throwing. The failure becomes an event with the
    // system category, tSuc 0, empty addresses and subject, and a detail naming the table.
    EXPECT_FALSE(store.ExecuteStatement("DELETE FROM aNoSuchTable WHERE x = ?1", {std::string_view("a")}));
    auto& q = store.Db().Prepare("SELECT tCata, tSuc, tSender, tRcpt, tSubject, tDetail FROM aEvent");
    q.Bind({});
    ASSERT_TRUE(q.Step());
    EXPECT_EQ(q.Int(0), kEventSystem);
    EXPECT_EQ(q.Int(1), 0);
    EXPECT_EQ(q.Text(2), "");
    EXPECT_EQ(q.Text(3), "");
    EXPECT_EQ(q.Text(4), "");
    EXPECT_NE(q.Text(5).find("aNoSuchTable"), std::string::npos);
    // Exactly one event is written for the one failure.
    EXPECT_FALSE(q.Step());
}

TEST(Database, CompactionKeepsRowsAndReportsABusyFile) {
    test::TempInstall install;
    TvkMailServer store(install.Root());
    store.WriteEvent("a@b", "c@d", kEventSend, true, "detail");
    // nullopt means the compaction succeeded.
    EXPECT_EQ(store.CompactDatabase(), std::nullopt);
    EXPECT_EQ(test::QueryInt(store, "SELECT COUNT(*) FROM aEvent"), 1);
    EXPECT_EQ(store.GetPara("SmtpPort"), "25");

    // Another connection holding a write transaction: compaction fails, raises nothing and
    // says why; parameters still load (the services go on uncompacted).
    TvkMailServer other(install.Root());
    // BEGIN IMMEDIATE takes the write lock and holds it until the ROLLBACK below, so the
    // compaction meets a locked file.
    other.Db().ExecScript("BEGIN IMMEDIATE; INSERT INTO aDomain (tDomain) VALUES ('held.example');");
    std::optional<std::string> failure;
    EXPECT_NO_THROW(failure = store.CompactDatabase());
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("locked"), std::string::npos) << *failure;
    EXPECT_NO_THROW(store.LoadParameters());
    EXPECT_EQ(store.Parameter.SmtpPort, "25");
    // The rollback drops held.example; the event count still being 1 shows the failed compaction
    // lost nothing.
    other.Db().ExecScript("ROLLBACK");
    EXPECT_EQ(test::QueryInt(store, "SELECT COUNT(*) FROM aEvent"), 1);
}

TEST(Database, UpgradeOnCurrentSchemaKeepsValuesAndWritesTwoEvents) {
    test::TempInstall install;
    TvkMailServer store(install.Root());
    store.Db().ExecScript(
        "INSERT INTO aInetBox (tCaption, tSmtp, tUseSmtp, tAuth) VALUES ('isp', 'smtp.isp.example', 1, 0)");
    store.UpgradeDatabase();
    // On the current schema, the upgrade writes two events with tCata 3 and tSuc 0 and leaves the
    // inserted tUseSmtp and tAuth values as they were.
    EXPECT_EQ(test::QueryInt(store, "SELECT COUNT(*) FROM aEvent WHERE tCata = 3 AND tSuc = 0"), 2);
    EXPECT_EQ(test::QueryInt(store, "SELECT tUseSmtp FROM aInetBox"), 1);
    EXPECT_EQ(test::QueryInt(store, "SELECT tAuth FROM aInetBox"), 0);
}

TEST(Database, UpgradeAddsMissingColumns) {
    test::TempInstall install;
    {
        // The raw Database is destroyed at the end of this scope, before TvkMailServer opens the
        // same file.
        Database db((install.Root() / "Mail.dat").string(), false);
        // The settings database of an older version: no tSmtp, tUseSmtp, tAuth.
        db.ExecScript(
            "DROP TABLE aInetBox; DROP TABLE aOutMsg;"
            "CREATE TABLE aInetBox (tCaption TEXT COLLATE NOCASE UNIQUE, tInetMail TEXT, tPop3Server TEXT,"
            " tUser TEXT, tPasswd TEXT, tLocalBox TEXT, tRemain INTEGER);"
            "CREATE TABLE aOutMsg (tMsgID TEXT, tMsg TEXT, tPriority INTEGER, tSubject TEXT, tSender TEXT,"
            " tRcpt TEXT, tDate TEXT, tSize INTEGER, tSendTime INTEGER, tSending INTEGER);"
            "INSERT INTO aInetBox (tCaption) VALUES ('one'), ('two');");
    }
    TvkMailServer store(install.Root());
    store.UpgradeDatabase();
    // Adding columns writes no events.
    EXPECT_EQ(test::QueryInt(store, "SELECT COUNT(*) FROM aEvent"), 0);
    // Existing aInetBox rows get tUseSmtp 0, tAuth 1 and a NULL tSmtp. The aOutMsg query only has
    // to run, which proves its new tSmtp column exists.
    EXPECT_EQ(test::QueryInt(store, "SELECT COUNT(*) FROM aInetBox WHERE tUseSmtp = 0 AND tAuth = 1"), 2);
    EXPECT_EQ(test::QueryInt(store, "SELECT COUNT(*) FROM aOutMsg WHERE tSmtp IS NULL"), 0);
    EXPECT_EQ(test::QueryInt(store, "SELECT COUNT(*) FROM aInetBox WHERE tSmtp IS NULL"), 2);
}

}  // namespace
}  // namespace orvex
