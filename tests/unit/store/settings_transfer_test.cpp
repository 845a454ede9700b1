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
#include "tests/support/temp_install.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using test::QueryInt;

// An import leaves no copy of its own beside Mail.dat, whatever its outcome.
void ExpectNoTemporaryCopy(const fs::path& root) {
    for (const auto& entry : fs::directory_iterator(root))
        EXPECT_NE(entry.path().filename().string().rfind(".Mail.dat.", 0), 0u) << entry.path();
}

void AddDomain(TvkMailServer& store, std::string_view domain) {
    ASSERT_TRUE(store.ExecuteStatement("INSERT INTO aDomain (tDomain) VALUES (?1)", {domain}));
}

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
        TvkMailServer own(install.Root());
        for (int i = 0; !stop; ++i) {
            std::string id = own.StoreLocalMsg("Subject: s\r\n\r\nbody\r\n", "s", 0, 20, "2026-01-01 10:00:00",
                                               "ann@office.example", "bob@far.example");
            std::lock_guard lock(mutex);
            acknowledged.push_back(id);
        }
    });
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
    EXPECT_THROW(store.ExportSettings(install.Root() / "." / "Mail.dat"), StoreError);
    writer.join();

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

TEST(SettingsImport, ReplacesTheDatabaseAndUpgradesIt) {
    test::TempInstall install;
    TvkMailServer store(install.Root());
    AddDomain(store, "exported.example");
    fs::path file = install.Root() / "saved.ovi";
    store.ExportSettings(file);
    AddDomain(store, "later.example");
    std::int64_t eventsBefore = QueryInt(store, "SELECT COUNT(*) FROM aEvent WHERE tCata = 3");

    store.ImportSettings(file);
    EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM aDomain WHERE tDomain = 'exported.example'"), 1);
    EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM aDomain WHERE tDomain = 'later.example'"), 0);
    // The upgrade found its columns there already: two failures on record, as ever.
    EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM aEvent WHERE tCata = 3"), eventsBefore + 2);
    // No temporary copy stays behind.
    ExpectNoTemporaryCopy(install.Root());
}

TEST(SettingsImport, OlderFileGetsTheSmtpColumns) {
    test::TempInstall install;
    TvkMailServer store(install.Root());
    fs::path older = install.Root() / "older.ovi";
    store.ExportSettings(older);
    {
        Database db(older.string(), false);
        db.ExecScript(
            "INSERT INTO aInetBox (tCaption, tInetMail, tUseSmtp, tAuth) VALUES ('isp', 'a@isp.example', 1, 0);"
            "ALTER TABLE aInetBox DROP COLUMN tSmtp; ALTER TABLE aInetBox DROP COLUMN tUseSmtp;"
            "ALTER TABLE aInetBox DROP COLUMN tAuth; ALTER TABLE aOutMsg DROP COLUMN tSmtp;"
            "DROP INDEX aLocalMsg_RcptDate; DROP INDEX aEvent_CataDate; DROP INDEX aLocalMsg_RcptSize;"
            "PRAGMA journal_mode=DELETE");
    }
    store.ImportSettings(older);
    EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM aInetBox WHERE tUseSmtp = 0 AND tAuth = 1 AND tSmtp IS NULL"), 1);
    EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM pragma_table_info('aOutMsg') WHERE name = 'tSmtp'"), 1);
    EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('aLocalMsg_RcptDate', "
                              "'aEvent_CataDate', 'aLocalMsg_RcptSize')"),
              3);
}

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
    holder.Db();
    EXPECT_TRUE(store.DatabaseHeldElsewhere());
    try {
        store.ImportSettings(good);
        ADD_FAILURE() << "imported while held";
    } catch (const StoreError& e) {
        EXPECT_NE(std::string(e.what()).find("in use"), std::string::npos) << e.what();
    }
    EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM aDomain WHERE tDomain = 'held.example'"), 1);
    holder.CloseDatabase();
    store.CloseDatabase();
    EXPECT_FALSE(store.DatabaseHeldElsewhere());
    ExpectNoTemporaryCopy(install.Root());
}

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
        db.ExecScript("PRAGMA wal_autocheckpoint=0; INSERT INTO aDomain (tDomain) VALUES ('stale.example')");
        fs::copy_file(wal, saved);
    }
    fs::copy_file(saved, wal, fs::copy_options::overwrite_existing);

    store.ImportSettings(file);
    EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM aDomain WHERE tDomain = 'stale.example'"), 0);
}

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
        db.ExecScript("DROP TABLE aInetbox; DELETE FROM aDomain WHERE tDomain = 'branch.example'");
    }
    EXPECT_THROW(store.ImportVersion4Settings(old), StoreError);
    EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM aDomain"), 1);
    EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM aInetBox"), 1);
    EXPECT_THROW(store.ImportVersion4Settings(install.Root() / "none.ov4"), StoreError);

    // A file that only begins like a Jet database is refused; nothing more is replaced.
    fs::path broken = install.Root() / "broken.ov4";
    {
        std::string head("\x00\x01\x00\x00Standard Jet DB\x00", 20);
        std::ofstream(broken, std::ios::binary) << head << std::string(8192, '\0');
    }
    EXPECT_THROW(store.ImportVersion4Settings(broken), StoreError);
    EXPECT_EQ(QueryInt(store, "SELECT COUNT(*) FROM aDomain"), 1);
}

}  // namespace
}  // namespace orvex
