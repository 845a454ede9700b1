/*
 * Runs TvkThrPopMail, the worker that collects one external mailbox described by a Job (caption,
 * host:port, user, password, local box, keep flag) into a TvkMailServer store under a temporary
 * install. Office prepares a domain and a local mailbox, runs a worker until it calls its end
 * callback, and reads back the aEvent and aLocalMsg rows. The tests cover delete and keep runs
 * with the UIDL file named after the caption, blocking a second run on the same caption, header
 * parsing, failure events, size limits, STLS from System.snm, and stopping a running worker.
 * UidlFileName and ParseCollectedHeader are also tested directly.
 */
#include "store/collect/pop_mail_worker.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "store/mail_server.h"
#include "store/collect/pop_mail.h"
#include "tests/support/temp_install.h"
#include "tests/support/test_certificates.h"
#include "tests/unit/collect/pop3_script.h"

namespace orvex {
namespace {

using test::Pop3Script;

// An install directory with the local domain office.example and the mailbox box@office.example.
struct Office {
    // The store is opened on the install root. The local box starts with tSize 10; one test lowers
    // it to 2 for a 2 MB mailbox.
    Office() : store(install.Root()) {
        store.Db().ExecScript(
            "INSERT INTO aDomain (tDomain) VALUES ('office.example');"
            "INSERT INTO aLocalBox (MailBox, tSize) VALUES ('box@office.example', 10);");
    }
    // Runs one worker to its end.
    void Collect(Pop3Script& server, const std::string& caption, bool keep,
                 const std::string& localBox = "box@office.example") {
        // The worker starts running when it is constructed and calls the callback when its run
        // ends. Waiting up to 30 seconds on the promise keeps a hung run from stalling the test,
        // and the worker is destroyed only after that wait.
        std::promise<void> ended;
        TvkThrPopMail::Job job{caption, "127.0.0.1:" + std::to_string(server.Port()), "user", "secret", localBox, keep};
        TvkThrPopMail worker(install.Root(), job, [&ended] { ended.set_value(); });
        ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    }
    struct Event {
        std::string sender, rcpt, subject, detail;
        bool success;
        int category;
    };
    std::vector<Event> Events() {
        std::vector<Event> events;
        // Prepare hands back a statement reference. It is reset after reading so the same
        // statement can be prepared and stepped again by a later call.
        auto& q = store.Db().Prepare("SELECT tSender, tRcpt, tSubject, tDetail, tSuc, tCata FROM aEvent ORDER BY ID");
        q.Bind({});
        while (q.Step())
            events.push_back({q.Text(0), q.Text(1), q.Text(2), q.Text(3), q.Bool(4), static_cast<int>(q.Int(5))});
        q.Reset();
        return events;
    }
    std::vector<std::string> StoredSubjects() {
        std::vector<std::string> subjects;
        auto& q = store.Db().Prepare("SELECT tSubject, tRcpt, tSender FROM aLocalMsg ORDER BY rowid");
        q.Bind({});
        while (q.Step()) subjects.push_back(q.Text(0) + " | " + q.Text(1) + " | " + q.Text(2));
        q.Reset();
        return subjects;
    }
    test::TempInstall install;
    TvkMailServer store;
};

// Message 1 has a display-name sender and a MIME encoded-word subject. Message 2 has a sender with
// a trailing comment. Both senders must come out as bare addresses.
const char* kTwoMessages = R"json({"messages": [
    {"uidl": "u1", "lines": ["From: \"Ann\" <ann@isp.example>", "Subject: =?ISO-8859-1?Q?caf=E9?=", "", "one"]},
    {"uidl": "u2", "lines": ["From: bob@isp.example (Bob)", "Subject: second", "", "two"]}]})json";

// Each message gets a stored row and a success event. The subject is decoded to "café". The ISP
// mailbox is left empty, and no UIDL file named after the caption is created in delete mode.
TEST(CollectionWorker, DeleteModeStoresEachMessageAndEmptiesTheIspMailbox) {
    Office office;
    Pop3Script server(kTwoMessages);
    office.Collect(server, "ISP", false);
    EXPECT_EQ(office.StoredSubjects(), (std::vector<std::string>{"café | box@office.example | ann@isp.example",
                                                                 "second | box@office.example | bob@isp.example"}));
    auto events = office.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].sender, "ann@isp.example");
    EXPECT_EQ(events[0].rcpt, "box@office.example");
    EXPECT_EQ(events[0].subject, "café");
    EXPECT_EQ(events[0].detail, "Successfully");
    EXPECT_TRUE(events[0].success);
    EXPECT_EQ(events[0].category, kEventReceive);
    EXPECT_EQ(server.MessageCount(), 0);
    EXPECT_FALSE(std::filesystem::exists(office.install.DataDir() / "ISP"));
    // The message is stored as fetched, with no header added.
    auto& q = office.store.Db().Prepare("SELECT tMsgID FROM aLocalMsg ORDER BY rowid LIMIT 1");
    q.Bind({});
    ASSERT_TRUE(q.Step());
    EXPECT_EQ(test::ReadFile(office.install.DataDir() / q.Text(0)),
              "From: \"Ann\" <ann@isp.example>\r\nSubject: =?ISO-8859-1?Q?caf=E9?=\r\n\r\none\r\n");
    q.Reset();
}

// The UIDL file is DataDir/caption, one UIDL per CRLF-ended line. u1 is known, so only u2 is
// fetched. The rewrite keeps only UIDLs the server still lists, which drops "gone-from-server".
TEST(CollectionWorker, KeepModeFetchesNewMessagesOnceAndRewritesTheUidlFile) {
    Office office;
    Pop3Script server(kTwoMessages);
    auto uidlFile = office.install.DataDir() / "ISP mail";
    std::ofstream(uidlFile) << "gone-from-server\r\nu1\r\n";
    office.Collect(server, "ISP mail", true);
    EXPECT_EQ(office.StoredSubjects().size(), 1u);  // only u2 was new
    EXPECT_EQ(test::ReadFile(uidlFile), "u1\r\nu2\r\n");
    EXPECT_EQ(server.MessageCount(), 2);

    // Every UIDL known now: nothing is fetched, no event is written, the file stays.
    auto eventsBefore = office.Events().size();
    office.Collect(server, "ISP mail", true);
    EXPECT_EQ(office.StoredSubjects().size(), 1u);
    EXPECT_EQ(office.Events().size(), eventsBefore);
    EXPECT_EQ(test::ReadFile(uidlFile), "u1\r\nu2\r\n");
    auto log = server.Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "RETR 2"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "RETR 1"), 0);
}

TEST(CollectionWorker, MailboxBeingCollectedIsSkippedWithAnEvent) {
    Office office;
    auto release = office.install.Root() / "release";
    Pop3Script held(R"({"hold_file": ")" + release.string() + R"(", "messages": [{"uidl": "u1", "lines": ["a"]}]})");
    std::promise<void> firstEnded;
    TvkThrPopMail::Job job{"ISP", "127.0.0.1:" + std::to_string(held.Port()), "u", "p", "box@office.example", false};
    TvkThrPopMail first(office.install.Root(), job, [&firstEnded] { firstEnded.set_value(); });
    for (int i = 0; i < 600 && held.Log().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_FALSE(held.Log().empty());  // the first worker holds the mailbox

    Pop3Script other(kTwoMessages);
    // A second worker with the same caption is skipped with a failure event and never connects,
    // while the first worker still holds that caption.
    office.Collect(other, "ISP", false);
    EXPECT_TRUE(other.Log().empty());  // never connected
    auto events = office.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].detail, "The external mailbox \"ISP\" is being collected by another program; skipped.");
    EXPECT_FALSE(events[0].success);

    // Another mailbox is collected meanwhile; the held one goes on once its server answers.
    office.Collect(other, "Other ISP", false);
    EXPECT_EQ(office.StoredSubjects().size(), 2u);
    std::ofstream(release).put('\n');
    ASSERT_EQ(firstEnded.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(office.StoredSubjects().size(), 3u);
}

// In keep mode an empty ISP mailbox truncates the UIDL file, since no known UIDL is on the server
// any more.
TEST(CollectionWorker, EmptyIspMailboxInKeepModeWritesAnEmptyUidlFile) {
    Office office;
    Pop3Script server(R"({"messages": []})");
    std::ofstream(office.install.DataDir() / "ISP") << "old\r\n";
    office.Collect(server, "ISP", true);
    EXPECT_EQ(test::ReadFile(office.install.DataDir() / "ISP"), "");
}

// Captions are percent-encoded: '/' as %2F, '%' as %25 and tab as %09. ".." becomes "%2E%2E", and
// the empty caption becomes "%". Leading dots stay as they are when more follows, as in "..hidden"
// and "../../evil".
TEST(CollectionWorker, CaptionsNeverLeaveTheMessageDirectory) {
    struct Case {
        const char* caption;
        const char* file;
    };
    const Case cases[] = {{"ISP mail", "ISP mail"}, {"..", "%2E%2E"},           {"../../evil", "..%2F..%2Fevil"},
                          {"a/b", "a%2Fb"},         {"100%", "100%25"},          {"tab\there", "tab%09here"},
                          {"", "%"},                {"..hidden", "..hidden"}};
    for (const auto& c : cases) EXPECT_EQ(UidlFileName(c.caption), c.file) << c.caption;

    Office office;
    Pop3Script server(R"({"messages": [{"uidl": "u1", "lines": ["Subject: x", "", "x"]}]})");
    // End to end, the UIDL file for "../../evil" is written inside DataDir under its encoded name,
    // and nothing is created two levels up.
    office.Collect(server, "../../evil", true);
    EXPECT_EQ(test::ReadFile(office.install.DataDir() / "..%2F..%2Fevil"), "u1\r\n");
    EXPECT_FALSE(std::filesystem::exists(office.install.Root().parent_path() / "evil"));
}

TEST(CollectionWorker, OnlyTheFirst31HeaderLinesAreRead) {
    std::vector<std::string> lines{"From: early@isp.example"};
    for (int i = 0; i < 30; ++i) lines.push_back("X-Filler: " + std::to_string(i));
    lines.push_back("Subject: too late");
    lines.push_back("");
    CollectedHeader header = ParseCollectedHeader(lines);
    EXPECT_EQ(header.sender, "early@isp.example");
    EXPECT_EQ(header.subject, "");

    lines.erase(lines.begin() + 1);  // now the Subject is line 31
    EXPECT_EQ(ParseCollectedHeader(lines).subject, "too late");
    // A folded Subject, and a message with no blank line at all.
    EXPECT_EQ(ParseCollectedHeader({"Subject: one", "\ttwo", "From: <x@y>"}).subject, "one two");
    EXPECT_EQ(ParseCollectedHeader({"Subject: one", "\ttwo", "From: <x@y>"}).sender, "x@y");
}

// A refused login writes exactly one failure event. Its recipient is the local box and its detail
// is the reply text after "-ERR ".
TEST(CollectionWorker, FailedLoginWritesOneFailureEvent) {
    Office office;
    Pop3Script server(R"({"replies": {"PASS": "-ERR invalid password"}})");
    office.Collect(server, "ISP", false);
    auto events = office.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].rcpt, "box@office.example");
    EXPECT_EQ(events[0].detail, "invalid password");
    EXPECT_FALSE(events[0].success);
    EXPECT_EQ(events[0].category, kEventReceive);
}

// The job names a local box that does not exist, so storing message 1 fails. The run ends without
// QUIT, both messages stay at the ISP, and the one failure event carries the store's error text.
TEST(CollectionWorker, MessageThatCannotBeStoredEndsTheRunAndStaysAtTheIsp) {
    Office office;
    Pop3Script server(kTwoMessages);
    office.Collect(server, "ISP", false, "nobody@office.example");
    auto events = office.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].detail, "本地没有名为:nobody@office.example 的邮箱");
    EXPECT_FALSE(events[0].success);
    auto log = server.Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "QUIT"), 0);
    EXPECT_EQ(server.MessageCount(), 2);
}

TEST(CollectionWorker, UnwritableUidlFileEndsWithAnEventAfterStoring) {
    Office office;
    Pop3Script server(kTwoMessages);
    // Making DataDir/ISP a directory with something in it means the UIDL file cannot be written as
    // a file there.
    std::filesystem::create_directories(office.install.DataDir() / "ISP" / "blocked");
    office.Collect(server, "ISP", true);
    // The first message's UIDL cannot be recorded: the run ends before the next one.
    EXPECT_EQ(office.StoredSubjects().size(), 1u);
    auto events = office.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_FALSE(events[1].success);
    // The failure event carries the sender and subject of the message stored last, the one whose
    // UIDL could not be recorded.
    EXPECT_EQ(events[1].sender, "ann@isp.example");  // the last message stored
    EXPECT_EQ(events[1].subject, "café");
}

// A failed run in keep mode keeps, in order, the UIDL of every message it stored: the
// next run fetches only the rest.
TEST(CollectionWorker, FailedKeepRunRecordsTheUidlOfEachStoredMessage) {
    Office office;
    const std::string messages = R"("messages": [{"uidl": "u1", "lines": ["Subject: 1", "", "a"]},
        {"uidl": "u2", "lines": ["Subject: 2", "", "b"]}, {"uidl": "u3", "lines": ["Subject: 3", "", "c"]}])";
    auto uidlFile = office.install.DataDir() / "ISP";
    std::filesystem::create_directories(office.install.DataDir());
    // The failed run appends CRLF to the unterminated "old" before adding u1 and u2. After the
    // later successful run, the file holds only the UIDLs the server lists, and "old" is gone.
    std::ofstream(uidlFile) << "old";  // no line end on its last line
    {
        // Closing at LIST 3 comes after u1 and u2 have been stored and recorded.
        Pop3Script breaking("{" + messages + R"(, "close_on": "LIST 3"})");
        office.Collect(breaking, "ISP", true);
    }
    EXPECT_EQ(test::ReadFile(uidlFile), "old\r\nu1\r\nu2\r\n");
    EXPECT_EQ(office.StoredSubjects().size(), 2u);

    Pop3Script server("{" + messages + "}");
    office.Collect(server, "ISP", true);
    EXPECT_EQ(office.StoredSubjects().size(), 3u);
    auto log = server.Log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "RETR 3"), 1);
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("RETR"); }), 1);
    EXPECT_EQ(test::ReadFile(uidlFile), "u1\r\nu2\r\nu3\r\n");
}

// Messages the local mailbox (2 MB) or SmtpMailLimit cannot take stay at the ISP with a
// failure event; the others are collected. A large message is written to its file as it
// arrives, and stored as that file.
TEST(CollectionWorker, OversizeMessagesStayAtTheIspAndLargeOnesAreStoredFromTheirFile) {
    Office office;
    office.store.Db().ExecScript("UPDATE aLocalBox SET tSize = 2 WHERE MailBox = 'box@office.example'");
    // 2,999,916 bytes: more than the mailbox holds, less than SmtpMailLimit; 1,499,917 bytes.
    const std::string line = std::string(98, 'q');
    // Big: "Subject: big" plus CRLF (14) and a blank CRLF (2) give 16, plus 29999 lines of 98
    // bytes and CRLF (100 each) gives 2,999,916. Fits: 15 + 2 = 17, plus 14999 times 100, gives
    // 1,499,917.
    const std::string big = R"({"uidl": "big", "lines": ["Subject: big", ""], "repeat": [")" + line + R"(", 29999]})";
    const std::string fits = R"({"uidl": "fits", "lines": ["Subject: fits", ""], "repeat": [")" + line + R"(", 14999]})";
    Pop3Script server(R"({"messages": [)" + big + ", " + fits + "]}");
    office.Collect(server, "ISP", false);

    ASSERT_EQ(office.StoredSubjects(), std::vector<std::string>{"fits | box@office.example | "});
    auto& q = office.store.Db().Prepare("SELECT tMsgID, tSize FROM aLocalMsg");
    q.Bind({});
    ASSERT_TRUE(q.Step());
    auto file = office.install.DataDir() / q.Text(0);
    EXPECT_EQ(q.Int(1), 1499917);
    q.Reset();
    EXPECT_EQ(std::filesystem::file_size(file), 1499917u);
    // The first 117 bytes are 17 of header and blank line plus one 100-byte body line.
    EXPECT_EQ(test::ReadFile(file).substr(0, 117), "Subject: fits\r\n\r\n" + line + "\r\n");

    auto events = office.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_FALSE(events[0].success);
    EXPECT_EQ(events[0].detail,
              "The message (2999916 bytes) does not fit in the mailbox box@office.example; it stays at the ISP");
    EXPECT_TRUE(events[1].success);
    EXPECT_EQ(server.MessageCount(), 1);  // the big one, still at the ISP
    // No temporary message file is left in DataDir after the run.
    for (const auto& entry : std::filesystem::directory_iterator(office.install.DataDir()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(kTempMsgPrefix)) << entry.path();

    // SmtpMailLimit below the message's size: it stays too.
    office.store.SetPara("SmtpMailLimit", "1000000");
    office.store.Db().ExecScript("UPDATE aLocalBox SET tSize = 100 WHERE MailBox = 'box@office.example'");
    office.Collect(server, "ISP", false);
    events = office.Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2].detail,
              "The message (2999916 bytes) is larger than 1000000 bytes, the largest one taken; it stays at the "
              "server");
    EXPECT_EQ(server.MessageCount(), 1);
    EXPECT_EQ(office.StoredSubjects().size(), 1u);
}

// A mailbox set to STLS in System.snm, with the test CA trusted there.
TEST(CollectionWorker, MailboxSetToStlsCollectsOverTls) {
    // System.snm supplies the test CA and sets the caption "ISP" to STLS. The log must show TLS
    // before USER, and USER must be present.
    test::TestCertificates certs{{"127.0.0.1"}};
    Office office;
    std::ofstream(office.install.Root() / "System.snm")
        << "[Collect]\nCaFile=" << certs.CaFile() << "\n[Collect TLS]\nISP=STLS\n";
    Pop3Script server(R"({"stls": true, "tls": {"cert": ")" + certs.ServerCert() + R"(", "key": ")" +
                      certs.ServerKey() + R"("}, "messages": [{"uidl": "u1", "lines": ["Subject: s", "", "x"]}]})");
    office.Collect(server, "ISP", false);
    EXPECT_EQ(office.StoredSubjects().size(), 1u);
    auto log = server.Log();
    auto tls = std::find(log.begin(), log.end(), "TLS");
    auto user = std::find(log.begin(), log.end(), "USER user");
    EXPECT_LT(tls, user);
    EXPECT_NE(user, log.end());
}

// The hold file never appears, so the server never moves on. Destroying the worker after 200 ms
// must still end its run: the callback has run, it takes under 5 seconds, and one event "The
// collection was stopped" is written.
TEST(CollectionWorker, StoppingAWorkerEndsItsRunAtOnce) {
    Office office;
    Pop3Script server(R"({"hold_file": "/nonexistent/never"})");
    TvkThrPopMail::Job job{"ISP", "127.0.0.1:" + std::to_string(server.Port()), "u", "p", "box@office.example", false};
    bool ended = false;
    auto start = std::chrono::steady_clock::now();
    {
        TvkThrPopMail worker(office.install.Root(), job, [&ended] { ended = true; });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(ended);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    auto events = office.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].detail, "The collection was stopped");
}

}  // namespace
}  // namespace orvex
