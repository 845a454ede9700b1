// Whole POP3 dialogues against a real Mail.dat and message directory, checked on the wire.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pop3/message_lines.h"
#include "pop3/session.h"
#include "store/cipher.h"
#include "store/mail_server.h"
#include "tests/support/temp_install.h"

namespace orvex::pop3 {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBox = "joe@office.example";
constexpr const char* kPassword = "secret";

// The three messages of joe's mailbox, as stored.
const std::vector<std::string> kTexts = {
    "Subject: one\r\n\r\nfirst body\r\n",
    "Subject: two\r\n\r\n..leading dots\r\n.\r\nend\r\n",
    "Subject: three\r\n\r\nthird\r\n",
};

struct Step {
    std::string line;
    std::string wire;  // the exact bytes of the reply; "" for no reply at all
};

class Pop3SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        AddMailbox(kBox, kPassword, false);
        AddMailbox("locked@office.example", kPassword, true);
        for (const auto& text : kTexts) ids_.push_back(Store(kBox, text, static_cast<std::int64_t>(text.size())));
        // Neither a row in another state nor another mailbox's row is part of joe's list.
        store_.StoreLocalMsg("Subject: hidden\r\n\r\nx\r\n", "hidden", 1, 5, "2026-01-01 00:00:00", kBox, "a@b");
        Store("ann@office.example", "Subject: ann\r\n\r\nx\r\n", 7);
    }

    void AddMailbox(const char* box, const char* password, bool locked) {
        store_.Db()
            .Prepare("INSERT INTO aLocalBox (MailBox, tPassword, tSize, tLocked) VALUES (?1, ?2, 2, ?3)")
            .Bind({box, EncryptText(password, kMailboxKey), std::int64_t{locked}})
            .Run();
    }

    std::string Store(const char* box, const std::string& text, std::int64_t size) {
        return store_.StoreLocalMsg(text, "s", 0, size, "2026-01-01 00:00:00", box, "sender@outside.example");
    }

    // Runs the steps in order and checks every reply byte for byte.
    static void Run(Session& session, const std::vector<Step>& steps) {
        for (const auto& step : steps) {
            auto reply = session.Handle(step.line);
            EXPECT_EQ(reply ? reply->Wire() : std::string(), step.wire) << "after: " << step.line;
        }
    }

    Session LoggedIn() {
        Session session(install_.Root());
        Run(session, {{std::string("USER ") + kBox, "+OK Password required\r\n"},
                      {std::string("PASS ") + kPassword, "+OK Login OK\r\n"}});
        return session;
    }

    std::int64_t Rows(const char* box) {
        auto& q = store_.Db().Prepare("SELECT COUNT(*) FROM aLocalMsg WHERE tRcpt = ?1");
        q.Bind({box});
        q.Step();
        auto n = q.Int(0);
        q.Reset();
        return n;
    }

    test::TempInstall install_;
    TvkMailServer store_{install_.Root()};
    std::vector<std::string> ids_;
};

std::string Size(std::size_t i) { return std::to_string(kTexts[i].size()); }

TEST_F(Pop3SessionTest, CommandTableAfterLogin) {
    Session session = LoggedIn();
    std::string total = std::to_string(kTexts[0].size() + kTexts[1].size() + kTexts[2].size());
    std::string fullList = "+OK 3 Messages (" + total + " octets)\r\n1 " + Size(0) + "\r\n2 " + Size(1) + "\r\n3 " +
                           Size(2) + "\r\n.\r\n";
    std::string fullUidl = "+OK\r\n1 " + ids_[0] + "\r\n2 " + ids_[1] + "\r\n3 " + ids_[2] + "\r\n.\r\n";
    Run(session, {
        {"STAT", "+OK 3 " + total + "\r\n"},
        {"stat", "+OK 3 " + total + "\r\n"},
        {"", ""},
        {"NOOP", "+OK NOOP\r\n"},
        // LIST: number or none; a word, 0 or a negative number counts as none.
        {"LIST", fullList},
        {"LIST 0", fullList},
        {"LIST x", fullList},
        {"LIST -2", fullList},
        {"LIST 2", "+OK 2 " + Size(1) + "\r\n"},
        {"LIST 4", "-ERR No Such Message\r\n"},
        {"LIST 5", "-ERR No Such Message\r\n"},
        // UIDL: the same forms.
        {"UIDL", fullUidl},
        {"UIDL 0", fullUidl},
        {"UIDL 3", "+OK 3 " + ids_[2] + "\r\n"},
        {"UIDL 4", "-ERR Return Command Has Invalid Msg Num\r\n"},
        // RETR: the stored size, the lines dot-stuffed.
        {"RETR 2", "+OK " + Size(1) + " octets\r\nSubject: two\r\n\r\n...leading dots\r\n..\r\nend\r\n.\r\n"},
        {"RETR", "-ERR Return Command Has Invalid Msg Num\r\n"},
        {"RETR x", "-ERR Return Command Has Invalid Msg Num\r\n"},
        {"RETR 0", "-ERR Return Command Has Invalid Msg Num\r\n"},
        {"RETR 4", "-ERR Return Command Has Invalid Msg Num\r\n"},
        // TOP: both arguments must be numbers; the second is not used.
        {"TOP 1 0", "+OK \r\nSubject: one\r\n\r\nfirst body\r\n\r\n.\r\n"},
        {"TOP 1 99", "+OK \r\nSubject: one\r\n\r\nfirst body\r\n\r\n.\r\n"},
        {"TOP 1 x", "-ERR Invalid Syntax\r\n"},
        {"TOP 1", "-ERR Invalid Syntax\r\n"},
        {"TOP x 1", "-ERR Invalid Syntax\r\n"},
        {"TOP 4 1", "-ERR Number of lines corrupted\r\n"},
        // DELE: a number is required, then a message of the list.
        {"DELE", "-ERR Invalid Message Number\r\n"},
        {"DELE x", "-ERR Invalid Message Number\r\n"},
        {"DELE 0", "-ERR Delete command has invalid Msg number\r\n"},
        {"DELE 4", "-ERR Delete command has invalid Msg number\r\n"},
        {"DELE 2", "+OK Msg 2 was deleted\r\n"},
        // A marked message keeps its number and can still be read.
        {"LIST 2", "+OK 2 " + Size(1) + "\r\n"},
        {"STAT", "+OK 3 " + total + "\r\n"},
        {"RSET", "+OK Rset successfully\r\n"},
        // After login the login commands are out of state; APOP is not offered.
        {"USER ann@office.example", "-ERR Wrong State\r\n"},
        {"PASS secret", "-ERR Wrong State\r\n"},
        {"APOP joe@office.example 0123456789abcdef", "-ERR Wrong State\r\n"},
        // CAPA is answered always; STLS is offered only with a certificate.
        {"CAPA", "+OK Capability list follows\r\nTOP\r\nUIDL\r\nUSER\r\n.\r\n"},
        {"STLS", "-ERR Wrong State\r\n"},
        {"XYZZY 1 2", "-ERR Sorry, Unknown Command\r\n"},
    });
    EXPECT_EQ(session.userName(), kBox);
    auto quit = session.Handle("QUIT");
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->Wire(), "+OK Pop server signing off\r\n");
    EXPECT_EQ(quit->after, Reply::After::kClose);
    EXPECT_EQ(Rows(kBox), 4);  // RSET cleared the mark: nothing was purged
}

TEST_F(Pop3SessionTest, BeforeLogin) {
    Session session(install_.Root());
    Run(session, {
        {"STAT", "-ERR Please login first\r\n"},
        {"LIST", "-ERR Please login first\r\n"},
        {"UIDL 1", "-ERR Please login first\r\n"},
        {"RETR 1", "-ERR Please login first\r\n"},
        {"TOP 1 1", "-ERR Please login first\r\n"},
        {"DELE 1", "-ERR Please login first\r\n"},
        {"RSET", "-ERR Please login first\r\n"},
        {"NOOP", "+OK NOOP\r\n"},
        {"APOP joe@office.example 0123456789abcdef", "-ERR Command Not Handled: APOP\r\n"},
        {"HELO", "-ERR Sorry, Unknown Command\r\n"},
        {"STLS", "-ERR Sorry, Unknown Command\r\n"},
    });
    auto quit = session.Handle("quit");
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->Wire(), "+OK Closing communication channel\r\n");
    EXPECT_EQ(quit->after, Reply::After::kClose);
}

TEST_F(Pop3SessionTest, StlsWithACertificateAndLoginOnlyOverTls) {
    // A client that is not on this machine, with the switch that wants TLS for a login.
    Session session(install_.Root(), {.offered = true, .loginNeedsTls = true, .loopbackPeer = false});
    Run(session, {
        {"CAPA", "+OK Capability list follows\r\nTOP\r\nUIDL\r\nSTLS\r\n.\r\n"},
        {std::string("USER ") + kBox, "-ERR Please use STLS before logging in\r\n"},
        {std::string("PASS ") + kPassword, "-ERR Please use STLS before logging in\r\n"},
    });
    EXPECT_FALSE(session.ChecksPassword("PASS x"));  // refused before any check
    auto stls = session.Handle("STLS");
    ASSERT_TRUE(stls);
    EXPECT_EQ(stls->Wire(), "+OK Begin TLS negotiation\r\n");
    EXPECT_EQ(stls->after, Reply::After::kStartTls);
    session.TlsStarted();
    Run(session, {
        {"CAPA", "+OK Capability list follows\r\nTOP\r\nUIDL\r\nUSER\r\n.\r\n"},
        {"STLS", "-ERR Command not permitted when TLS active\r\n"},
        {std::string("USER ") + kBox, "+OK Password required\r\n"},
    });
    EXPECT_TRUE(session.ChecksPassword("pass x"));
    auto wrong = session.Handle("PASS wrong");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->Wire(), "-ERR Login failed\r\n");
    EXPECT_TRUE(wrong->loginFailed);
    Run(session, {{std::string("PASS ") + kPassword, "+OK Login OK\r\n"}});
}

TEST_F(Pop3SessionTest, LoginCheck) {
    struct Case {
        std::string user, pass, reply;
        bool loggedIn;
    };
    const std::vector<Case> cases = {
        {kBox, kPassword, "+OK Login OK\r\n", true},
        {"JOE@Office.Example", kPassword, "+OK Login OK\r\n", true},  // addresses ignore case
        {kBox, "Secret", "-ERR Login failed\r\n", false},              // passwords do not
        {kBox, "", "-ERR Login failed\r\n", false},
        {"nobody@office.example", kPassword, "-ERR Login failed\r\n", false},
        {"locked@office.example", kPassword,
         "-ERR Mailbox(locked@office.example) has been locked\r\n", false},
        // A locked mailbox is named only to the one who knows its password.
        {"locked@office.example", "wrong", "-ERR Login failed\r\n", false},
    };
    for (const auto& c : cases) {
        Session session(install_.Root());
        Run(session, {{"USER " + c.user, "+OK Password required\r\n"}, {"PASS " + c.pass, c.reply}});
        EXPECT_EQ(session.state() == Session::State::kTransaction, c.loggedIn) << c.user << " / " << c.pass;
        if (!c.loggedIn) Run(session, {{"STAT", "-ERR Please login first\r\n"}});
    }
}

TEST_F(Pop3SessionTest, OnlyTheFirstWordAfterPassIsThePassword) {
    AddMailbox("blank@office.example", "two words", false);
    Session session(install_.Root());
    Run(session, {{"USER blank@office.example", "+OK Password required\r\n"},
                  {"PASS two words", "-ERR Login failed\r\n"},
                  {"PASS two", "-ERR Login failed\r\n"}});
    // A trailing blank only adds an empty argument; the password itself still counts.
    Session joe(install_.Root());
    Run(joe, {{std::string("USER ") + kBox, "+OK Password required\r\n"},
              {std::string("PASS ") + kPassword + " ", "+OK Login OK\r\n"}});
}

TEST_F(Pop3SessionTest, EmptyMailbox) {
    AddMailbox("empty@office.example", kPassword, false);
    Session session(install_.Root());
    Run(session, {{"USER empty@office.example", "+OK Password required\r\n"},
                  {"PASS secret", "+OK Login OK\r\n"},
                  {"STAT", "+OK 0 0\r\n"},
                  {"LIST", "+OK 0 Messages (0 octets)\r\n.\r\n"},
                  {"UIDL", "+OK\r\n.\r\n"},
                  {"LIST 1", "-ERR No Such Message\r\n"},
                  {"RETR 1", "-ERR Return Command Has Invalid Msg Num\r\n"}});
}

TEST_F(Pop3SessionTest, MarksAreSharedKeptAndPurgedByAnyQuit) {
    // A session marks message 2 and is dropped without QUIT.
    {
        Session dropped = LoggedIn();
        Run(dropped, {{"DELE 2", "+OK Msg 2 was deleted\r\n"}});
    }
    // The next session still lists and reads it; its QUIT deletes the row and the file.
    Session next = LoggedIn();
    Run(next, {{"LIST 2", "+OK 2 " + Size(1) + "\r\n"},
               {"UIDL 2", "+OK 2 " + ids_[1] + "\r\n"},
               {"DELE 1", "+OK Msg 1 was deleted\r\n"}});
    ASSERT_TRUE(fs::exists(install_.DataDir() / ids_[1]));
    Run(next, {{"QUIT", "+OK Pop server signing off\r\n"}});
    EXPECT_FALSE(fs::exists(install_.DataDir() / ids_[0]));
    EXPECT_FALSE(fs::exists(install_.DataDir() / ids_[1]));
    EXPECT_TRUE(fs::exists(install_.DataDir() / ids_[2]));
    EXPECT_EQ(Rows(kBox), 2);  // message three and the hidden row stay
    // The survivor is message 1 now, and the other mailbox lost nothing.
    Session after = LoggedIn();
    Run(after, {{"UIDL", "+OK\r\n1 " + ids_[2] + "\r\n.\r\n"}});
    EXPECT_EQ(Rows("ann@office.example"), 1);
}

TEST_F(Pop3SessionTest, RsetInOneSessionClearsTheMarksOfAnother) {
    Session first = LoggedIn();
    Session second = LoggedIn();
    Run(first, {{"DELE 1", "+OK Msg 1 was deleted\r\n"}, {"DELE 3", "+OK Msg 3 was deleted\r\n"}});
    Run(second, {{"RSET", "+OK Rset successfully\r\n"}});
    Run(first, {{"QUIT", "+OK Pop server signing off\r\n"}});
    EXPECT_EQ(Rows(kBox), 4);
}

TEST_F(Pop3SessionTest, AMessageKeepsItsNumberWhenAnotherSessionPurges) {
    // S1 numbers A B C; S2 deletes A and quits, which purges it.
    std::string d = Store(kBox, "Subject: four\r\n\r\nfourth\r\n", 21);
    Session s1 = LoggedIn();
    Session s2 = LoggedIn();
    Run(s2, {{"DELE 1", "+OK Msg 1 was deleted\r\n"}, {"QUIT", "+OK Pop server signing off\r\n"}});
    // Mail that arrives later is numbered after the last message.
    std::string late = Store(kBox, "Subject: late\r\n\r\nx\r\n", 21);
    std::string total = std::to_string(kTexts[1].size() + kTexts[2].size() + 21 + 21);
    Run(s1, {
        // A is gone under its number; B is still 2, and the counts leave A out.
        {"RETR 1", "-ERR Return Command Has Invalid Msg Num\r\n"},
        {"TOP 1 0", "-ERR Number of lines corrupted\r\n"},
        {"LIST 1", "-ERR No Such Message\r\n"},
        {"UIDL 1", "-ERR Return Command Has Invalid Msg Num\r\n"},
        {"DELE 1", "-ERR Delete command has invalid Msg number\r\n"},
        {"STAT", "+OK 4 " + total + "\r\n"},
        {"LIST", "+OK 4 Messages (" + total + " octets)\r\n2 " + Size(1) + "\r\n3 " + Size(2) +
                     "\r\n4 21\r\n5 21\r\n.\r\n"},
        {"UIDL", "+OK\r\n2 " + ids_[1] + "\r\n3 " + ids_[2] + "\r\n4 " + d + "\r\n5 " + late + "\r\n.\r\n"},
        {"RETR 2", "+OK " + Size(1) + " octets\r\nSubject: two\r\n\r\n...leading dots\r\n..\r\nend\r\n.\r\n"},
        // DELE 2 marks B, the message S1 numbered 2, and QUIT destroys B only.
        {"DELE 2", "+OK Msg 2 was deleted\r\n"},
        {"QUIT", "+OK Pop server signing off\r\n"},
    });
    for (const auto& [id, kept] : std::vector<std::pair<std::string, bool>>{
             {ids_[0], false}, {ids_[1], false}, {ids_[2], true}, {d, true}, {late, true}})
        EXPECT_EQ(fs::exists(install_.DataDir() / id), kept) << id;
    EXPECT_EQ(Rows(kBox), 4);  // C, D, the late one and the hidden row
}

TEST_F(Pop3SessionTest, QuitThatCannotPurgeSaysSoAndKeepsTheMarks) {
    Session session = LoggedIn();
    Run(session, {{"DELE 2", "+OK Msg 2 was deleted\r\n"}});
    // The engine refuses the deletion, as it does on a full disk.
    store_.Db().ExecScript(
        "CREATE TRIGGER full BEFORE DELETE ON aLocalMsg BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");
    auto quit = session.Handle("QUIT");
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->Wire(), "-ERR database or disk is full\r\n");
    EXPECT_EQ(quit->after, Reply::After::kContinue);
    EXPECT_TRUE(fs::exists(install_.DataDir() / ids_[1]));
    // Once the disk has room again, QUIT is tried again and purges the marked message.
    store_.Db().ExecScript("DROP TRIGGER full");
    Run(session, {{"LIST 2", "+OK 2 " + Size(1) + "\r\n"}, {"QUIT", "+OK Pop server signing off\r\n"}});
    EXPECT_FALSE(fs::exists(install_.DataDir() / ids_[1]));
    EXPECT_EQ(Rows(kBox), 3);
}

TEST_F(Pop3SessionTest, ALargeMessageIsSentInBoundedPieces) {
    // 3 MB of 100-octet lines, some starting with a period.
    std::string text;
    for (int i = 0; i < 30000; ++i) text += (i % 7 == 0 ? "." : "x") + std::string(97, 'a') + "\r\n";
    Store(kBox, text, static_cast<std::int64_t>(text.size()));
    Session session = LoggedIn();
    auto retr = session.Handle("RETR 4");
    ASSERT_TRUE(retr);
    std::string wire;
    for (std::string piece; !(piece = retr->NextPiece()).empty(); wire += piece)
        EXPECT_LE(piece.size(), 2 * MessageStream::kPieceSize);
    EXPECT_EQ(wire, "+OK " + std::to_string(text.size()) + " octets\r\n" + StuffedLines(text) + ".\r\n");
}

TEST_F(Pop3SessionTest, RetrSizeLineIsTheStoredSizeAndAMissingFileIsThePlaceholder) {
    Store(kBox, "Subject: four\r\n\r\nbody\r\n", 12345);
    Session session = LoggedIn();
    auto retr = session.Handle("RETR 4");
    ASSERT_TRUE(retr);
    EXPECT_EQ(retr->Wire(), "+OK 12345 octets\r\nSubject: four\r\n\r\nbody\r\n.\r\n");

    fs::remove(install_.DataDir() / ids_[0]);
    retr = session.Handle("RETR 1");
    ASSERT_TRUE(retr);
    std::string wire = retr->Wire();
    std::string head = "+OK " + Size(0) + " octets\r\nReceived: from 127.0.0.1 by Orvex2003; ";
    EXPECT_EQ(wire.substr(0, head.size()), head);
    // The placeholder's own final "." is a message line, so it is stuffed.
    const std::string tail = "\r\nabc\r\n..\r\n.\r\n";
    ASSERT_GT(wire.size(), tail.size());
    EXPECT_EQ(wire.substr(wire.size() - tail.size()), tail);
}

TEST_F(Pop3SessionTest, DatabaseErrors) {
    Session session = LoggedIn();
    Session fresh(install_.Root());
    fresh.Handle(std::string("USER ") + kBox);
    store_.Db().ExecScript("DROP TABLE aLocalMsg; DROP TABLE aLocalBox;");
    // DELE, QUIT and PASS answer with the engine's error, RSET with its own text ...
    auto dele = session.Handle("DELE 1");
    ASSERT_TRUE(dele);
    EXPECT_EQ(dele->status, "-ERR no such table: aLocalMsg");
    EXPECT_EQ(dele->after, Reply::After::kContinue);
    // QUIT too, and the session stays open so that it can be tried again.
    Run(session, {{"RSET", "-ERR Rset Failed\r\n"},
                  {"QUIT", "-ERR no such table: aLocalMsg\r\n"},
                  {"NOOP", "+OK NOOP\r\n"}});
    Run(fresh, {{std::string("PASS ") + kPassword, "-ERR no such table: aLocalBox\r\n"}});
    EXPECT_EQ(fresh.state(), Session::State::kAuthorization);
    // ... the others end the session without a reply, and the error goes to the log.
    for (const char* line : {"STAT", "LIST", "LIST 1", "UIDL", "UIDL 1", "RETR 1", "TOP 1 1"}) {
        auto reply = session.Handle(line);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->after, Reply::After::kDrop) << line;
        EXPECT_EQ(reply->Wire(), "") << line;
        EXPECT_NE(reply->logNote.find("no such table: aLocalMsg"), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace orvex::pop3
