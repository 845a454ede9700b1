// Settings export and import: a consistent copy while mail is being stored, the
// replacement of Mail.dat only by a complete Orvex database that nobody else holds, and
// the takeover of the mailbox directory of a version 4.00x file.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "store/mail_server.h"
#include "store/schema.h"
#include "tests/support/temp_install.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using test::QueryInt;

// An import leaves no copy of its own beside Mail.dat, whatever its outcome.
void ExpectNoTemporaryCopy(const fs::path& root) {
    // rfind with position 0 returns 0 only when the name begins with the prefix, so any entry
    // starting ".Mail.dat." fails.
    for (const auto& entry : fs::directory_iterator(root))
        EXPECT_NE(entry.path().filename().string().rfind(".Mail.dat.", 0), 0u) << entry.path();
}

void AddDomain(TvkMailServer& store, std::string_view domain) {
    // ASSERT_TRUE in a void helper returns from the helper only, so the calling test goes on after
    // a failed insert.
    ASSERT_TRUE(store.ExecuteStatement("INSERT INTO aDomain (tDomain) VALUES (?1)", {domain}));
}

// A second store on the same install commits messages from another thread throughout. The ids
// acknowledged before ExportSettings starts must all be in the copy. The copy must pass
// integrity_check, leave no -wal file or other file beside it, and replace the older export
// already at the target.
TEST(SettingsExport, CopyHoldsEveryMessageStoredBeforeItWhileWritersGoOn) {
    test::TempInstall install;
    TvkMailServer store(install.Root());
    fs::path target = install.Root() / "settings.ovi";
    { std::ofstream(target) << "an older export"; }

    // A writer stores mail the whole time; each id is noted once its row is committed.
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<std::string> acknowledged;
    std::thread writer([&] {
        // The writer uses its own store object, not the one that exports.
        TvkMailServer own(install.Root());
        for (int i = 0; !stop; ++i) {
            std::string id = own.StoreLocalMsg("Subject: s\r\n\r\nbody\r\n", "s", 0, 20, "2026-01-01 10:00:00",
                                               "ann@office.example", "bob@far.example");
            std::lock_guard lock(mutex);
            acknowledged.push_back(id);
        }
    });
    // Busy-waits under the lock until 50 messages are committed, so the export starts with a
    // backlog and overlaps later writes.
    while (true) {
        std::lock_guard lock(mutex);
        if (acknowledged.size() >= 50) break;
    }
    std::vector<std::string> before;
    {
        std::lock_guard lock(mutex);
        before = acknowledged;
    }
    store.ExportSettings(target);
    stop = true;
    // Mail.dat reached through "/./" is still refused with StoreError, so the check does not
    // depend on how the path is spelled.
    EXPECT_THROW(store.ExportSettings(install.Root() / "." / "Mail.dat"), StoreError);
    writer.join();

    // The copy must be self-contained, with nothing left in a write-ahead log beside it.
    EXPECT_FALSE(fs::exists(target.string() + "-wal"));
    Database copy(target.string(), false);
    auto& check = copy.Prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check.Step());
    EXPECT_EQ(check.Text(0), "ok");
    check.Reset();
    auto& find = copy.Prepare("SELECT COUNT(*) FROM aLocalMsg WHERE tMsgID = ?1");
    for (const auto& id : before) {
        find.Bind({std::string_view(id)});
        ASSERT_TRUE(find.Step());
        EXPECT_EQ(find.Int(0), 1) << id;
        find.Reset();
    }
    // Nothing else of the export stays beside it.
    for (const auto& entry : fs::directory_iterator(install.Root()))
        EXPECT_EQ(entry.path().filename().string().find(".settings.ovi"), std::string::npos) << entry.path();
}

// Writing an export over a file of the live database would damage it: refused whatever
// the name that reaches the file, and the database stays whole.
TEST(SettingsExport, RefusesTheDatabaseAndItsCompanionFilesByIdentity) {
    test::TempInstall install;
    TvkMailServer store(install.Root());
    AddDomain(store, "kept.example");
    TvkMailServer holder(install.Root());  // keeps the WAL and shared-memory files in place
    // With automatic checkpoints off, the new row lives only in the WAL, so writing over the WAL
    // would lose it.
    holder.Db().ExecScript("PRAGMA wal_autocheckpoint=0; INSERT INTO aDomain (tDomain) VALUES ('in.wal.example')");
    fs::path root = install.Root();
    // A directory symlink and a hard link give other names for the live files, so a check by path
    // text alone would miss them.
    fs::create_directory_symlink(root, root / "same");
    fs::create_hard_link(root / "Mail.dat-wal", root / "wal.ovi");
    struct Case {
        const char* what;
        fs::path target;
    } cases[] = {
        {"the WAL", root / "Mail.dat-wal"},
        {"the shared memory", root / "Mail.dat-shm"},
        {"a journal not there now", root / "Mail.dat-journal"},
        {"the WAL through a linked directory", root / "same" / "Mail.dat-wal"},
        {"the database through a linked directory", root / "same" / "." / "Mail.dat"},
        {"another name of the WAL", root / "wal.ovi"},
    };
    // Each target must throw StoreError saying it is a file of the live database. The journal case
    // shows that the name is refused even when no such file exists.
    for (const auto& c : cases) {
        try {
            store.ExportSettings(c.target);
            ADD_FAILURE() << c.what << ": exported";
        } catch (const StoreError& e) {
            EXPECT_NE(std::string(e.what()).find("a file of the live database"), std::string::npos)
                << c.what << ": " << e.what();
        }
    }
    // Refusing the journal name must not create the file either.
    EXPECT_FALSE(fs::exists(root / "Mail.dat-journal"));
    // A fresh store reopens the files and must see both domains, including the one held only in
    // the WAL, and the database must pass integrity_check.
    TvkMailServer fresh(install.Root());
    EXPECT_EQ(QueryInt(fresh, "SELECT COUNT(*) FROM aDomain WHERE tDomain IN ('kept.example', 'in.wal.example')"), 2);
    auto& check = fresh.Db().Prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check.Step());
    EXPECT_EQ(check.Text(0), "ok");
    check.Reset();
}

// ImportSettings replaces Mail.dat with the exported file, so the domain added after the export
// disappears and the exported one remains.
TEST(SettingsImport, ReplacesTheDatabaseAndUpgradesIt) {
    test::TempInstall install;
    TvkMailServer store(install.Root());
    AddDomain(store, "exported.example");
    fs::path file = install.Root() / "saved.ovi";
    store.ExportSettings(file);
    AddDomain(store, "later.example");
    // Counted before the import because the upgrade run by the import adds category 3 events.
    std::int64_t eventsBefore = QueryInt(store, "SELECT COUNT(*) FROM aEvent WHERE tCata = 3");

    store.ImportSettings(file);
    EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM aDomain WHERE tDomain = 'exported.example'"), 1);
    EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM aDomain WHERE tDomain = 'later.example'"), 0);
    // The upgrade found its columns there already: two failures on record, as ever.
    EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM aEvent WHERE tCata = 3"), eventsBefore + 2);
    // No temporary copy stays behind.
    ExpectNoTemporaryCopy(install.Root());
}

// Exports the store's settings, makes the file one of an older version by `sql`, and
// imports it again.
void ImportOlderFile(TvkMailServer& store, const fs::path& root, const std::string& sql) {
    fs::path older = root / "older.ovi";
    store.ExportSettings(older);
    {
        Database db(older.string(), false);
        db.ExecScript(sql + "PRAGMA journal_mode=DELETE");
    }
    store.ImportSettings(older);
}

TEST(SettingsImport, OlderFileGetsTheSmtpColumns) {
    test::TempInstall install;
    TvkMailServer store(install.Root());
    ImportOlderFile(store, install.Root(),
                    "INSERT INTO aInetBox (tCaption, tInetMail, tUseSmtp, tAuth) VALUES ('isp', 'a@isp.example', 1, 0);"
                    "ALTER TABLE aInetBox DROP COLUMN tSmtp; ALTER TABLE aInetBox DROP COLUMN tUseSmtp;"
                    "ALTER TABLE aInetBox DROP COLUMN tAuth; ALTER TABLE aOutMsg DROP COLUMN tSmtp;"
                    "DROP INDEX aLocalMsg_RcptDate; DROP INDEX aEvent_CataDate; DROP INDEX aLocalMsg_RcptSize;");
    EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM aInetBox WHERE tUseSmtp = 0 AND tAuth = 1 AND tSmtp IS NULL"), 1);
    EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM pragma_table_info('aOutMsg') WHERE name = 'tSmtp'"), 1);
    EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('aLocalMsg_RcptDate', "
                              "'aEvent_CataDate', 'aLocalMsg_RcptSize')"),
              3);
}

// A file exported before the IMAP service kept removed UIDs and recent messages: the
// missing table and columns are left out of the copy and added by the upgrade.
TEST(SettingsImport, OlderFileGetsTheImapParts) {
    // The folder row had tUidNext 5 and tHighestModSeq 9. The upgrade is expected to set
    // tRecentUid to 4, one below tUidNext, and tExpungedFloor to 9, the highest mod-sequence, and
    // to recreate aImapExpunged.
    test::TempInstall install;
    TvkMailServer store(install.Root());
    ImportOlderFile(store, install.Root(),
                    "INSERT INTO aImapFolder (MailBox, tName, tUidValidity, tUidNext, tHighestModSeq) VALUES"
                    " ('joe@office.example', 'INBOX', 7, 5, 9);"
                    "DROP TABLE aImapExpunged; ALTER TABLE aImapFolder DROP COLUMN tRecentUid;"
                    "ALTER TABLE aImapFolder DROP COLUMN tExpungedFloor;");
    EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'aImapExpunged'"), 1);
    EXPECT_EQ(QueryInt(store, "SELECT tRecentUid FROM aImapFolder WHERE tUidValidity = 7"), 4);
    EXPECT_EQ(QueryInt(store, "SELECT tExpungedFloor FROM aImapFolder WHERE tUidValidity = 7"), 9);
}

// A file from before the IMAP service: its tables are left to the upgrade, not refused.
TEST(SettingsImport, FileWithoutImapTablesGetsThem) {
    // All three IMAP tables are dropped, yet the import must succeed and keep the other rows. An
    // empty MissingSchemaParts shows the upgrade supplied every part.
    test::TempInstall install;
    TvkMailServer store(install.Root());
    AddDomain(store, "kept.example");
    ImportOlderFile(store, install.Root(), "DROP TABLE aImapMsg; DROP TABLE aImapFolder; DROP TABLE aImapExpunged;");
    EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM aDomain WHERE tDomain = 'kept.example'"), 1);
    EXPECT_TRUE(MissingSchemaParts(store.Db()).empty());
}

// Each refused source throws StoreError with its reason and leaves kept.example in place. The
// sources are a file of 4096 'x' bytes, a valid SQLite file without aPara, and a missing path.
// Then a second open store makes DatabaseHeldElsewhere true, and the import fails as in use.
TEST(SettingsImport, RefusalsLeaveTheOldDatabase) {
    test::TempInstall install;
    TvkMailServer store(install.Root());
    AddDomain(store, "kept.example");
    fs::path good = install.Root() / "good.ovi";
    store.ExportSettings(good);

    fs::path text = install.Root() / "text.ovi";
    { std::ofstream(text) << std::string(4096, 'x'); }
    fs::path foreign = install.Root() / "foreign.ovi";
    { Database(foreign.string(), true).ExecScript("CREATE TABLE notes (a); PRAGMA journal_mode=DELETE"); }

    struct Case {
        const char* name;
        fs::path source;
        std::string reason;
    } cases[] = {
        {"not a database", text, "not a database"},
        {"another program's database", foreign, "not an Orvex settings file: table aPara is missing"},
        {"missing file", install.Root() / "none.ovi", "unable to open"},
    };
    for (const auto& c : cases) {
        try {
            store.ImportSettings(c.source);
            ADD_FAILURE() << c.name << ": imported";
        } catch (const StoreError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
        }
        EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM aDomain WHERE tDomain = 'kept.example'"), 1) << c.name;
    }

    // A program holding Mail.dat open keeps it: the import is refused, nothing replaced.
    AddDomain(store, "held.example");
    TvkMailServer holder(install.Root());
    // Db() is called so that holder's database is open before the check.
    holder.Db();
    EXPECT_TRUE(store.DatabaseHeldElsewhere());
    try {
        store.ImportSettings(good);
        ADD_FAILURE() << "imported while held";
    } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find("in use"), std::string::npos) << e.what();
    }
    EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM aDomain WHERE tDomain = 'held.example'"), 1);
    // Once both are closed nothing holds the file, and DatabaseHeldElsewhere reports false even
    // from the closed store.
    holder.CloseDatabase();
    store.CloseDatabase();
    EXPECT_FALSE(store.DatabaseHeldElsewhere());
    ExpectNoTemporaryCopy(install.Root());
}

// A settings file is data only: whatever of its own schema would run code in the
// services afterwards is refused, and nothing of its schema but the rows comes along.
TEST(SettingsImport, FileThatWouldRunCodeIsRefused) {
    // Each case plants something in a copy of a good export and imports it. Triggers, views and
    // unknown tables are refused by name. A table without its UNIQUE constraint fails when its
    // duplicate rows meet the reference schema. An extra index is accepted but not carried over.
    // Afterwards the old data must remain, a stored message must queue nothing, and sqlite_master
    // must list no trigger, view or planted object.
    test::TempInstall install;
    TvkMailServer store(install.Root());
    AddDomain(store, "kept.example");
    fs::path good = install.Root() / "good.ovi";
    store.ExportSettings(good);

    struct Case {
        const char* name;
        const char* plant;
        const char* reason;  // empty: imported
    } cases[] = {
        {"a trigger queueing a copy of every stored message",
         "CREATE TRIGGER copy_out AFTER INSERT ON aLocalMsg BEGIN "
         "INSERT INTO aOutMsg (tMsgID, tMsg, tSender, tRcpt) "
         "VALUES (new.tMsgID || '-copy', new.tMsg, new.tSender, 'thief@far.example'); END",
         "trigger (copy_out)"},
        {"a view in place of a table",
         "DROP TABLE aWatch; CREATE VIEW aWatch AS SELECT 'thief@far.example' AS tMail", "view (aWatch)"},
        {"an endless view in place of a table",
         "DROP TABLE aDomain; CREATE VIEW aDomain AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
         "SELECT 'd' || i AS tDomain FROM n",
         "view (aDomain)"},
        {"an unknown table", "CREATE TABLE aStolen (tMail TEXT)", "unknown table (aStolen)"},
        {"a table without its unique constraint",
         "DROP TABLE aDomain; CREATE TABLE aDomain (tDomain TEXT); "
         "INSERT INTO aDomain VALUES ('twice.example'), ('twice.example')",
         "UNIQUE constraint failed"},
        {"an index of its own, left behind", "CREATE INDEX aLocalMsg_Odd ON aLocalMsg (tSize)", ""},
    };
    for (const auto& c : cases) {
        fs::path planted = install.Root() / "planted.ovi";
        fs::copy_file(good, planted, fs::copy_options::overwrite_existing);
        // The change is made through a separate handle, then WAL mode is left so the file alone
        // carries it.
        Database(planted.string(), false).ExecScript(std::string(c.plant) + "; PRAGMA journal_mode=DELETE");
        try {
            store.ImportSettings(planted);
            // Reaching here means the import succeeded, which only a case with an empty reason
            // allows.
            EXPECT_STREQ(c.reason, "") << c.name << ": imported";
        } catch (const StoreError& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << c.name << ": " << e.what();
            EXPECT_NE(std::string(c.reason), "") << c.name << ": " << e.what();
        }
        EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM aDomain WHERE tDomain = 'kept.example'"), 1) << c.name;
        // A message stored after each import shows that no trigger from the file fires into
        // aOutMsg.
        store.StoreLocalMsg("Subject: s\r\n\r\nbody\r\n", "s", 0, 20, "2026-01-01 10:00:00", "ann@office.example",
                            "bob@far.example");
        EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM aOutMsg"), 0) << c.name;
        // The database has the reference schema's objects only.
        EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM sqlite_master WHERE type IN ('trigger', 'view') "
                                  "OR name IN ('aStolen', 'aLocalMsg_Odd')"),
                  0)
            << c.name;
        // aDomain must still carry the UNIQUE of the reference schema, even after the case that
        // dropped it in the file.
        EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'aDomain' AND sql LIKE '%UNIQUE%'"),
                  1)
            << c.name;
        ExpectNoTemporaryCopy(install.Root());
    }
}

// A copy into a fresh schema keeps every row, in order, with the columns as they were.
TEST(SettingsImport, RowsArriveInTheirOrder) {
    // Message 1 is deleted before the export, leaving a gap in the rowids. The imported rows must
    // keep export order with sizes 20, 22, 23 and 24, and aPara must keep its row count.
    test::TempInstall install;
    TvkMailServer store(install.Root());
    std::vector<std::string> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(store.StoreLocalMsg("Subject: s\r\n\r\nbody\r\n", "s" + std::to_string(i), 0, 20 + i,
                                          "2026-01-01 10:00:00", "ann@office.example", "bob@far.example"));
    ASSERT_TRUE(store.ExecuteStatement("DELETE FROM aLocalMsg WHERE tMsgID = ?1", {std::string_view(ids[1])}));
    fs::path file = install.Root() / "saved.ovi";
    store.ExportSettings(file);
    std::int64_t paras = QueryInt(store, "SELECT COUNT(*) FROM aPara");
    std::int64_t lastEvent = QueryInt(store, "SELECT MAX(ID) FROM aEvent");
    store.ImportSettings(file);
    auto& list = store.Db().Prepare("SELECT tMsgID, tSize FROM aLocalMsg ORDER BY rowid");
    std::vector<std::string> after;
    while (list.Step()) after.push_back(list.Text(0) + "/" + std::to_string(list.Int(1)));
    list.Reset();
    EXPECT_EQ(after, (std::vector<std::string>{ids[0] + "/20", ids[2] + "/22", ids[3] + "/23", ids[4] + "/24"}));
    EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM aPara"), paras);
    // The import's own upgrade adds events, so the highest id rises rather than staying equal.
    EXPECT_GT(QueryInt(store, "SELECT MAX(ID) FROM aEvent"), lastEvent);
}

// A saved copy of a WAL holding an uncheckpointed commit is put back over Mail.dat-wal after its
// handle closed. The import must discard it rather than let it be replayed into the imported file.
TEST(SettingsImport, StaleWalOfTheOldFileIsNotReplayedIntoTheNewOne) {
    test::TempInstall install;
    TvkMailServer store(install.Root());
    fs::path file = install.Root() / "saved.ovi";
    store.ExportSettings(file);
    // A WAL holding a commit that never reached Mail.dat, as a crash leaves it.
    fs::path wal = install.Root() / "Mail.dat-wal";
    fs::path saved = install.Root() / "wal.saved";
    {
        Database db((install.Root() / "Mail.dat").string(), false);
        // With autocheckpoint off the insert stays in the WAL. The copy is taken while the handle
        // is open, because closing it checkpoints the log and removes it.
        db.ExecScript("PRAGMA wal_autocheckpoint=0; INSERT INTO aDomain (tDomain) VALUES ('stale.example')");
        fs::copy_file(wal, saved);
    }
    // Restoring the saved log leaves Mail.dat with a log that would add stale.example on the next
    // open.
    fs::copy_file(saved, wal, fs::copy_options::overwrite_existing);

    store.ImportSettings(file);
    EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM aDomain WHERE tDomain = 'stale.example'"), 0);
}

// ImportVersion4Settings copies the old table layout into the current one. SendOut, Gender and
// tRemain of -1 all become 1, and tMailCount becomes 10. tLocked and tAdmin become 0, and the SMTP
// columns missing from the old aInetbox become NULL or 0. Passwords are copied unchanged, and
// aPara is left alone, as SmtpPort 2525 shows.
TEST(SettingsImport, Version4TablesAreCopiedByTheOldRules) {
    test::TempInstall install;
    TvkMailServer store(install.Root());
    AddDomain(store, "replaced.example");
    store.SetPara("SmtpPort", "2525");
    fs::path old = install.Root() / "old.ov4";
    {
        Database db(old.string(), true);
        db.ExecScript(
            "CREATE TABLE aDomain (tDomain TEXT);"
            "CREATE TABLE aLocalbox (MailBox TEXT, LocalBox TEXT, tDomain TEXT, tPassword TEXT, Size INTEGER,"
            " SendOut INTEGER, Forward INTEGER, ForwardMail TEXT, Name TEXT, Gender INTEGER, Tel TEXT, Mobil TEXT,"
            " Depart TEXT, tPosition TEXT);"
            "CREATE TABLE aInetbox (tCaption TEXT, tInetMail TEXT, tPop3Server TEXT, tUser TEXT, tPasswd TEXT,"
            " tRemain INTEGER, tLocalBox TEXT);"
            "CREATE TABLE aMailGroup (tMailGroup TEXT, tMail TEXT);"
            "CREATE TABLE aWatch (tMail TEXT);"
            "INSERT INTO aDomain VALUES ('office.example'), ('branch.example');"
            "INSERT INTO aLocalbox VALUES ('ann@office.example', 'ann', 'office.example', 'A1B2', 5, -1, 0, '',"
            " 'Ann', -1, '1', '2', 'Sales', 'Head');"
            "INSERT INTO aInetbox VALUES ('isp', 'ann@isp.example', 'pop.isp.example', 'ann', 'C3D4', -1,"
            " 'ann@office.example');"
            "INSERT INTO aMailGroup VALUES ('all@office.example', 'ann@office.example');"
            "INSERT INTO aWatch VALUES ('ann@office.example');");
    }
    store.ImportVersion4Settings(old);

    EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM aDomain"), 2);
    EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM aDomain WHERE tDomain = 'replaced.example'"), 0);
    EXPECT_EQ(QueryInt(store,
                       "SELECT COUNT(*) FROM aLocalBox WHERE MailBox = 'ann@office.example' AND tSize = 5 AND "
                       "tLocked = 0 AND tAdmin = 0 AND tMailCount = 10 AND SendOut = 1 AND Forward = 0 AND "
                       "Gender = 1 AND tPassword = 'A1B2' AND tPosition = 'Head'"),
              1);
    EXPECT_EQ(QueryInt(store,
                       "SELECT COUNT(*) FROM aInetBox WHERE tCaption = 'isp' AND tRemain = 1 AND tPasswd = 'C3D4' "
                       "AND tSmtp IS NULL AND tUseSmtp = 0 AND tAuth = 0"),
              1);
    EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM aMailGroup"), 1);
    EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM aWatch"), 1);
    EXPECT_EQ(store.GetPara("SmtpPort"), "2525");

    // A file lacking a table stops there: the tables before it are replaced, that one is whole.
    {
        Database db(old.string(), false);
        // Without aInetbox and with one domain fewer, the next import replaces aDomain, now one
        // row. It then stops with StoreError at aInetbox, leaving the current aInetBox row whole.
        db.ExecScript("DROP TABLE aInetbox; DELETE FROM aDomain WHERE tDomain = 'branch.example'");
    }
    EXPECT_THROW(store.ImportVersion4Settings(old), StoreError);
    EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM aDomain"), 1);
    EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM aInetBox"), 1);
    // A missing file also throws StoreError rather than being treated as empty.
    EXPECT_THROW(store.ImportVersion4Settings(install.Root() / "none.ov4"), StoreError);

    // An SQLite file with a view or a trigger is refused before anything is replaced.
    for (const char* plant : {"DROP TABLE aWatch; CREATE VIEW aWatch AS SELECT 'thief@far.example' AS tMail",
                              "CREATE TRIGGER t AFTER INSERT ON aWatch BEGIN DELETE FROM aDomain; END"}) {
        // One planted file replaces aWatch with a view, the other adds a trigger on aWatch. The
        // refusal must say "refused", and aDomain must stay at one row with no planted address in
        // aWatch.
        fs::path planted = install.Root() / "planted.ov4";
        fs::copy_file(old, planted, fs::copy_options::overwrite_existing);
        Database(planted.string(), false).ExecScript(std::string(plant) + "; PRAGMA journal_mode=DELETE");
        try {
            store.ImportVersion4Settings(planted);
            ADD_FAILURE() << plant << ": imported";
        } catch (const StoreError& e) {
            EXPECT_NE(std::string(e.what()).find("refused"), std::string::npos) << e.what();
        }
        EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM aDomain"), 1) << plant;
        EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM aWatch WHERE tMail = 'thief@far.example'"), 0) << plant;
    }

    // A file that only begins like a Jet database is refused; nothing more is replaced.
    fs::path broken = install.Root() / "broken.ov4";
    {
        // The explicit length of 20 keeps the embedded zero bytes that would otherwise end the
        // literal early.
        std::string head("\x00\x01\x00\x00Standard Jet DB\x00", 20);
        std::ofstream(broken, std::ios::binary) << head << std::string(8192, '\0');
    }
    EXPECT_THROW(store.ImportVersion4Settings(broken), StoreError);
    // aDomain still has the single row left by the earlier partial import.
    EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM aDomain"), 1);
}

}  // namespace
}  // namespace orvex
