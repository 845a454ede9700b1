/*
 * Drives TvkMailServer's routing of received and collected mail against a single fixture domain,
 * then checks the rows written to aLocalMsg and aOutMsg and the files written to the data
 * directory. DeliverReceived expands groups, lower-cases local addresses, adds watch copies under
 * the backup rules and queues outside recipients. QuarantineReceived queues every recipient as
 * held, and StoreCollectedMail files fetched mail for one address. Each case empties the message
 * tables first. The fixture's Watch, Column and FileOf helpers set the watch list and read rows
 * and message files back.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "store/mail_server.h"
#include "tests/support/temp_install.h"

namespace orvex {
namespace {

using Strings = std::vector<std::string>;

// One domain; ann and cat may be backed up, bob is marked "Don't Backup"; the group
// sales holds all three.
class Routing : public ::testing::Test {
protected:
    // Only bob has Forward set to 1, which the cases treat as the Don't Backup mark. The group
    // body separates members by CRLF and contains one empty line between bob and cat, which
    // expansion must skip rather than treat as a member.
    void SetUp() override {
        store.Db().ExecScript(
            "INSERT INTO aDomain (tDomain) VALUES ('office.example');"
            "INSERT INTO aLocalBox (MailBox, tSize, SendOut, Forward) VALUES"
            " ('ann@office.example', 5, 1, 0), ('bob@office.example', 5, 1, 1), ('cat@office.example', 5, 1, 0);"
            "INSERT INTO aMailGroup (tMailGroup, tMail) VALUES ('sales@office.example',"
            " 'ann@office.example' || char(13,10) || 'bob@office.example' || char(13,10, 13,10) ||"
            " 'cat@office.example');");
    }

    // Replaces the whole watch list, so each case starts from exactly the addresses it names; an
    // empty list leaves no one to copy to.
    void Watch(const Strings& addresses) {
        store.Db().ExecScript("DELETE FROM aWatch");
        for (const auto& a : addresses)
            store.Db().Prepare("INSERT INTO aWatch (tMail) VALUES (?1)").Bind({std::string_view(a)}).Run();
    }

    // Collects the first column of every row in step order. Reset afterwards leaves the statement
    // ready to run again.
    Strings Column(const char* sql) {
        auto& q = store.Db().Prepare(sql);
        q.Bind({});
        Strings values;
        while (q.Step()) values.push_back(q.Text(0));
        q.Reset();
        return values;
    }
    // Takes a copy so the caller's vector stays in its original order; the tables give no
    // guaranteed row order, so comparisons use this.
    Strings Sorted(Strings v) {
        std::sort(v.begin(), v.end());
        return v;
    }

    // Message files sit in the data directory under their message id.
    std::string FileOf(const std::string& id) { return test::ReadFile(install.DataDir() / id); }

    test::TempInstall install;
    TvkMailServer store{install.Root()};
};

// CRLF message whose From line names ann; the routing tests compare stored files against it.
const std::string kMail = "From: Ann <ann@office.example>\r\nSubject: Plans\r\n\r\nHello\r\n";

// Each case sets the watch list and ExternalBackOnly, delivers kMail and compares sorted
// recipients per table. An outside sender gets watch copies even to bob. A local sender or local
// recipient marked Don't Backup suppresses them. With ExternalBackOnly exactly "Y", mail that
// stays local gets none, while mail crossing the boundary still does. A blank recipient is
// dropped, and an empty sender is accepted.
TEST_F(Routing, CopiesPerRecipientWatchAndBackupDecision) {
    struct Case {
        const char* what;
        Strings watch;
        const char* externalBackOnly;
        std::string sender;
        Strings rcpts, local, out;
    } cases[] = {
        {"two local and one outside", {}, "N", "x@far.example",
         {"ann@office.example", "CAT@office.example", "r@far.example"},
         {"ann@office.example", "cat@office.example"}, {"r@far.example"}},
        {"a group of three", {}, "N", "x@far.example", {"sales@office.example"},
         {"ann@office.example", "bob@office.example", "cat@office.example"}, {}},
        {"outside sender: watch copies", {"boss@office.example", "audit@office.example"}, "N", "x@far.example",
         {"ann@office.example"}, {"ann@office.example", "audit@office.example", "boss@office.example"}, {}},
        {"outside sender to a Don't Backup mailbox: still copied", {"boss@office.example"}, "N", "x@far.example",
         {"bob@office.example"}, {"bob@office.example", "boss@office.example"}, {}},
        {"local sender marked Don't Backup", {"boss@office.example"}, "N", "bob@office.example",
         {"ann@office.example", "r@far.example"}, {"ann@office.example"}, {"r@far.example"}},
        {"local recipient marked Don't Backup", {"boss@office.example"}, "N", "ann@office.example",
         {"cat@office.example", "bob@office.example"}, {"bob@office.example", "cat@office.example"}, {}},
        {"ExternalBackOnly: local to local", {"boss@office.example"}, "Y", "ann@office.example",
         {"cat@office.example"}, {"cat@office.example"}, {}},
        {"ExternalBackOnly: local to outside", {"boss@office.example"}, "Y", "ann@office.example",
         {"r@far.example"}, {"boss@office.example"}, {"r@far.example"}},
        {"ExternalBackOnly: outside to local", {"boss@office.example"}, "Y", "x@far.example",
         {"cat@office.example"}, {"boss@office.example", "cat@office.example"}, {}},
        {"ExternalBackOnly is on only for exactly Y", {"boss@office.example"}, "y", "ann@office.example",
         {"cat@office.example"}, {"boss@office.example", "cat@office.example"}, {}},
        {"blank recipient goes nowhere", {}, "N", "x@far.example", {"  "}, {}, {}},
        {"null sender of a report", {}, "N", "", {"r@far.example"}, {}, {"r@far.example"}},
    };
    for (const auto& c : cases) {
        store.Db().ExecScript("DELETE FROM aLocalMsg; DELETE FROM aOutMsg;");
        Watch(c.watch);
        store.SetPara("ExternalBackOnly", c.externalBackOnly);
        // The stamp is written as the first line of each stored file, with CRLF added, ahead of
        // the message text.
        store.DeliverReceived(kMail, c.rcpts, "Received: from 127.0.0.1 by Orvex4604; now", c.sender);
        EXPECT_EQ(Sorted(Column("SELECT tRcpt FROM aLocalMsg")), c.local) << c.what;
        EXPECT_EQ(Sorted(Column("SELECT tRcpt FROM aOutMsg")), c.out) << c.what;
        // Every stored copy, local or queued, must be the whole message with the stamp prepended,
        // with no copy trimmed or rewritten.
        for (const auto& id : Column("SELECT tMsgID FROM aLocalMsg UNION ALL SELECT tMsgID FROM aOutMsg"))
            EXPECT_EQ(FileOf(id), "Received: from 127.0.0.1 by Orvex4604; now\r\n" + kMail) << c.what;
    }
}

// Data with a bare LF and a bare CR is stored with CRLF line ends and a final CRLF added, while
// tSize records the length as received. The encoded-word Subject is stored decoded, not in its
// =?...?= form. tState and tDelete start at 0, and tSender is the session's sender.
TEST_F(Routing, TextSizeAndSubjectOfReceivedData) {
    const std::string data = "Subject: =?ISO-8859-1?Q?R=E9union?=\nTo: ann@office.example\n\nline\rlast";
    store.DeliverReceived(data, {"ann@office.example"}, "Received: stamp", "x@far.example");
    auto& q = store.Db().Prepare("SELECT tMsgID, tSubject, tSize, tSender, tState, tDelete FROM aLocalMsg");
    q.Bind({});
    ASSERT_TRUE(q.Step());
    EXPECT_EQ(FileOf(q.Text(0)), "Received: stamp\r\nSubject: =?ISO-8859-1?Q?R=E9union?=\r\n"
                                 "To: ann@office.example\r\n\r\nline\r\nlast\r\n");
    EXPECT_EQ(q.Text(1), "R\xC3\xA9union");
    EXPECT_EQ(q.Int(2), static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(q.Text(3), "x@far.example");
    EXPECT_EQ(q.Int(4), 0);
    EXPECT_EQ(q.Int(5), 0);
    q.Reset();

    struct Case {
        std::string data, subject;
    } subjects[] = {{"To: a\r\n\r\nno subject\r\n", ""}, {"garbage line\r\n\r\n", "Subject"}};
    for (const auto& c : subjects) {
        store.Db().ExecScript("DELETE FROM aLocalMsg");
        store.DeliverReceived(c.data, {"cat@office.example"}, "", "x@far.example");
        EXPECT_EQ(Column("SELECT tSubject FROM aLocalMsg"), Strings{c.subject});
        // An empty stamp adds no line, and data already in CRLF form is stored unchanged.
        EXPECT_EQ(FileOf(Column("SELECT tMsgID FROM aLocalMsg")[0]), c.data) << "no stamp line";
    }
}

// ann's own outside mailbox uses its SMTP server; sales is linked through the group, with tUseSmtp
// 0. A local sender's queued copy takes the linked outside address as sender, and takes the host
// only when tUseSmtp is set. In the first 25 lines, the first line containing "From:" is replaced
// by a From line with that address. The match is case-sensitive, so "Reply-From: z" counts and
// "FROM: c" does not. The mailbox copy keeps the original data and session sender.
TEST_F(Routing, OutsideSenderAndHostForQueuedCopies) {
    store.Db().ExecScript(
        "INSERT INTO aInetBox (tCaption, tInetMail, tLocalBox, tSmtp, tUseSmtp) VALUES"
        " ('ann', 'ann@isp.example', 'ann@office.example', 'smtp.isp.example', 1),"
        " ('sales', 'sales@isp.example', 'sales@office.example', 'smtp2.isp.example', 0);");
    std::string late;
    for (int i = 0; i < 25; ++i) late += "X-Line-" + std::to_string(i) + ": x\r\n";
    struct Case {
        const char* what;
        std::string sender, data, outSender, outHost, outFile;
    } cases[] = {
        {"own outside mailbox with its SMTP server", "ann@office.example", kMail, "ann@isp.example",
         "smtp.isp.example", "From: <ann@isp.example>\r\nSubject: Plans\r\n\r\nHello\r\n"},
        {"through the group, no SMTP server", "cat@office.example", "Subject: s\r\nReply-From: z\r\nFrom: c\r\n\r\n",
         "sales@isp.example", "", "Subject: s\r\nFrom: <sales@isp.example>\r\nFrom: c\r\n\r\n"},
        {"From: beyond the first 25 lines stays", "cat@office.example", late + "From: c\r\n\r\n",
         "sales@isp.example", "", late + "From: c\r\n\r\n"},
        {"case-sensitive search", "cat@office.example", "FROM: c\r\nfrom: d\r\n\r\n", "sales@isp.example", "",
         "FROM: c\r\nfrom: d\r\n\r\n"},
        {"outside sender: nothing changes", "x@far.example", kMail, "x@far.example", "", kMail},
        {"null sender matches no blank member line", "", kMail, "", "", kMail},
    };
    for (const auto& c : cases) {
        store.Db().ExecScript("DELETE FROM aLocalMsg; DELETE FROM aOutMsg;");
        // Each delivery has one outside and one local recipient, giving one queued row and one
        // mailbox row to inspect.
        store.DeliverReceived(c.data, {"r@far.example", "bob@office.example"}, "", c.sender);
        auto& q = store.Db().Prepare("SELECT tMsgID, tSender, tSmtp, tRcpt FROM aOutMsg");
        q.Bind({});
        ASSERT_TRUE(q.Step()) << c.what;
        EXPECT_EQ(FileOf(q.Text(0)), c.outFile) << c.what;
        EXPECT_EQ(q.Text(1), c.outSender) << c.what;
        EXPECT_EQ(q.Text(2), c.outHost) << c.what;
        EXPECT_EQ(q.Text(3), "r@far.example") << c.what;
        q.Reset();
        // The mailbox copy keeps its From line and the session's sender.
        auto& local = store.Db().Prepare("SELECT tMsgID, tSender FROM aLocalMsg");
        local.Bind({});
        ASSERT_TRUE(local.Step());
        EXPECT_EQ(FileOf(local.Text(0)), c.data) << c.what;
        EXPECT_EQ(local.Text(1), c.sender) << c.what;
        local.Reset();
    }
}

// A quarantined message is held in the queue for every recipient, local ones and groups
// too: no mailbox, group or watch copy, and no delivery worker is woken for it.
TEST_F(Routing, QuarantineHoldsOneQueueRowPerRecipientAndWakesNoWorker) {
    Watch({"cat@office.example"});
    int woken = 0;
    // OnOutMsg fires when a delivery queues outbound mail. Counting calls shows that quarantine
    // fires none, while the normal delivery to an outside address afterwards fires exactly one.
    store.OnOutMsg = [&woken] { ++woken; };
    store.QuarantineReceived(kMail, {"ann@office.example", "sales@office.example", "r@far.example", " "}, "",
                             "x@far.example");
    EXPECT_EQ(Column("SELECT tMsgID FROM aLocalMsg"), Strings{});
    // Each row keeps the recipient as given, with the group unexpanded and tSending 2. The blank
    // recipient gets no row, and the watched cat gets no copy.
    EXPECT_EQ(Sorted(Column("SELECT tRcpt || ' ' || tSending FROM aOutMsg")),
              (Strings{"ann@office.example 2", "r@far.example 2", "sales@office.example 2"}));
    EXPECT_EQ(woken, 0);
    store.DeliverReceived(kMail, {"r@far.example"}, "", "x@far.example");
    EXPECT_EQ(woken, 1);
}

// A store failure part way through a message for several recipients stores no copy at
// all, so the sender's retry (after its 451) gives every recipient exactly one.
TEST_F(Routing, FailurePartWayStoresNothingAndTheRetryStoresEachCopyOnce) {
    // A trigger that raises ABORT on one chosen insert fails part of the delivery. DeliverReceived
    // must throw StoreError and leave neither rows nor files. After the trigger is dropped, the
    // retry stores each copy once. In the second case ann is stored twice, once directly and once
    // through sales, so a direct recipient and the same group member are not merged.
    Watch({"boss@office.example"});
    struct Case {
        const char* what;
        const char* refusal;
        Strings rcpts;
        Strings stored;  // sorted: what one delivery stores
    } cases[] = {
        {"a mailbox's row",
         "BEFORE INSERT ON aLocalMsg WHEN NEW.tRcpt = 'cat@office.example'",
         {"ann@office.example", "cat@office.example", "bob@office.example"},
         {"ann@office.example", "bob@office.example", "boss@office.example", "cat@office.example"}},
        {"a group member's row",
         "BEFORE INSERT ON aLocalMsg WHEN NEW.tRcpt = 'cat@office.example'",
         {"ann@office.example", "sales@office.example"},
         {"ann@office.example", "ann@office.example", "bob@office.example", "boss@office.example",
          "cat@office.example"}},
        {"the outbound row after the local ones",
         "BEFORE INSERT ON aOutMsg",
         {"ann@office.example", "bob@office.example", "far@far.example"},
         {"ann@office.example", "bob@office.example", "boss@office.example", "far@far.example"}},
    };
    for (const auto& c : cases) {
        // The trigger is created anew for each case and dropped after the failing delivery, so the
        // retry runs without it.
        store.Db().ExecScript("DELETE FROM aLocalMsg; DELETE FROM aOutMsg; CREATE TRIGGER refuse " +
                              std::string(c.refusal) + " BEGIN SELECT RAISE(ABORT, 'disk full'); END");
        // Files left by the previous case are removed, so the counts below see only this
        // delivery's files.
        for (const auto& entry : std::filesystem::directory_iterator(install.DataDir()))
            std::filesystem::remove(entry.path());
        EXPECT_THROW(store.DeliverReceived(kMail, c.rcpts, "", "x@far.example"), StoreError) << c.what;
        EXPECT_EQ(Column("SELECT tRcpt FROM aLocalMsg UNION ALL SELECT tRcpt FROM aOutMsg"), Strings{}) << c.what;
        // No file may remain from copies written before the failing insert.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(install.DataDir()), {}), 0) << c.what;

        store.Db().ExecScript("DROP TRIGGER refuse");
        store.DeliverReceived(kMail, c.rcpts, "", "x@far.example");
        Strings stored = Column("SELECT tRcpt FROM aLocalMsg UNION ALL SELECT tRcpt FROM aOutMsg");
        EXPECT_EQ(Sorted(stored), c.stored) << c.what;
        // One file per stored row: four files in the first and third cases, five in the second.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(install.DataDir()), {}),
                  static_cast<std::ptrdiff_t>(stored.size()))
            << c.what;
    }
}

// StoreCollectedMail returns an empty string on success. Otherwise it returns an error text, which
// is also passed to OnMailInfo with kind 11. A mailbox or group address gets its copies plus the
// watch copy. An outside address gets only the watch copy. An unknown address in a local domain
// gets nothing and the error.
TEST_F(Routing, StoreCollectedMail) {
    Watch({"boss@office.example"});
    std::vector<std::pair<std::string, int>> infos;
    store.OnMailInfo = [&](const std::string& text, int kind) { infos.emplace_back(text, kind); };
    struct Case {
        const char* what;
        std::string rcpt;
        Strings local;
        std::string error;
    } cases[] = {
        {"mailbox", "ANN@office.example", {"ann@office.example", "boss@office.example"}, ""},
        {"group", "sales@office.example",
         {"ann@office.example", "bob@office.example", "boss@office.example", "cat@office.example"}, ""},
        {"outside address: only the watch copy", "r@far.example", {"boss@office.example"}, ""},
        {"unknown local address", "zed@office.example", {},
         "本地没有名为:zed@office.example 的邮箱"},
    };
    const std::string text = "Subject: fetched\nFrom: isp\n\nbody";
    for (const auto& c : cases) {
        store.Db().ExecScript("DELETE FROM aLocalMsg");
        infos.clear();
        // The uppercase ANN in the first case must still match ann's mailbox and be stored
        // lower-case.
        EXPECT_EQ(store.StoreCollectedMail(text, "fetched", c.rcpt, "isp@isp.example"), c.error) << c.what;
        EXPECT_EQ(Sorted(Column("SELECT tRcpt FROM aLocalMsg")), c.local) << c.what;
        if (c.error.empty()) {
            EXPECT_TRUE(infos.empty()) << c.what;
        } else {
            ASSERT_EQ(infos.size(), 1u) << c.what;
            EXPECT_EQ(infos[0], std::make_pair(c.error, 11)) << c.what;
        }
    }
    store.StoreCollectedMail(text, "fetched", "cat@office.example", "isp@isp.example");
    auto& q = store.Db().Prepare("SELECT tSize, tSubject, tMsgID FROM aLocalMsg LIMIT 1");
    q.Bind({});
    ASSERT_TRUE(q.Step());
    // tSize is the fetched length, 32 bytes, while the file holds 37 bytes once line ends become
    // CRLF and a final CRLF is added.
    EXPECT_EQ(q.Int(0), static_cast<std::int64_t>(text.size()));
    EXPECT_EQ(q.Text(1), "fetched");
    EXPECT_EQ(FileOf(q.Text(2)), "Subject: fetched\r\nFrom: isp\r\n\r\nbody\r\n");
    q.Reset();

    // A store failure is reported, never thrown.
    store.OnMailInfo = nullptr;
    // With the hook cleared, an insert that always aborts must come back as a returned error
    // containing the trigger's message, not as an exception.
    store.Db().ExecScript("CREATE TRIGGER refuse BEFORE INSERT ON aLocalMsg BEGIN SELECT RAISE(ABORT, 'full'); END");
    std::string error;
    EXPECT_NO_THROW(error = store.StoreCollectedMail(text, "s", "ann@office.example", "isp@isp.example"));
    EXPECT_NE(error.find("full"), std::string::npos);
}

}  // namespace
}  // namespace orvex
