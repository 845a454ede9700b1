/*
 * Exercises TvkMailServer's message store on a temporary install. Identifiers are fourteen stamp
 * digits, a counter and a fixed suffix. The message directory follows the MailDir parameter, and
 * files are written with CRLF line ends beside rows in aLocalMsg or aOutMsg. Deletion drops the
 * row before the file, and a start-up sweep tidies the directory. Some tests run two instances or
 * threads on one install to check that no file is overwritten and that no listed row lacks its
 * file. Triggers that abort with RAISE make inserts and deletes fail on purpose.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <thread>

#include "store/mail_server.h"
#include "tests/support/temp_install.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;

// Files in the message directory, temporary ones included.
std::vector<std::string> DirEntries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

// Cuts off the 14-character stamp in front and the 11-character suffix behind, so an identifier of
// 26 characters yields substr(14, 1), its single counter digit.
std::int64_t CounterOf(const std::string& id) { return std::stoll(id.substr(14, id.size() - 14 - 11)); }

TEST(MessageStore, IdentifierShapeAndCounter) {
    test::TempInstall install;
    TvkMailServer store(install.Root());
    std::string first = store.NewMsgId();
    std::string second = store.NewMsgId();
    // The 14 digits are the stamp and the unbounded digit run is the counter, so the counter has
    // no fixed width.
    std::regex shape("^[0-9]{14}[0-9]+orvex\\.orvex$");
    EXPECT_TRUE(std::regex_match(first, shape)) << first;
    EXPECT_TRUE(std::regex_match(second, shape)) << second;
    // Consecutive calls on one instance count up by one, while the first counter is only checked
    // to lie between 1 and 1000, so it need not start at 1.
    EXPECT_EQ(CounterOf(second), CounterOf(first) + 1);
    EXPECT_GE(CounterOf(first), 1);
    EXPECT_LE(CounterOf(first), 1000);
}

TEST(MessageStore, MessageDirectoryFollowsMailDirAtEachUse) {
    test::TempInstall install;
    TvkMailServer store(install.Root());
    // With MailDir unchanged the message directory is Data under the install root.
    EXPECT_EQ(store.MsgDir(), install.Root() / "Data");
    fs::path elsewhere = install.Root() / "spool" / "mail";
    // SetPara trims, so the surrounding blanks are written directly.
    store.Db().Prepare("UPDATE aPara SET tValue = ?1 WHERE tPara = 'MailDir'").Bind({"  " + elsewhere.string() + " "}).Run();
    // MsgDir rereads the parameter on this call and the blanks around the path do not reach the
    // result.
    EXPECT_EQ(store.MsgDir(), elsewhere);
    // The directory is created on the first write.
    std::string id = store.StoreLocalMsg("Subject: a\r\n\r\nbody\r\n", "a", 0, 10, "2026-01-01 00:00:00",
                                         "u@x.example", "s@y.example");
    // The message lands in the new directory and nothing is written to the old one.
    EXPECT_TRUE(fs::exists(elsewhere / id));
    EXPECT_FALSE(fs::exists(install.DataDir() / id));
}

TEST(MessageStore, StoredAndQueuedRowsAndFiles) {
    test::TempInstall install;
    TvkMailServer store(install.Root());
    int notified = 0;
    // Counts notifications, which only the three queued outgoing cases are expected to fire.
    store.OnOutMsg = [&] { ++notified; };
    // The input mixes bare LFs and a lone CR, and every one of them must come out as CRLF in the
    // stored file.
    const std::string bareLf = "Subject: hi\nFrom: a@b\n\nline one\rline two\n";
    const std::string crlf = "Subject: hi\r\nFrom: a@b\r\n\r\nline one\r\nline two\r\n";

    // storedRcpt is what the row must hold: local recipients are lower-cased, outgoing ones kept
    // as given. hostNull says whether tSmtp is NULL, which holds for an empty or all-blank host.
    struct Case {
        bool local;
        std::string rcpt, host, storedRcpt;
        bool hostNull;
    } cases[] = {
        {true, "Mixed.Case@Local.Example", "", "mixed.case@local.example", true},
        {false, "Far.Away@Remote.Example", "", "Far.Away@Remote.Example", true},
        {false, "far@remote.example", "  ", "far@remote.example", true},
        {false, "far@remote.example", "smtp.isp.example", "far@remote.example", false},
    };
    for (const auto& c : cases) {
        // Both calls get the same text, size 42 and date, so one set of expected columns serves
        // local and outgoing rows.
        std::string id = c.local ? store.StoreLocalMsg(bareLf, "hi", 0, 42, "2026-12-11 16:03:54", c.rcpt, "s@x")
                                 : store.QueueOutMsg(bareLf, "hi", 42, "2026-12-11 16:03:54", c.rcpt, "s@x", c.host);
        EXPECT_EQ(test::ReadFile(install.DataDir() / id), crlf);
        EXPECT_EQ(store.LoadMsgFile(id), crlf);
        // The local query pads its ninth column with NULL so both queries share column indexes;
        // tDelete/tState and tSendTime/tSending are both expected to be 0.
        const char* sql = c.local ? "SELECT tRcpt, tPriority, tSubject, tSender, tDate, tSize, tDelete, tState, NULL"
                                    " FROM aLocalMsg WHERE tMsgID = ?1"
                                  : "SELECT tRcpt, tPriority, tSubject, tSender, tDate, tSize, tSendTime, tSending,"
                                    " tSmtp FROM aOutMsg WHERE tMsgID = ?1";
        auto& q = store.Db().Prepare(sql);
        q.Bind({std::string_view(id)});
        ASSERT_TRUE(q.Step());
        EXPECT_EQ(q.Text(0), c.storedRcpt);
        // Both kinds of row hold priority 2 here.
        EXPECT_EQ(q.Int(1), 2);
        EXPECT_EQ(q.Text(2), "hi");
        EXPECT_EQ(q.Text(3), "s@x");
        EXPECT_EQ(q.Text(4), "2026-12-11 16:03:54");
        EXPECT_EQ(q.Int(5), 42);
        EXPECT_EQ(q.Int(6), 0);
        EXPECT_EQ(q.Int(7), 0);
        EXPECT_EQ(q.IsNull(8), c.hostNull);
        EXPECT_EQ(q.Text(8), c.hostNull ? "" : c.host);
        // Reset before the next pass binds the prepared statement again.
        q.Reset();
    }
    // Three of the four cases are queued outgoing messages, so the hook fired once per queued
    // message and not for the local one.
    EXPECT_EQ(notified, 3);
    // No temporary file is left behind.
    for (const auto& name : DirEntries(install.DataDir())) EXPECT_EQ(name.find(".orvex-tmp"), std::string::npos);
}

TEST(MessageStore, UnreadableFileGivesPlaceholder) {
    test::TempInstall install;
    TvkMailServer store(install.Root());
    // The row stays but its file is removed, so loading it must fall back to the placeholder.
    std::string id = store.StoreLocalMsg("x\r\n", "", 0, 3, "2026-01-01 00:00:00", "u@x", "s@y");
    fs::remove(install.DataDir() / id);
    // A readable file outside the message directory: a relative name that reaches it must not
    // return its contents.
    fs::create_directories(install.Root() / "secret");
    std::ofstream(install.Root() / "secret" / "f") << "private\r\n";
    // A Received line with weekday, date, time and zone offset, then "abc", then a final line
    // holding only a dot with no line end after it.
    std::regex placeholder(
        "^Received: from 127\\.0\\.0\\.1 by Orvex2003; [A-Z][a-z]{2}, [0-9]{1,2} [A-Z][a-z]{2} [0-9]{4} "
        "[0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4}\r\nabc\r\n\\.$");
    // A missing file, a name climbing out of the directory, the empty name and ".." all give the
    // same placeholder rather than an error.
    for (std::string bad : {id, std::string("../secret/f"), std::string(""), std::string("..")})
        EXPECT_TRUE(std::regex_match(store.LoadMsgFile(bad), placeholder)) << bad;
}

TEST(MessageStore, DeleteRemovesRowThenFile) {
    test::TempInstall install;
    TvkMailServer store(install.Root());
    std::string local = store.StoreLocalMsg("a\r\n", "", 0, 3, "2026-01-01 00:00:00", "u@x", "s@y");
    std::string out = store.QueueOutMsg("b\r\n", "", 3, "2026-01-01 00:00:00", "r@z", "s@y", "");
    // The bool picks the table: true for aLocalMsg, false for aOutMsg.
    store.DeleteMsg(local, true);
    store.DeleteMsg(out, false);
    EXPECT_EQ(test::QueryInt(store, "SELECT COUNT(*) FROM aLocalMsg") + test::QueryInt(store, "SELECT COUNT(*) FROM aOutMsg"), 0);
    // Both files are gone as well as both rows.
    EXPECT_TRUE(DirEntries(install.DataDir()).empty());
    // A missing file is no error; an identifier that is not a plain name touches no file.
    EXPECT_NO_THROW(store.DeleteMsg(local, true));
    std::ofstream(install.Root() / "keep.txt") << "x";
    store.DeleteMsg("../keep.txt", true);
    EXPECT_TRUE(fs::exists(install.Root() / "keep.txt"));
    // Neither the repeated delete nor the path-like identifier records anything in aEvent.
    EXPECT_EQ(test::QueryInt(store, "SELECT COUNT(*) FROM aEvent"), 0);
}

TEST(MessageStore, HookBetweenRowAndFileDeletion) {
    test::TempInstall install;
    TvkMailServer store(install.Root());
    std::string kept = store.QueueOutMsg("a\r\n", "", 3, "2026-01-01 00:00:00", "r@z", "s@y", "");
    std::string gone = store.QueueOutMsg("b\r\n", "", 3, "2026-01-01 00:00:00", "r@z", "s@y", "");
    // The hook sees the row gone and the file still there; when it throws, the file stays.
    int calls = 0;
    store.DeleteMsg(gone, false, [&] {
        ++calls;
        // Inside the hook the row is already deleted.
        EXPECT_EQ(test::QueryInt(store, "SELECT COUNT(*) FROM aOutMsg WHERE tMsgID = '" + gone + "'"), 0);
        EXPECT_TRUE(fs::exists(install.DataDir() / gone));
    });
    EXPECT_EQ(calls, 1);
    // Once the hook returns normally the file is removed.
    EXPECT_FALSE(fs::exists(install.DataDir() / gone));
    // The hook's exception reaches the caller, and the file removal that would follow it does not
    // run.
    EXPECT_THROW(store.DeleteMsg(kept, false, [] { throw std::runtime_error("flush failed"); }), std::runtime_error);
    EXPECT_TRUE(fs::exists(install.DataDir() / kept));
}

TEST(MessageStore, FailedDeleteStatementBecomesEventAndKeepsFile) {
    test::TempInstall install;
    TvkMailServer store(install.Root());
    std::string id = store.StoreLocalMsg("a\r\n", "", 0, 3, "2026-01-01 00:00:00", "u@x", "s@y");
    // Every delete on aLocalMsg now aborts with a known message.
    store.Db().ExecScript(
        "CREATE TRIGGER no_delete BEFORE DELETE ON aLocalMsg BEGIN SELECT RAISE(ABORT, 'held by test'); END");
    // DeleteMsg does not throw here: the failure becomes an aEvent row with tCata 3 carrying the
    // database message, and both row and file stay.
    EXPECT_NO_THROW(store.DeleteMsg(id, true));
    EXPECT_TRUE(fs::exists(install.DataDir() / id));
    EXPECT_EQ(test::QueryInt(store, "SELECT COUNT(*) FROM aLocalMsg"), 1);
    EXPECT_EQ(test::QueryInt(store, "SELECT COUNT(*) FROM aEvent WHERE tCata = 3 AND tDetail LIKE '%held by test%'"), 1);
}

TEST(MessageStore, FailedInsertLeavesNoFile) {
    test::TempInstall install;
    TvkMailServer store(install.Root());
    // Both tables refuse inserts, so each store call fails at its row.
    store.Db().ExecScript(
        "CREATE TRIGGER no_insert_local BEFORE INSERT ON aLocalMsg BEGIN SELECT RAISE(ABORT, 'full'); END;"
        "CREATE TRIGGER no_insert_out BEFORE INSERT ON aOutMsg BEGIN SELECT RAISE(ABORT, 'full'); END;");
    // The failure surfaces as StoreError, and no message file or temporary file remains in the
    // directory.
    EXPECT_THROW(store.StoreLocalMsg("a\r\n", "", 0, 3, "2026-01-01 00:00:00", "u@x", "s@y"), StoreError);
    EXPECT_THROW(store.QueueOutMsg("a\r\n", "", 3, "2026-01-01 00:00:00", "r@z", "s@y", ""), StoreError);
    EXPECT_TRUE(DirEntries(install.DataDir()).empty());
}

TEST(MessageStore, IdentifierClashNeverOverwritesAFile) {
    test::TempInstall install;
    TvkMailServer store(install.Root());
    // Occupy the next identifiers this instance would make, in this second and the next.
    std::string probe = store.NewMsgId();
    std::int64_t next = CounterOf(probe) + 1;
    std::time_t now = std::time(nullptr);
    std::vector<fs::path> taken;
    // The current second and the next are both covered in case the clock ticks before the store
    // call.
    for (std::time_t t : {now, now + 1}) {
        std::tm tm{};
        localtime_r(&t, &tm);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm);
        // Three counters per second are occupied, six names in all.
        for (std::int64_t c = next; c < next + 3; ++c) {
            taken.push_back(install.DataDir() / (stamp + std::to_string(c) + "orvex.orvex"));
            std::ofstream(taken.back()) << "other message\r\n";
        }
    }
    // The store must pick a free name: the message gets its own file and every planted file keeps
    // its content.
    std::string id = store.StoreLocalMsg("mine\r\n", "", 0, 6, "2026-01-01 00:00:00", "u@x", "s@y");
    EXPECT_TRUE(std::regex_match(id, std::regex("^[0-9]{14}[0-9]+orvex\\.orvex$"))) << id;
    EXPECT_EQ(test::ReadFile(install.DataDir() / id), "mine\r\n");
    for (const auto& f : taken) EXPECT_EQ(test::ReadFile(f), "other message\r\n") << f;

    // A row whose file was removed by hand still holds its identifier: the next one is taken.
    fs::remove(install.DataDir() / id);
    TvkMailServer again(install.Root());
    std::string other = again.StoreLocalMsg("second\r\n", "", 0, 8, "2026-01-01 00:00:00", "u@x", "s@y");
    // The new instance must not reuse id even though no file holds it, and both rows exist
    // afterwards.
    EXPECT_NE(other, id);
    EXPECT_EQ(test::QueryInt(store, "SELECT COUNT(*) FROM aLocalMsg"), 2);
}

// Each thread opens its own TvkMailServer on the same install and stores 200 messages back to
// back, so both make identifiers within the same seconds.
TEST(MessageStore, TwoInstancesInOneSecondKeepEveryMessage) {
    test::TempInstall install;
    constexpr int kEach = 200;
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w)
        writers.emplace_back([&, w] {
            TvkMailServer store(install.Root());
            for (int i = 0; i < kEach; ++i)
                store.StoreLocalMsg("w" + std::to_string(w) + " m" + std::to_string(i) + "\r\n", "", 0, 1,
                                    "2026-01-01 00:00:00", "u@x", "s@y");
        });
    for (auto& t : writers) t.join();
    TvkMailServer store(install.Root());
    // Every message needs its own row and its own file; a name shared by the two instances would
    // leave fewer than 400 files.
    EXPECT_EQ(test::QueryInt(store, "SELECT COUNT(*) FROM aLocalMsg"), 2 * kEach);
    EXPECT_EQ(DirEntries(install.DataDir()).size(), static_cast<size_t>(2 * kEach));
}

// A reader lists rows, then opens their files. While a writer stores and deletes,
// every listed row must either have its file or be gone by the time the file is missed.
TEST(MessageStore, NoReaderSeesARowWithoutItsFile) {
    test::TempInstall install;
    std::atomic<bool> done{false};
    std::atomic<int> violations{0}, checked{0};
    std::thread reader([&] {
        TvkMailServer store(install.Root());
        while (!done) {
            std::vector<std::string> ids;
            // Lists the messages the writer stores, all for u@x in state 0.
            auto& list = store.Db().Prepare("SELECT tMsgID FROM aLocalMsg WHERE tRcpt = ?1 AND tState = 0");
            list.Bind({"u@x"});
            while (list.Step()) ids.push_back(list.Text(0));
            list.Reset();
            for (const auto& id : ids) {
                ++checked;
                // MsgDir is read for each check.
                if (fs::exists(store.MsgDir() / id)) continue;
                // A missing file is only a violation while the row still exists, so a delete that
                // removed the row before the file is allowed.
                auto& still = store.Db().Prepare("SELECT 1 FROM aLocalMsg WHERE tMsgID = ?1");
                still.Bind({std::string_view(id)});
                if (still.Step()) ++violations;
                still.Reset();
            }
        }
    });
    TvkMailServer writer(install.Root());
    for (int i = 0; i < 300; ++i) {
        std::string id = writer.StoreLocalMsg("m\r\n", "", 0, 3, "2026-01-01 00:00:00", "u@x", "s@y");
        // Every other message is deleted right after being stored, so the reader races both
        // inserts and deletes.
        if (i % 2 == 0) writer.DeleteMsg(id, true);
    }
    done = true;
    reader.join();
    // Makes sure the reader saw at least one row, so a zero violation count means something.
    EXPECT_GT(checked.load(), 0);
    EXPECT_EQ(violations.load(), 0);
}

}  // namespace
}  // namespace orvex

namespace orvex {
namespace {

TEST(MessageStore, StartSweepRemovesTemporaryFilesAndQuarantinesFilesWithoutARow) {
    test::TempInstall install;
    TvkMailServer store(install.Root());
    std::string kept = store.StoreLocalMsg("Subject: kept\r\n\r\nx\r\n", "kept", 0, 5, "2026-01-01 00:00:00",
                                           "joe@office.example", "a@b");
    fs::path dir = store.MsgDir();
    // Writes a small message under the given name in the message directory.
    auto write = [&](const std::string& name) { std::ofstream(dir / name) << "Subject: x\r\n\r\ny\r\n"; };
    // A message-shaped name that has no row.
    const std::string orphan = "20260101000000123orvex.orvex";
    write(".orvex-tmp-abc123");
    write(orphan);
    write("isp-caption");  // a collector's UIDL list: no message name, stays
    // The cutoff handed to the sweep lies one second ahead, so the files written before this point
    // count as older than the start.
    auto before = fs::file_time_type::clock::now() + std::chrono::seconds(1);
    // Written after the start: another program's message on its way to its row, stays.
    const std::string fresh = "20260101000000124orvex.orvex";
    write(fresh);
    // Setting the file time past the cutoff marks fresh as written after the start, so it stays
    // although it has no row.
    fs::last_write_time(dir / fresh, before + std::chrono::seconds(1));

    // The sweep deletes temporary files, moves older message-shaped files without a row into a
    // quarantine subdirectory, and reports both.
    auto swept = store.SweepMsgDir(before);
    EXPECT_EQ(swept.tempRemoved, 1u);
    EXPECT_EQ(swept.quarantined, std::vector<std::string>{orphan});
    EXPECT_EQ(swept.quarantineDir, dir / "quarantine");
    EXPECT_TRUE(fs::exists(dir / "quarantine" / orphan));
    // The stored message, the name that is not a message name and the fresh file all stay in
    // place.
    for (const auto& name : {kept, std::string("isp-caption"), fresh}) EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_FALSE(fs::exists(dir / ".orvex-tmp-abc123"));
    EXPECT_FALSE(fs::exists(dir / orphan));
    // A second sweep finds nothing more to do.
    swept = store.SweepMsgDir(before);
    EXPECT_EQ(swept.tempRemoved, 0u);
    EXPECT_TRUE(swept.quarantined.empty());
}

}  // namespace
}  // namespace orvex
