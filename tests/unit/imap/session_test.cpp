// Whole IMAP dialogues against a real Mail.dat and message directory: each step is a
// client command and the exact reply, "{V}" standing for INBOX's UIDVALIDITY.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imap/session.h"
#include "store/cipher.h"
#include "store/imap_store.h"
#include "store/mail_server.h"
#include "tests/support/temp_install.h"

namespace orvex::imap {
namespace {

constexpr const char* kBox = "joe@office.example";
constexpr const char* kPassword = "secret";
constexpr const char* kCaps =
    "IMAP4rev1 IMAP4rev2 LITERAL+ SASL-IR ID ENABLE IDLE NAMESPACE UIDPLUS MOVE UNSELECT CHILDREN SPECIAL-USE QUOTA "
    "QUOTA=RES-STORAGE CONDSTORE QRESYNC ESEARCH APPENDLIMIT=10000000";

const std::string kFirst = "From: Ann <ann@outside.example>\r\nTo: joe@office.example\r\nSubject: one\r\n"
                           "Date: Fri, 11 Dec 2026 16:03:54 +0000\r\n\r\nfirst body\r\n";
const std::string kSecond = "From: bob@outside.example\r\nSubject: two\r\n\r\nsecond\r\n";

struct Step {
    std::string command;
    std::string reply;  // the exact reply; {V} is INBOX's UIDVALIDITY, {T} its Trash's
};

class ImapSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        AddMailbox(kBox, false);
        AddMailbox("locked@office.example", true);
        Deliver(kFirst);
        Deliver(kSecond);
        // An earlier session saw both: they are no longer recent.
        ImapStore imap(store_);
        imap.EnsureFolders(kBox);
        imap.Sync(kBox, *imap.Folder(kBox, "INBOX"));
        imap.ClaimRecent(imap.Folder(kBox, "INBOX")->id, 2);
    }

    void AddMailbox(const char* box, bool locked) {
        store_.Db()
            .Prepare("INSERT INTO aLocalBox (MailBox, tPassword, tSize, tLocked) VALUES (?1, ?2, 1, ?3)")
            .Bind({box, EncryptText(kPassword, kMailboxKey), std::int64_t{locked}})
            .Run();
    }

    std::string Deliver(const std::string& text) {
        return store_.StoreLocalMsg(text, "s", 0, static_cast<std::int64_t>(text.size()), "2026-12-11 16:03:54", kBox,
                                    "ann@outside.example");
    }

    std::string Expand(std::string text) {
        ImapStore imap(store_);
        for (auto [mark, folder] : {std::pair{"{V}", "INBOX"}, std::pair{"{T}", "Trash"}}) {
            auto f = imap.Folder(kBox, folder);
            for (std::size_t at; f && (at = text.find(mark)) != std::string::npos;)
                text.replace(at, 3, std::to_string(f->uidValidity));
        }
        return text;
    }

    void Run(Session& session, const std::vector<Step>& steps) {
        for (const auto& step : steps) {
            Reply reply = session.Handle(step.command);
            EXPECT_EQ(reply.Wire(), Expand(step.reply)) << "after: " << step.command;
        }
    }

    Session LoggedIn(SessionOptions options = {}) {
        Session session(install_.Root(), options);
        Reply reply = session.Handle(std::string("a LOGIN ") + kBox + " " + kPassword);
        EXPECT_EQ(reply.text, std::string("a OK [CAPABILITY ") + kCaps + "] Logged in\r\n");
        return session;
    }

    test::TempInstall install_;
    TvkMailServer store_{install_.Root()};
};

TEST_F(ImapSessionTest, NotAuthenticatedState) {
    Session session(install_.Root(), {});
    EXPECT_EQ(session.Greeting(), std::string("* OK [CAPABILITY ") + kCaps + " AUTH=PLAIN] Orvex IMAP4rev1 ready\r\n");
    Run(session, {
                     {"a CAPABILITY", std::string("* CAPABILITY ") + kCaps + " AUTH=PLAIN\r\na OK CAPABILITY completed\r\n"},
                     {"b NOOP", "b OK NOOP completed\r\n"},
                     {"c SELECT INBOX", "c BAD Command not allowed in this state\r\n"},
                     {"d FROB", "d BAD Unknown command\r\n"},
                     {"", "* BAD Missing or invalid tag\r\n"},
                     {"e LOGIN joe", "e BAD LOGIN needs a user name and a password\r\n"},
                     {"f STARTTLS", "f BAD STARTTLS not available\r\n"},
                     {"g ID NIL", "* ID (\"name\" \"Orvex\")\r\ng OK ID completed\r\n"},
                     {"g ID (\"name\" \"webmail\" \"x-originating-ip\" \"192.0.2.7\")",
                      "* ID (\"name\" \"Orvex\")\r\ng OK ID completed\r\n"},
                     {"g ID (\"name\")", "g BAD ID's list is malformed\r\n"},
                     {"g ID", "g BAD ID needs NIL or a list\r\n"},
                 });
    Reply reply = session.Handle("h LOGOUT");
    EXPECT_EQ(reply.text, "* BYE Logging out\r\nh OK LOGOUT completed\r\n");
    EXPECT_EQ(reply.after, Reply::After::kClose);
}

TEST_F(ImapSessionTest, LoginFailuresAndLockedMailbox) {
    Session session(install_.Root(), {});
    EXPECT_TRUE(session.ChecksPassword("a LOGIN joe wrong"));
    Reply wrong = session.Handle(std::string("a LOGIN ") + kBox + " wrong");
    EXPECT_EQ(wrong.text, "a NO [AUTHENTICATIONFAILED] Authentication failed\r\n");
    EXPECT_TRUE(wrong.loginFailed);
    // A locked mailbox: a wrong password is just a failure; the right one hears of the lock.
    wrong = session.Handle("b LOGIN locked@office.example wrong");
    EXPECT_EQ(wrong.text, "b NO [AUTHENTICATIONFAILED] Authentication failed\r\n");
    Reply locked = session.Handle("c LOGIN locked@office.example secret");
    EXPECT_EQ(locked.text, "c NO [UNAVAILABLE] Mailbox(locked@office.example) has been locked\r\n");
    EXPECT_FALSE(locked.loginFailed);
    EXPECT_FALSE(locked.logNote.empty());
    EXPECT_EQ(session.state(), Session::State::kNotAuthenticated);
    // A quoted password and a literal user name.
    Reply ok = session.Handle(std::string("d LOGIN {18}\r\n") + kBox + " \"secret\"");
    EXPECT_EQ(ok.text, std::string("d OK [CAPABILITY ") + kCaps + "] Logged in\r\n");
    EXPECT_EQ(session.state(), Session::State::kAuthenticated);
}

TEST_F(ImapSessionTest, AuthenticatePlain) {
    // "\0joe@office.example\0secret" in base64, as SASL-IR and after a continuation.
    const std::string response = "AGpvZUBvZmZpY2UuZXhhbXBsZQBzZWNyZXQ=";
    Session ir(install_.Root(), {});
    EXPECT_EQ(ir.Handle("a AUTHENTICATE PLAIN " + response).text,
              std::string("a OK [CAPABILITY ") + kCaps + "] Logged in\r\n");
    Session continued(install_.Root(), {});
    Reply plus = continued.Handle("a AUTHENTICATE PLAIN");
    EXPECT_EQ(plus.text, "+ \r\n");
    EXPECT_EQ(plus.after, Reply::After::kSasl);
    EXPECT_EQ(continued.Handle(response).text, std::string("a OK [CAPABILITY ") + kCaps + "] Logged in\r\n");
    Session cancelled(install_.Root(), {});
    cancelled.Handle("b AUTHENTICATE PLAIN");
    EXPECT_EQ(cancelled.Handle("*").text, "b BAD Authentication cancelled\r\n");
    EXPECT_EQ(cancelled.Handle("c AUTHENTICATE CRAM-MD5").text, "c NO Unsupported authentication mechanism\r\n");
}

TEST_F(ImapSessionTest, LoginNeedsTlsBeforeStartTls) {
    Session session(install_.Root(), {.tlsOffered = true, .loginNeedsTls = true});
    Run(session, {
                     {"a CAPABILITY",
                      std::string("* CAPABILITY ") + kCaps + " STARTTLS LOGINDISABLED\r\na OK CAPABILITY completed\r\n"},
                     {"b LOGIN joe@office.example secret", "b NO [PRIVACYREQUIRED] Use STARTTLS before LOGIN\r\n"},
                 });
    EXPECT_FALSE(session.ChecksPassword("c LOGIN joe@office.example secret"));
    Reply tls = session.Handle("c STARTTLS");
    EXPECT_EQ(tls.after, Reply::After::kStartTls);
    session.TlsStarted();
    EXPECT_EQ(session.Handle("d CAPABILITY").text,
              std::string("* CAPABILITY ") + kCaps + " AUTH=PLAIN\r\nd OK CAPABILITY completed\r\n");
}

TEST_F(ImapSessionTest, FoldersListCreateRenameDelete) {
    Session session = LoggedIn();
    Run(session, {
                     {"a LIST \"\" \"*\"",
                      "* LIST (\\HasNoChildren \\Drafts) \"/\" \"Drafts\"\r\n* LIST (\\HasNoChildren) \"/\" \"INBOX\"\r\n"
                      "* LIST (\\HasNoChildren \\Junk) \"/\" \"Junk\"\r\n* LIST (\\HasNoChildren \\Sent) \"/\" \"Sent\"\r\n"
                      "* LIST (\\HasNoChildren \\Trash) \"/\" \"Trash\"\r\na OK LIST completed\r\n"},
                     {"b LIST \"\" \"\"", "* LIST (\\Noselect) \"/\" \"\"\r\nb OK LIST completed\r\n"},
                     {"c CREATE Projects/2026", "c OK CREATE completed\r\n"},
                     {"d CREATE Projects", "d OK CREATE completed\r\n"},
                     {"e CREATE Projects", "e NO [ALREADYEXISTS] Folder exists\r\n"},
                     {"f CREATE inbox", "f NO [CANNOT] Invalid folder name\r\n"},
                     {"g LIST \"\" Proj%", "* LIST (\\HasChildren) \"/\" \"Projects\"\r\ng OK LIST completed\r\n"},
                     {"h RENAME Projects Work", "h OK RENAME completed\r\n"},
                     {"i LIST \"\" Work/*", "* LIST (\\HasNoChildren) \"/\" \"Work/2026\"\r\ni OK LIST completed\r\n"},
                     {"j RENAME Nothing Else", "j NO [NONEXISTENT] No such folder\r\n"},
                     {"k DELETE INBOX", "k NO [CANNOT] INBOX cannot be deleted\r\n"},
                     {"l DELETE Work/2026", "l OK DELETE completed\r\n"},
                     {"m DELETE Work/2026", "m NO [NONEXISTENT] No such folder\r\n"},
                     {"n UNSUBSCRIBE Junk", "n OK UNSUBSCRIBE completed\r\n"},
                     {"o LSUB \"\" J*", "o OK LSUB completed\r\n"},
                     {"p NAMESPACE", "* NAMESPACE ((\"\" \"/\")) NIL NIL\r\np OK NAMESPACE completed\r\n"},
                     {"q STATUS INBOX (MESSAGES UNSEEN UIDNEXT)",
                      "* STATUS \"INBOX\" (MESSAGES 2 UNSEEN 2 UIDNEXT 3)\r\nq OK STATUS completed\r\n"},
                     {"r STATUS Nowhere (MESSAGES)", "r NO [NONEXISTENT] No such folder\r\n"},
                     {"s GETQUOTAROOT INBOX",
                      "* QUOTAROOT \"INBOX\" \"\"\r\n* QUOTA \"\" (STORAGE 1 976)\r\ns OK GETQUOTAROOT completed\r\n"},
                 });
}

TEST_F(ImapSessionTest, SelectFetchStoreSearch) {
    Session session = LoggedIn();
    const std::string size1 = std::to_string(kFirst.size());
    Run(session, {
        {"a SELECT INBOX",
         "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n"
         "* OK [PERMANENTFLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft \\*)] Flags permitted\r\n"
         "* 2 EXISTS\r\n* 0 RECENT\r\n* OK [UNSEEN 1] First unseen\r\n* OK [UIDVALIDITY {V}] UIDs valid\r\n"
         "* OK [UIDNEXT 3] Predicted next UID\r\na OK [READ-WRITE] SELECT completed\r\n"},
        {"b FETCH 1 (FLAGS UID RFC822.SIZE)", "* 1 FETCH (FLAGS () UID 1 RFC822.SIZE " + size1 + ")\r\nb OK FETCH completed\r\n"},
        {"c FETCH 2 BODY.PEEK[HEADER.FIELDS (SUBJECT)]",
         "* 2 FETCH (BODY[HEADER.FIELDS (SUBJECT)] {16}\r\nSubject: two\r\n\r\n)\r\nc OK FETCH completed\r\n"},
        {"d FETCH 2 BODY.PEEK[TEXT]<2.3>", "* 2 FETCH (BODY[TEXT]<2> {3}\r\ncon)\r\nd OK FETCH completed\r\n"},
        {"e FETCH 2 FLAGS", "* 2 FETCH (FLAGS ())\r\ne OK FETCH completed\r\n"},
        // BODY[] without PEEK sets \Seen.
        {"f FETCH 2 BODY[TEXT]", "* 2 FETCH (BODY[TEXT] {8}\r\nsecond\r\n)\r\nf OK FETCH completed\r\n"},
        {"g FETCH 2 FLAGS", "* 2 FETCH (FLAGS (\\Seen))\r\ng OK FETCH completed\r\n"},
        {"h FETCH 3 FLAGS", "h BAD Invalid message set\r\n"},
        {"i FETCH 1 (FLAGS BOGUS)", "i BAD Invalid FETCH item\r\n"},
        {"j STORE 1 +FLAGS (\\Flagged $Work)", "* 1 FETCH (FLAGS (\\Flagged $Work))\r\nj OK STORE completed\r\n"},
        {"k STORE 1 -FLAGS.SILENT (\\Flagged)", "k OK STORE completed\r\n"},
        {"l UID STORE 2 FLAGS (\\Deleted)", "* 2 FETCH (FLAGS (\\Deleted) UID 2)\r\nl OK STORE completed\r\n"},
        {"m STORE 1 +FLAGS (\\Bogus)", "m BAD Invalid flags\r\n"},
        {"n SEARCH DELETED", "* SEARCH 2\r\nn OK SEARCH completed\r\n"},
        {"o SEARCH KEYWORD $Work FROM ann", "* SEARCH 1\r\no OK SEARCH completed\r\n"},
        {"p UID SEARCH OR SUBJECT two BODY \"first\"", "* SEARCH 1 2\r\np OK SEARCH completed\r\n"},
        {"q SEARCH NOT SEEN SENTSINCE 1-Dec-2026", "* SEARCH 1\r\nq OK SEARCH completed\r\n"},
        {"r SEARCH LARGER 100 UNDELETED", "* SEARCH 1\r\nr OK SEARCH completed\r\n"},
        {"s SEARCH FROBNICATE", "s BAD Unknown search key FROBNICATE\r\n"},
        {"t SEARCH CHARSET KOI8-R ALL", "t NO [BADCHARSET (US-ASCII UTF-8)] Unsupported charset\r\n"},
        {"u EXPUNGE", "* 2 EXPUNGE\r\nu OK EXPUNGE completed\r\n"},
        {"v UID FETCH 1:* (UID)", "* 1 FETCH (UID 1)\r\nv OK FETCH completed\r\n"},
    });
    EXPECT_EQ(store_.MailboxMessageList(kBox).size(), 1u);  // gone for POP3 too
}

TEST_F(ImapSessionTest, CondStore) {
    Session session = LoggedIn();
    Reply select = session.Handle("a SELECT INBOX (CONDSTORE)");
    EXPECT_NE(select.text.find("* OK [HIGHESTMODSEQ "), std::string::npos);
    ImapStore imap(store_);
    std::int64_t modSeq = imap.Folder(kBox, "INBOX")->highestModSeq;
    std::string m = std::to_string(modSeq), next = std::to_string(modSeq + 1);
    Run(session, {
        {"b STORE 1 (UNCHANGEDSINCE " + m + ") +FLAGS (\\Seen)",
         "* 1 FETCH (FLAGS (\\Seen) MODSEQ (" + next + "))\r\nb OK STORE completed\r\n"},
        {"c STORE 1,2 (UNCHANGEDSINCE " + m + ") +FLAGS (\\Answered)",
         "* 2 FETCH (FLAGS (\\Answered) MODSEQ (" + std::to_string(modSeq + 2) + "))\r\n"
         "c OK [MODIFIED 1] Conditional STORE failed\r\n"},
        {"d FETCH 1:* (FLAGS) (CHANGEDSINCE " + next + ")",
         "* 2 FETCH (FLAGS (\\Answered) MODSEQ (" + std::to_string(modSeq + 2) + "))\r\nd OK FETCH completed\r\n"},
        {"e SEARCH MODSEQ " + next, "* SEARCH 1 2 (MODSEQ " + std::to_string(modSeq + 2) + ")\r\ne OK SEARCH completed\r\n"},
    });
}

TEST_F(ImapSessionTest, CopyMoveAppend) {
    Session session = LoggedIn();
    session.Handle("a SELECT INBOX");
    Run(session, {
        {"b COPY 1 Trash", "b OK [COPYUID {T} 1 1] COPY completed\r\n"},
        {"c COPY 1 Nowhere", "c NO [TRYCREATE] No such folder\r\n"},
        {"d UID MOVE 2 Trash", "* OK [COPYUID {T} 2 2] Moved\r\n* 2 EXPUNGE\r\nd OK MOVE completed\r\n"},
        {"e STATUS Trash (MESSAGES UIDNEXT)", "* STATUS \"Trash\" (MESSAGES 2 UIDNEXT 3)\r\ne OK STATUS completed\r\n"},
        {"f APPEND INBOX (\\Seen) {12+}\r\nSubject: x\r\n",
         "* 2 EXISTS\r\n* 1 RECENT\r\nf OK [APPENDUID {V} 3] APPEND completed\r\n"},
        {"g APPEND Sent \"11-Dec-2026 10:00:00 +0000\" {12}\r\nSubject: y\r\n",
         "g OK [APPENDUID " + std::to_string(ImapStore(store_).Folder(kBox, "Sent")->uidValidity) +
             " 1] APPEND completed\r\n"},
        {"h APPEND Nowhere {1}\r\nx", "h NO [TRYCREATE] No such folder\r\n"},
        {"i APPEND INBOX \"not a date\" {1}\r\nx", "i BAD Invalid date-time\r\n"},
        {"i2 CHECK", "i2 OK CHECK completed\r\n"},
        {"j CLOSE", "j OK CLOSE completed\r\n"},
        {"k FETCH 1 FLAGS", "k BAD Command not allowed in this state\r\n"},
    });
    // POP3 sees INBOX: the first message and the one appended there.
    EXPECT_EQ(store_.MailboxMessageList(kBox).size(), 2u);
}

TEST_F(ImapSessionTest, OtherSessionsChangesAreAnnounced) {
    Session session = LoggedIn();
    session.Handle("a SELECT INBOX");
    // Mail delivered by SMTP and a message deleted by POP3, both through other connections.
    std::string third = Deliver("Subject: three\r\n\r\n3\r\n");
    auto list = store_.MailboxMessageList(kBox);
    store_.MarkMailboxMessage(kBox, list[0].msgId);
    store_.PurgeMarkedMessages(kBox);
    // The new message is recent here, the first session to see it.
    EXPECT_EQ(session.IdleUpdates(), "* 1 EXPUNGE\r\n* 2 EXISTS\r\n* 1 RECENT\r\n");
    EXPECT_EQ(session.IdleUpdates(), "");
    // A flag set by another IMAP session.
    Session other = LoggedIn();
    other.Handle("a SELECT INBOX");
    other.Handle("b STORE 2 +FLAGS (\\Flagged)");
    EXPECT_EQ(session.Handle("b NOOP").text, "* 2 FETCH (FLAGS (\\Flagged \\Recent))\r\nb OK NOOP completed\r\n");
    // During FETCH by number an expunge waits; the numbers stay.
    other.Handle("c STORE 1 +FLAGS (\\Deleted)");
    other.Handle("d EXPUNGE");
    EXPECT_EQ(session.Handle("c FETCH 2 (UID)").Wire(), "* 2 FETCH (UID 3)\r\nc OK FETCH completed\r\n");
    EXPECT_EQ(session.Handle("d NOOP").text, "* 1 EXPUNGE\r\nd OK NOOP completed\r\n");
    Reply idle = session.Handle("e IDLE");
    EXPECT_EQ(idle.after, Reply::After::kIdle);
    EXPECT_EQ(session.IdleEnd("DONE").text, "e OK IDLE terminated\r\n");
}

}  // namespace
}  // namespace orvex::imap
