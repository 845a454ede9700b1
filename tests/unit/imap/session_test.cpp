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

// Drives whole IMAP conversations through Session::Handle against a temporary install whose store
// holds two mailboxes, one of them locked, and two messages delivered to joe's INBOX. SetUp syncs
// those messages and claims their \Recent, so each test starts from two old messages with UIDs 1
// and 2 and UIDNEXT 3. Each test feeds command lines to one or more Session objects and compares
// the exact wire text, with Expand putting live UIDVALIDITY values in place of the {V} and {T}
// marks. Changes made by another Session, by Deliver or by the POP3-side store calls reach a
// session as untagged replies at a later command, NOOP or IdleUpdates call, so the order of steps
// in each test is part of what is checked.
constexpr const char* kBox = "joe@office.example";
constexpr const char* kPassword = "secret";
// The capability list that each successful login reply carries in its OK code. Before
// authentication the server adds AUTH=PLAIN to it, and with loginNeedsTls it adds STARTTLS
// LOGINDISABLED instead, so the tests append those suffixes rather than keeping separate strings.
constexpr const char* kCaps =
    "IMAP4rev1 IMAP4rev2 LITERAL+ SASL-IR ID ENABLE IDLE NAMESPACE UIDPLUS MOVE UNSELECT CHILDREN SPECIAL-USE QUOTA "
    "QUOTA=RES-STORAGE CONDSTORE QRESYNC ESEARCH SEARCHRES BINARY LIST-EXTENDED LIST-STATUS APPENDLIMIT=10000000";

// kFirst is 124 octets: 33 for From, 24 for To, 14 for Subject, 39 for Date, 2 for the blank line
// and 12 for the body. That is the RFC822.SIZE expected for message 1, and it is why SEARCH LARGER
// 100 matches it. Its From, Date and body words are what the FROM ann, SENTSINCE and BODY "first"
// search steps match.
const std::string kFirst = "From: Ann <ann@outside.example>\r\nTo: joe@office.example\r\nSubject: one\r\n"
                           "Date: Fri, 11 Dec 2026 16:03:54 +0000\r\n\r\nfirst body\r\n";
// kSecond is 51 octets and has no To or Date header. Its body "second\r\n" is 8 octets, which
// gives the {8} literal for BODY[TEXT]; the partial <2.3> starts at offset 2 and takes 3 octets,
// giving "con".
const std::string kSecond = "From: bob@outside.example\r\nSubject: two\r\n\r\nsecond\r\n";

// One exchange of a dialogue. Run plays the steps in vector order on the same session, so each
// reply may depend on flags, UIDs or mod-sequences left by the steps before it.
struct Step {
    std::string command;
    std::string reply;  // the exact reply; {V} is INBOX's UIDVALIDITY, {T} its Trash's (in commands too)
};

// gtest builds a new fixture object for each test, so install_, store_ and the SetUp mail are
// constructed anew for every test.
class ImapSessionTest : public ::testing::Test {
protected:
    // The steps run in this order because delivery needs the mailbox row, and Sync and ClaimRecent
    // need INBOX to exist. The locked mailbox gets no folders or mail; it is used only by the
    // LOGIN test.
    void SetUp() override {
        AddMailbox(kBox, false);
        AddMailbox("locked@office.example", true);
        Deliver(kFirst);
        Deliver(kSecond);
        // An earlier session saw both: they are no longer recent.
        ImapStore imap(store_);
        // Creates the default folders that LIST later shows (Drafts, INBOX, Junk, Sent, Trash).
        // The next two lines dereference Folder's result without a check, so INBOX must exist by
        // then.
        imap.EnsureFolders(kBox);
        // Takes the two delivered messages into the IMAP folder, where the tests see them as UIDs
        // 1 and 2.
        imap.Sync(kBox, *imap.Folder(kBox, "INBOX"));
        // Called with the INBOX id and 2. After it, the first SELECT of INBOX in any test reports
        // 0 RECENT for these two messages, while mail delivered later is still recent to the first
        // session that selects the folder or notices the mail.
        imap.ClaimRecent(imap.Folder(kBox, "INBOX")->id, 2);
    }

    // Writes the mailbox row straight into aLocalBox. The password is stored as EncryptText of
    // kPassword under kMailboxKey, and LOGIN with the plain kPassword succeeds in the tests.
    // tLocked is bound as a 0 or 1 integer made from the bool.
    void AddMailbox(const char* box, bool locked) {
        store_.Db()
            .Prepare("INSERT INTO aLocalBox (MailBox, tPassword, tSize, tLocked) VALUES (?1, ?2, 1, ?3)")
            .Bind({box, EncryptText(kPassword, kMailboxKey), std::int64_t{locked}})
            .Run();
    }

    // Stores a message for kBox through the store's local-message path, with the text's own length
    // as the size and a fixed time. The returned string is the message id that the rowid lookup in
    // RowidGivenAgainIsStillSeen matches against tMsgID.
    std::string Deliver(const std::string& text) {
        return store_.StoreLocalMsg(text, "s", 0, static_cast<std::int64_t>(text.size()), "2026-12-11 16:03:54", kBox,
                                    "ann@outside.example");
    }

    // Reads both folders anew on each call, so the value is current when the step runs. After each
    // replace, find restarts from the beginning; 3 is the length of each mark. A mark is left
    // unchanged when its folder does not exist.
    std::string Expand(std::string text) {
        ImapStore imap(store_);
        for (auto [mark, folder] : {std::pair{"{V}", "INBOX"}, std::pair{"{T}", "Trash"}}) {
            auto f = imap.Folder(kBox, folder);
            for (std::size_t at; f && (at = text.find(mark)) != std::string::npos;)
                text.replace(at, 3, std::to_string(f->uidValidity));
        }
        return text;
    }

    // EXPECT_EQ rather than ASSERT lets a dialogue run on after a mismatch, and the streamed
    // command names the step that failed. Commands are expanded too, since QRESYNC steps send {V}
    // to the server.
    void Run(Session& session, const std::vector<Step>& steps) {
        for (const auto& step : steps) {
            // Handle takes one whole command line with any literal data inline, so a step that
            // sends a {n} literal carries its octets in the same string.
            Reply reply = session.Handle(Expand(step.command));
            // The whole reply must match the expanded text exactly: every untagged line, their
            // order and the tagged completion.
            EXPECT_EQ(reply.Wire(), Expand(step.reply)) << "after: " << step.command;
        }
    }

    // Logs in with LOGIN as kBox and checks that the OK carries the capability list. The Session
    // is returned by value, so a test can hold several logged-in sessions on the same mailbox at
    // once.
    Session LoggedIn(SessionOptions options = {}) {
        Session session(install_.Root(), options);
        Reply reply = session.Handle(std::string("a LOGIN ") + kBox + " " + kPassword);
        EXPECT_EQ(reply.text, std::string("a OK [CAPABILITY ") + kCaps + "] Logged in\r\n");
        return session;
    }

    // install_ is declared before store_ so that it is constructed first. store_'s initializer
    // calls install_.Root(), and members are built in declaration order.
    test::TempInstall install_;
    TvkMailServer store_{install_.Root()};
};

// Before login, CAPABILITY, NOOP, ID and LOGOUT are answered normally, SELECT is refused by state,
// and an unknown verb gets BAD. An empty line has no tag, so it is answered with an untagged BAD.
TEST_F(ImapSessionTest, NotAuthenticatedState) {
    Session session(install_.Root(), {});
    EXPECT_EQ(session.Greeting(), std::string("* OK [CAPABILITY ") + kCaps + " AUTH=PLAIN] Orvex IMAP4rev1 ready\r\n");
    // ID answers with the server's own name whatever list the client sends. It rejects a list
    // whose name has no value, and an ID with no argument. STARTTLS is refused because the default
    // options offer no TLS.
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
    // LOGOUT is checked outside Run because its after field, kClose, tells the caller to end the
    // connection once the BYE and OK are sent, and Run looks only at the wire text.
    Reply reply = session.Handle("h LOGOUT");
    EXPECT_EQ(reply.text, "* BYE Logging out\r\nh OK LOGOUT completed\r\n");
    EXPECT_EQ(reply.after, Reply::After::kClose);
}

TEST_F(ImapSessionTest, LoginFailuresAndLockedMailbox) {
    Session session(install_.Root(), {});
    // ChecksPassword is asked of the raw line before Handle runs it. It is true for this LOGIN
    // even with a wrong user, and false in LoginNeedsTlsBeforeStartTls, where LOGIN is refused
    // before any password is looked at.
    EXPECT_TRUE(session.ChecksPassword("a LOGIN joe wrong"));
    Reply wrong = session.Handle(std::string("a LOGIN ") + kBox + " wrong");
    EXPECT_EQ(wrong.text, "a NO [AUTHENTICATIONFAILED] Authentication failed\r\n");
    // loginFailed marks a rejected password. The locked mailbox's reply below leaves it false but
    // carries a logNote, and the session stays not authenticated.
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

// PLAIN is accepted in two ways: with the response in the command itself, or after a "+ "
// continuation whose after field kSasl tells the caller that the next line is the SASL response
// and not a command. A "*" line cancels with BAD under the pending tag, and an unknown mechanism
// gets NO.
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
    // The bare base64 line completes the pending exchange, and the OK carries the tag "a" from the
    // AUTHENTICATE line.
    EXPECT_EQ(continued.Handle(response).text, std::string("a OK [CAPABILITY ") + kCaps + "] Logged in\r\n");
    Session cancelled(install_.Root(), {});
    cancelled.Handle("b AUTHENTICATE PLAIN");
    EXPECT_EQ(cancelled.Handle("*").text, "b BAD Authentication cancelled\r\n");
    EXPECT_EQ(cancelled.Handle("c AUTHENTICATE CRAM-MD5").text, "c NO Unsupported authentication mechanism\r\n");
}

// With tlsOffered and loginNeedsTls, CAPABILITY advertises STARTTLS and LOGINDISABLED and drops
// AUTH=PLAIN, and LOGIN is refused with PRIVACYREQUIRED. On kStartTls the caller runs the
// handshake and then calls TlsStarted; after that the list is the plain one with AUTH=PLAIN.
TEST_F(ImapSessionTest, LoginNeedsTlsBeforeStartTls) {
    Session session(install_.Root(), {.tlsOffered = true, .loginNeedsTls = true});
    Run(session, {
                     {"a CAPABILITY",
                      std::string("* CAPABILITY ") + kCaps + " STARTTLS LOGINDISABLED\r\na OK CAPABILITY completed\r\n"},
                     {"b LOGIN joe@office.example secret", "b NO [PRIVACYREQUIRED] Use STARTTLS before LOGIN\r\n"},
                 });
    // False here, because LOGIN is refused at this point for want of TLS.
    EXPECT_FALSE(session.ChecksPassword("c LOGIN joe@office.example secret"));
    Reply tls = session.Handle("c STARTTLS");
    EXPECT_EQ(tls.after, Reply::After::kStartTls);
    session.TlsStarted();
    EXPECT_EQ(session.Handle("d CAPABILITY").text,
              std::string("* CAPABILITY ") + kCaps + " AUTH=PLAIN\r\nd OK CAPABILITY completed\r\n");
}

// LIST answers in name order and tags the special-use folders, and the "" pattern returns the root
// as \Noselect with the "/" delimiter. Creating Projects/2026 first does not create Projects,
// since the later CREATE Projects succeeds; Projects then shows \HasChildren. CREATE inbox fails
// whatever the case, RENAME carries children along (Work/2026), INBOX cannot be deleted, and a
// second DELETE finds nothing.
TEST_F(ImapSessionTest, FoldersListCreateRenameDelete) {
    Session session = LoggedIn();
    // After UNSUBSCRIBE Junk, LSUB J* has no lines. STATUS counts both SetUp messages as unseen
    // with UIDNEXT 3, and GETQUOTAROOT names the single quota root "".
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

// BINARY gives a part's content decoded from its transfer encoding.
TEST_F(ImapSessionTest, BinaryFetchDecodesParts) {
    // Three parts: quoted-printable text that decodes to the 7 octets of the {7} literal, base64
    // data the test expects to decode to 5 octets with a NUL first, and a part whose transfer
    // encoding the server cannot decode.
    const std::string mixed =
        "Subject: parts\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nGr=C3=BC=C3=9Fe\r\n"
        "--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\nAAECaGk=\r\n"
        "--b\r\nContent-Type: application/x-odd\r\nContent-Transfer-Encoding: x-odd\r\n\r\n???\r\n"
        "--b--\r\n";
    Deliver(mixed);
    Session session = LoggedIn();
    session.Handle("a EXAMINE INBOX");
    // <3.10> starts at offset 3 of the 5 decoded octets and asks for up to 10, so the 2 that are
    // left ("hi") are sent with origin <3>. Message 2 is single-part, so its part 1 is the whole
    // body. A part number past the end gives an empty literal, not an error. A MIME section and a
    // partial range on BINARY.SIZE are BAD. BINARY.SIZE[] is the whole message's delivered length.
    Run(session, {
        {"b FETCH 3 (BINARY.PEEK[1] BINARY.SIZE[2])",
         "* 3 FETCH (BINARY[1] {7}\r\nGr\xC3\xBC\xC3\x9F" "e BINARY.SIZE[2] 5)\r\nb OK FETCH completed\r\n"},
        // Content holding a NUL travels as literal8.
        {"c FETCH 3 BINARY.PEEK[2]",
         "* 3 FETCH (BINARY[2] ~{5}\r\n" + std::string("\0\x01\x02hi", 5) + ")\r\nc OK FETCH completed\r\n"},
        {"d FETCH 3 BINARY.PEEK[2]<3.10>", "* 3 FETCH (BINARY[2]<3> {2}\r\nhi)\r\nd OK FETCH completed\r\n"},
        {"e FETCH 2 BINARY.PEEK[1]", "* 2 FETCH (BINARY[1] {8}\r\nsecond\r\n)\r\ne OK FETCH completed\r\n"},
        {"f FETCH 3 BINARY.PEEK[3]", "f NO [UNKNOWN-CTE] A part's encoding cannot be decoded\r\n"},
        {"g FETCH 3 BINARY.PEEK[1.MIME]", "g BAD Invalid FETCH item\r\n"},
        {"h FETCH 3 BINARY.SIZE[1]<0.2>", "h BAD Invalid FETCH item\r\n"},
        {"i FETCH 3 BINARY.PEEK[9]", "* 3 FETCH (BINARY[9] {0}\r\n)\r\ni OK FETCH completed\r\n"},
        // Met after the first message: that message is left out and the command ends NO.
        {"j FETCH 2:3 BINARY.PEEK[3]",
         "* 2 FETCH (BINARY[3] {0}\r\n)\r\nj NO [UNKNOWN-CTE] A part's encoding cannot be decoded\r\n"},
        {"k FETCH 3 BINARY.SIZE[]", "* 3 FETCH (BINARY.SIZE[] " + std::to_string(mixed.size()) + ")\r\nk OK FETCH completed\r\n"},
    });
}

// The folders are made directly in the store while the session is logged in. Unsubscribing
// Projects and Junk leaves Projects/2026 subscribed beneath an unsubscribed parent, so
// (SUBSCRIBED) omits both. With RECURSIVEMATCH, the P% level shows Projects without \Subscribed
// but with CHILDINFO for its subscribed child.
TEST_F(ImapSessionTest, ListExtendedSelectsAndReturns) {
    Session session = LoggedIn();
    ImapStore imap(store_);
    ASSERT_TRUE(imap.CreateFolder(kBox, "Projects"));
    ASSERT_TRUE(imap.CreateFolder(kBox, "Projects/2026"));
    ASSERT_TRUE(imap.SetSubscribed(kBox, "Projects", false));
    ASSERT_TRUE(imap.SetSubscribed(kBox, "Junk", false));
    // SPECIAL-USE with two patterns keeps only the matched folders that carry a special-use
    // attribute, and RETURN STATUS adds a STATUS line after the matching LIST line. RETURN () with
    // the "" pattern answers no LIST line, unlike plain LIST "". RECURSIVEMATCH alone, unknown
    // options, an unknown STATUS item, an empty pattern list and trailing words each get a BAD
    // with their own text.
    Run(session, {
        {"a LIST (SUBSCRIBED) \"\" \"*\"",
         "* LIST (\\HasNoChildren \\Subscribed \\Drafts) \"/\" \"Drafts\"\r\n"
         "* LIST (\\HasNoChildren \\Subscribed) \"/\" \"INBOX\"\r\n"
         "* LIST (\\HasNoChildren \\Subscribed) \"/\" \"Projects/2026\"\r\n"
         "* LIST (\\HasNoChildren \\Subscribed \\Sent) \"/\" \"Sent\"\r\n"
         "* LIST (\\HasNoChildren \\Subscribed \\Trash) \"/\" \"Trash\"\r\na OK LIST completed\r\n"},
        {"b LIST (SUBSCRIBED RECURSIVEMATCH) \"\" \"P%\"",
         "* LIST (\\HasChildren) \"/\" \"Projects\" (\"CHILDINFO\" (\"SUBSCRIBED\"))\r\nb OK LIST completed\r\n"},
        {"c LIST (SPECIAL-USE) \"\" (\"J*\" \"S*\")",
         "* LIST (\\HasNoChildren \\Junk) \"/\" \"Junk\"\r\n* LIST (\\HasNoChildren \\Sent) \"/\" \"Sent\"\r\n"
         "c OK LIST completed\r\n"},
        {"d LIST \"\" INBOX RETURN (SUBSCRIBED CHILDREN STATUS (MESSAGES UNSEEN))",
         "* LIST (\\HasNoChildren \\Subscribed) \"/\" \"INBOX\"\r\n* STATUS \"INBOX\" (MESSAGES 2 UNSEEN 2)\r\n"
         "d OK LIST completed\r\n"},
        {"e LIST \"\" \"\" RETURN ()", "e OK LIST completed\r\n"},
        {"f LIST (RECURSIVEMATCH) \"\" *", "f BAD RECURSIVEMATCH needs another selection option\r\n"},
        {"g LIST (FROB) \"\" *", "g BAD Unknown LIST selection option FROB\r\n"},
        {"h LIST \"\" * RETURN (STATUS (BOGUS))", "h BAD Unknown status item BOGUS\r\n"},
        {"i LIST \"\" * RETURN (FROB)", "i BAD Invalid LIST return options\r\n"},
        {"j LIST \"\" ()", "j BAD Invalid LIST patterns\r\n"},
        {"k LIST \"\" * EXTRA", "k BAD Invalid LIST return options\r\n"},
    });
}

// size1 is 124, the length of kFirst.
TEST_F(ImapSessionTest, SelectFetchStoreSearch) {
    Session session = LoggedIn();
    const std::string size1 = std::to_string(kFirst.size());
    // Message 2's HEADER.FIELDS (SUBJECT) literal is 16 octets: the 14-octet Subject line plus the
    // blank line. BODY[TEXT] sets \Seen, but step l replaces message 2's flags with \Deleted
    // alone, so \Seen is gone again; SEARCH NOT SEEN SENTSINCE therefore leaves message 2 out
    // through the date key, since kSecond has no Date header. The keyword $Work may be stored,
    // \Bogus is BAD, UID STORE replies add UID, and EXPUNGE removes message 2.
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
    // SELECT with CONDSTORE adds a HIGHESTMODSEQ code. Its value is read from the store below
    // rather than parsed out of the reply.
    Reply select = session.Handle("a SELECT INBOX (CONDSTORE)");
    EXPECT_NE(select.text.find("* OK [HIGHESTMODSEQ "), std::string::npos);
    ImapStore imap(store_);
    std::int64_t modSeq = imap.Folder(kBox, "INBOX")->highestModSeq;
    std::string m = std::to_string(modSeq), next = std::to_string(modSeq + 1);
    // With m as the folder's highest mod-sequence, step b raises message 1 to m+1. Step c fails
    // message 1, whose m+1 exceeds UNCHANGEDSINCE m, and names it in MODIFIED 1, yet still applies
    // the change to message 2, which becomes m+2. CHANGEDSINCE m+1 returns only message 2 (m+2 >
    // m+1). SEARCH MODSEQ m+1 matches both and ends with (MODSEQ m+2), the highest among the
    // matches.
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
    // COPYUID {T} 1 1 pairs source UID 1 with new UID 1 in Trash. MOVE sends its COPYUID as an
    // untagged OK before the EXPUNGE, and Trash then holds 2 messages with UIDNEXT 3. {12+} is a
    // non-synchronizing literal holding "Subject: x\r\n". Appending it to the selected INBOX,
    // which now has one message, gives 2 EXISTS and 1 RECENT and UID 3, because UIDs 1 and 2 were
    // already used. Sent's UIDVALIDITY is read when the vector is built. After CLOSE, FETCH is
    // refused by state.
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
    // list[0] is the message the session knows as number 1, as the * 1 EXPUNGE below shows.
    // Marking and purging it is the POP3-side delete.
    auto list = store_.MailboxMessageList(kBox);
    store_.MarkMailboxMessage(kBox, list[0].msgId);
    store_.PurgeMarkedMessages(kBox);
    // The new message is recent here, the first session to see it.
    EXPECT_EQ(session.IdleUpdates(), "* 1 EXPUNGE\r\n* 2 EXISTS\r\n* 1 RECENT\r\n");
    // Updates are told once, so a second call right after returns nothing.
    EXPECT_EQ(session.IdleUpdates(), "");
    // A flag set by another IMAP session.
    Session other = LoggedIn();
    other.Handle("a SELECT INBOX");
    other.Handle("b STORE 2 +FLAGS (\\Flagged)");
    // The session took \Recent for the new message, now number 2 with UID 3, so the flag change
    // from the other session comes with \Recent in its FLAGS.
    EXPECT_EQ(session.Handle("b NOOP").text, "* 2 FETCH (FLAGS (\\Flagged \\Recent))\r\nb OK NOOP completed\r\n");
    // During FETCH by number an expunge waits; the numbers stay.
    other.Handle("c STORE 1 +FLAGS (\\Deleted)");
    other.Handle("d EXPUNGE");
    // The other session's expunge of number 1 (UID 2) is held back during this FETCH by number, so
    // number 2 still names UID 3; the next NOOP then tells of the expunge.
    EXPECT_EQ(session.Handle("c FETCH 2 (UID)").Wire(), "* 2 FETCH (UID 3)\r\nc OK FETCH completed\r\n");
    EXPECT_EQ(session.Handle("d NOOP").text, "* 1 EXPUNGE\r\nd OK NOOP completed\r\n");
    // On kIdle the caller waits and sends updates; IdleEnd with the client's DONE finishes the
    // command with the tagged OK.
    Reply idle = session.Handle("e IDLE");
    EXPECT_EQ(idle.after, Reply::After::kIdle);
    EXPECT_EQ(session.IdleEnd("DONE").text, "e OK IDLE terminated\r\n");
}

// Two sessions share the folder's snapshots; each keeps its own numbers until it may be
// told: one expunges while SMTP delivers, and the other hears of both only at NOOP.
TEST_F(ImapSessionTest, SharedSnapshotsKeepEachSessionsNumbers) {
    // Both sessions get the same FolderSnapshots object through their options, rather than each
    // building its own.
    auto snapshots = std::make_shared<FolderSnapshots>(install_.Root());
    Session first = LoggedIn({.snapshots = snapshots});
    Session second = LoggedIn({.snapshots = snapshots});
    first.Handle("a SELECT INBOX");
    second.Handle("a SELECT INBOX");
    // The second session expunges UID 1 and is told at once, in its own EXPUNGE reply.
    Run(second, {
                    {"b STORE 1 +FLAGS.SILENT (\\Deleted)", "b OK STORE completed\r\n"},
                    {"c EXPUNGE", "* 1 EXPUNGE\r\nc OK EXPUNGE completed\r\n"},
                });
    Deliver("Subject: three\r\n\r\n3\r\n");
    // The first session's FETCH still shows UIDs 1 and 2 and not the new delivery, so neither the
    // expunge nor the new mail is told during the FETCH.
    Run(first, {
                   {"b FETCH 1:* (UID FLAGS)",
                    "* 1 FETCH (UID 1 FLAGS ())\r\n* 2 FETCH (UID 2 FLAGS ())\r\nb OK FETCH completed\r\n"},
               });
    // The second session hears of the new message first: it is recent there.
    Run(second, {{"d NOOP", "* 2 EXISTS\r\n* 1 RECENT\r\nd OK NOOP completed\r\n"},
                 {"e FETCH 1:* (UID)", "* 1 FETCH (UID 2)\r\n* 2 FETCH (UID 3)\r\ne OK FETCH completed\r\n"}});
    // EXISTS is 2 (two known, less one expunged, plus one new), and RECENT is 0 because the second
    // session claimed the new message at its NOOP. A second NOOP has nothing left to tell.
    Run(first, {
                   {"c NOOP", "* 1 EXPUNGE\r\n* 2 EXISTS\r\n* 0 RECENT\r\nc OK NOOP completed\r\n"},
                   {"d FETCH 1:* (UID)", "* 1 FETCH (UID 2)\r\n* 2 FETCH (UID 3)\r\nd OK FETCH completed\r\n"},
                   {"e NOOP", "e OK NOOP completed\r\n"},
               });
    // A flag one session sets is told to the other once, never back to itself.
    Run(first, {{"f STORE 2 +FLAGS (\\Flagged)", "* 2 FETCH (FLAGS (\\Flagged))\r\nf OK STORE completed\r\n"},
                {"g NOOP", "g OK NOOP completed\r\n"}});
    // The second session holds \Recent for UID 3, so the flag the first session set reaches it
    // with \Recent added.
    Run(second, {{"f NOOP", "* 2 FETCH (FLAGS (\\Flagged \\Recent))\r\nf OK NOOP completed\r\n"},
                 {"g NOOP", "g OK NOOP completed\r\n"}});
    // Nothing committed since: the folder's snapshot is the one both hold.
    auto inbox = *ImapStore(store_).Folder(kBox, "INBOX");
    // StoreSource is a callable that hands over the store. Two Current calls with no commit in
    // between must give equal results, which is the shared snapshot both sessions hold.
    FolderSnapshots::StoreSource store = [&]() -> TvkMailServer& { return store_; };
    EXPECT_EQ(snapshots->Current(store, kBox, inbox), snapshots->Current(store, kBox, inbox));
}

// The newest message deleted (by POP3) and its rowid given to a new one by SMTP: the
// mailbox holds as many rows as before, up to the same rowid, and still the session
// hears of both.
TEST_F(ImapSessionTest, RowidGivenAgainIsStillSeen) {
    Session session = LoggedIn();
    session.Handle("a SELECT INBOX");
    auto list = store_.MailboxMessageList(kBox);
    ASSERT_EQ(list.size(), 2u);
    // Looks up a message's rowid by tMsgID, returning 0 when no row matches. Reset readies the
    // prepared statement for the next call.
    auto rowid = [&](const std::string& msgId) {
        auto& q = store_.Db().Prepare("SELECT rowid FROM aLocalMsg WHERE tMsgID = ?1");
        q.Bind({std::string_view(msgId)});
        std::int64_t id = q.Step() ? q.Int(0) : 0;
        q.Reset();
        return id;
    };
    std::int64_t newest = rowid(list[1].msgId);
    // Removes the newest message, UID 2. The ASSERT then checks that the new delivery got the same
    // rowid, which the test relies on.
    store_.DeleteMsg(list[1].msgId, true);
    ASSERT_EQ(rowid(Deliver("Subject: three\r\n\r\n3\r\n")), newest);
    // The session still reports EXPUNGE 2, then 2 EXISTS with the new message recent. The UID
    // FETCH shows that the new message gets UID 3 and not the old UID 2.
    EXPECT_EQ(session.Handle("b NOOP").text, "* 2 EXPUNGE\r\n* 2 EXISTS\r\n* 1 RECENT\r\nb OK NOOP completed\r\n");
    EXPECT_EQ(session.Handle("c UID FETCH 1:* (UID)").Wire(),
              "* 1 FETCH (UID 1)\r\n* 2 FETCH (UID 3)\r\nc OK FETCH completed\r\n");
}

// The FLAGS and PERMANENTFLAGS lines that open a read-write SELECT. The QRESYNC EXAMINE step keeps
// only the FLAGS line and sends an empty PERMANENTFLAGS list instead.
const std::string kSelectHead =
    "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n"
    "* OK [PERMANENTFLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft \\*)] Flags permitted\r\n";

TEST_F(ImapSessionTest, EnableReplies) {
    Session fresh(install_.Root(), {});
    EXPECT_EQ(fresh.Handle("a ENABLE QRESYNC").text, "a BAD Command not allowed in this state\r\n");
    Session session = LoggedIn();
    // A QRESYNC SELECT parameter is BAD until QRESYNC is enabled. ENABLE answers only the
    // extensions it turns on now: X-UNKNOWN is dropped, and a repeat, even in lower case, gives an
    // empty ENABLED. QRESYNC needs a list with a nonzero UIDVALIDITY, a numeric mod-sequence, a
    // valid known-UIDs set and, when present, a pair of sets for the sequence match. A repeated
    // QRESYNC, an unknown parameter or trailing words fail as invalid SELECT parameters.
    Run(session, {
        {"a SELECT INBOX (QRESYNC (1 1))", "a BAD QRESYNC is not enabled\r\n"},
        {"b ENABLE CONDSTORE QRESYNC IMAP4rev2 X-UNKNOWN",
         "* ENABLED CONDSTORE QRESYNC IMAP4rev2\r\nb OK ENABLE completed\r\n"},
        {"c ENABLE QRESYNC imap4rev2", "* ENABLED\r\nc OK ENABLE completed\r\n"},
        {"d SELECT INBOX (QRESYNC)", "d BAD Invalid QRESYNC parameter\r\n"},
        {"e SELECT INBOX (QRESYNC (0 1))", "e BAD Invalid QRESYNC parameter\r\n"},
        {"f SELECT INBOX (QRESYNC ({V} x))", "f BAD Invalid QRESYNC parameter\r\n"},
        {"g SELECT INBOX (QRESYNC ({V} 1 1:x))", "g BAD Invalid QRESYNC parameter\r\n"},
        {"h SELECT INBOX (QRESYNC ({V} 1 1:2 (1:2)))", "h BAD Invalid QRESYNC parameter\r\n"},
        {"i SELECT INBOX (QRESYNC ({V} 1) QRESYNC ({V} 1))", "i BAD Invalid SELECT parameters\r\n"},
        {"j SELECT INBOX (FROB)", "j BAD Invalid SELECT parameters\r\n"},
        {"k SELECT INBOX (CONDSTORE) extra", "k BAD Invalid SELECT parameters\r\n"},
    });
}

TEST_F(ImapSessionTest, SearchReturnAnswersEsearch) {
    Session session = LoggedIn();
    session.Handle("a SELECT INBOX");
    // Read before any STORE, so it is also the highest mod-sequence among the two messages that
    // the MODSEQ 1 step matches.
    std::int64_t modSeq = ImapStore(store_).Folder(kBox, "INBOX")->highestModSeq;
    // RETURN () means ALL, sent as a sequence set such as 1:2, and UID SEARCH puts UID after the
    // tag. COUNT comes before ALL although RETURN asked for ALL first. With no match, MIN, MAX and
    // ALL are left out but COUNT still says 0. Lower-case keywords are accepted. MODSEQ as a key
    // appends the highest mod-sequence among the matches.
    Run(session, {
        {"b SEARCH RETURN (MIN MAX COUNT) ALL", "* ESEARCH (TAG \"b\") MIN 1 MAX 2 COUNT 2\r\nb OK SEARCH completed\r\n"},
        {"c SEARCH RETURN () ALL", "* ESEARCH (TAG \"c\") ALL 1:2\r\nc OK SEARCH completed\r\n"},
        {"d UID SEARCH RETURN (ALL COUNT) SUBJECT two", "* ESEARCH (TAG \"d\") UID COUNT 1 ALL 2\r\nd OK SEARCH completed\r\n"},
        // Nothing found: MIN, MAX and ALL are left out, COUNT says 0.
        {"e SEARCH RETURN (MIN ALL) SUBJECT nothing", "* ESEARCH (TAG \"e\")\r\ne OK SEARCH completed\r\n"},
        {"f SEARCH RETURN (COUNT) DELETED", "* ESEARCH (TAG \"f\") COUNT 0\r\nf OK SEARCH completed\r\n"},
        {"g search return (count) charset UTF-8 all", "* ESEARCH (TAG \"g\") COUNT 2\r\ng OK SEARCH completed\r\n"},
        {"h SEARCH RETURN (ALL) MODSEQ 1",
         "* ESEARCH (TAG \"h\") ALL 1:2 MODSEQ " + std::to_string(modSeq) + "\r\nh OK SEARCH completed\r\n"},
        {"j SEARCH RETURN ALL", "j BAD RETURN needs a list of options\r\n"},
        {"k SEARCH RETURN (MIN", "k BAD Unbalanced parentheses\r\n"},
        {"l SEARCH RETURN (MIN)", "l BAD SEARCH needs a key\r\n"},
        {"i SEARCH RETURN (FROB) ALL", "i BAD Unknown RETURN option FROB\r\n"},
        // Without RETURN an IMAP4rev1 session hears SEARCH, as ever.
        {"m SEARCH ALL", "* SEARCH 1 2\r\nm OK SEARCH completed\r\n"},
    });
}

// SAVE keeps a search's result for "$": in sequence sets and as a search key.
TEST_F(ImapSessionTest, SearchResultSavedForDollar) {
    Session session = LoggedIn();
    session.Handle("a SELECT INBOX");
    // SAVE alone sends no ESEARCH line, only OK. Step e saves both messages although MIN is among
    // its options, as step f shows. Step g saves message 1, so NOT $ gives 2 and UID $ gives UID
    // 1. After UID EXPUNGE $ removes UID 1, the saved set is empty. $ may not be mixed with other
    // numbers in a set.
    Run(session, {
        {"b FETCH $ (UID)", "b OK FETCH completed\r\n"},  // nothing saved yet
        {"c SEARCH RETURN (SAVE) SUBJECT two", "c OK SEARCH completed\r\n"},
        {"d FETCH $ (UID)", "* 2 FETCH (UID 2)\r\nd OK FETCH completed\r\n"},
        {"e SEARCH RETURN (SAVE MIN COUNT) ALL", "* ESEARCH (TAG \"e\") MIN 1 COUNT 2\r\ne OK SEARCH completed\r\n"},
        {"f UID FETCH $ (FLAGS)", "* 1 FETCH (UID 1 FLAGS ())\r\n* 2 FETCH (UID 2 FLAGS ())\r\nf OK FETCH completed\r\n"},
        // MIN alone saves the one message.
        {"g SEARCH RETURN (MIN SAVE) ALL", "* ESEARCH (TAG \"g\") MIN 1\r\ng OK SEARCH completed\r\n"},
        {"h SEARCH NOT $", "* SEARCH 2\r\nh OK SEARCH completed\r\n"},
        {"i UID SEARCH UID $", "* SEARCH 1\r\ni OK SEARCH completed\r\n"},
        {"j STORE $ +FLAGS (\\Deleted)", "* 1 FETCH (FLAGS (\\Deleted))\r\nj OK STORE completed\r\n"},
        {"k UID EXPUNGE $", "* 1 EXPUNGE\r\nk OK EXPUNGE completed\r\n"},
        {"l FETCH $ (UID)", "l OK FETCH completed\r\n"},  // the expunged message left the result
        // A failed search with SAVE empties the result.
        {"m SEARCH RETURN (SAVE) ALL", "m OK SEARCH completed\r\n"},
        {"n SEARCH RETURN (SAVE) FROBNICATE", "n BAD Unknown search key FROBNICATE\r\n"},
        {"o FETCH $ (UID)", "o OK FETCH completed\r\n"},
        {"p FETCH $,1 (UID)", "p BAD Invalid message set\r\n"},
    });
}

TEST_F(ImapSessionTest, Imap4rev2Session) {
    Session session = LoggedIn();
    // Delivered after login but before SELECT. Once IMAP4rev2 is on, this session neither reports
    // a RECENT count nor shows \Recent on the message.
    Deliver("Subject: three\r\n\r\n3\r\n");  // would be recent to an IMAP4rev1 session
    // Under IMAP4rev2, SELECT omits RECENT and adds a LIST line for the folder, and every SEARCH
    // answers as ESEARCH. After step h, STATUS DELETED counts message 2, and SIZE is the total
    // length of the three messages.
    Run(session, {
        {"a ENABLE IMAP4rev2", "* ENABLED IMAP4rev2\r\na OK ENABLE completed\r\n"},
        {"b SELECT INBOX",
         kSelectHead + "* 3 EXISTS\r\n* LIST () \"/\" \"INBOX\"\r\n* OK [UNSEEN 1] First unseen\r\n"
                       "* OK [UIDVALIDITY {V}] UIDs valid\r\n* OK [UIDNEXT 4] Predicted next UID\r\n"
                       "b OK [READ-WRITE] SELECT completed\r\n"},
        {"c FETCH 3 FLAGS", "* 3 FETCH (FLAGS ())\r\nc OK FETCH completed\r\n"},
        {"d SEARCH ALL", "* ESEARCH (TAG \"d\") ALL 1:3\r\nd OK SEARCH completed\r\n"},
        {"e UID SEARCH SUBJECT two", "* ESEARCH (TAG \"e\") UID ALL 2\r\ne OK SEARCH completed\r\n"},
        {"f SEARCH SUBJECT nothing", "* ESEARCH (TAG \"f\")\r\nf OK SEARCH completed\r\n"},
        {"g SEARCH RETURN (COUNT) ALL", "* ESEARCH (TAG \"g\") COUNT 3\r\ng OK SEARCH completed\r\n"},
        {"h STORE 2 +FLAGS.SILENT (\\Deleted)", "h OK STORE completed\r\n"},
        {"i STATUS INBOX (MESSAGES DELETED SIZE)",
         "* STATUS \"INBOX\" (MESSAGES 3 DELETED 1 SIZE " +
             std::to_string(kFirst.size() + kSecond.size() + std::string("Subject: three\r\n\r\n3\r\n").size()) +
             ")\r\ni OK STATUS completed\r\n"},
    });
    // Made in the store without its parent, so Projects exists only as a level in the name.
    ASSERT_TRUE(ImapStore(store_).CreateFolder(kBox, "Projects/2026"));
    // Under IMAP4rev2 such a level shows \NonExistent. EXAMINE of the empty Projects/2026 first
    // says CLOSED for INBOX, has no UNSEEN line and predicts UID 1.
    Run(session, {
        {"k LIST \"\" P%", "* LIST (\\NonExistent \\HasChildren) \"/\" \"Projects\"\r\nk OK LIST completed\r\n"},
        {"l LIST \"\" P*", "* LIST (\\HasNoChildren) \"/\" \"Projects/2026\"\r\nl OK LIST completed\r\n"},
        // Selecting again closes the folder first, and says so.
        {"m EXAMINE Projects/2026",
         "* OK [CLOSED] Previous folder closed\r\n* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n"
         "* OK [PERMANENTFLAGS ()] Flags permitted\r\n* 0 EXISTS\r\n* LIST () \"/\" \"Projects/2026\"\r\n"
         "* OK [UIDVALIDITY " + std::to_string(ImapStore(store_).Folder(kBox, "Projects/2026")->uidValidity) +
             "] UIDs valid\r\n* OK [UIDNEXT 1] Predicted next UID\r\nm OK [READ-ONLY] EXAMINE completed\r\n"},
    });
    // Another IMAP4rev1 session: the message nobody took is recent there; a level that is
    // no folder is \Noselect.
    Session rev1 = LoggedIn();
    // The IMAP4rev1 session lists the level as \Noselect. Its STATUS RECENT counts the third
    // message, which the IMAP4rev2 session never claimed.
    Run(rev1, {
        {"a LIST \"\" P%", "* LIST (\\Noselect \\HasChildren) \"/\" \"Projects\"\r\na OK LIST completed\r\n"},
        {"b STATUS INBOX (RECENT)", "* STATUS \"INBOX\" (RECENT 1)\r\nb OK STATUS completed\r\n"},
    });
}

// An IMAP4rev2 session names folders in UTF-8; the store keeps IMAP4rev1's modified
// UTF-7, so both revisions meet the same folder.
TEST_F(ImapSessionTest, Imap4rev2FolderNamesAreUtf8) {
    // The 4 letters "Entw", one 2-octet letter, then "rfe".
    const std::string name = "Entw\xC3\xBC" "rfe";  // 9 octets
    Session rev2 = LoggedIn();
    Session rev1 = LoggedIn();
    // The name is not plain ASCII, so it is sent as a non-synchronizing literal and comes back as
    // literals in LIST and STATUS. "Tom & Jerry" is plain ASCII and travels quoted.
    Run(rev2, {
        {"a ENABLE IMAP4rev2", "* ENABLED IMAP4rev2\r\na OK ENABLE completed\r\n"},
        {"b CREATE {9+}\r\n" + name, "b OK CREATE completed\r\n"},
        {"c LIST \"\" Entw*", "* LIST (\\HasNoChildren) \"/\" {9}\r\n" + name + "\r\nc OK LIST completed\r\n"},
        {"d STATUS {9+}\r\n" + name + " (MESSAGES)", "* STATUS {9}\r\n" + name + " (MESSAGES 0)\r\nd OK STATUS completed\r\n"},
        {"e CREATE \"Tom & Jerry\"", "e OK CREATE completed\r\n"},
    });
    // The IMAP4rev1 session sees the same folders in modified UTF-7, where the "&" of "Tom &
    // Jerry" becomes "&-". It then creates a folder whose name it gives in modified UTF-7.
    Run(rev1, {
        {"a LIST \"\" Entw*", "* LIST (\\HasNoChildren) \"/\" \"Entw&APw-rfe\"\r\na OK LIST completed\r\n"},
        {"b LIST \"\" Tom*", "* LIST (\\HasNoChildren) \"/\" \"Tom &- Jerry\"\r\nb OK LIST completed\r\n"},
        {"c CREATE &ZeVnLIqe-", "c OK CREATE completed\r\n"},
    });
    // The folder created by the IMAP4rev1 session reaches IMAP4rev2 as a 9-octet UTF-8 literal,
    // matched by a pattern that ends in its last 3 octets. "Tom & Jerry" is deleted by its plain
    // name.
    Run(rev2, {
        {"f LIST \"\" \"%\xE8\xAA\x9E\"", "* LIST (\\HasNoChildren) \"/\" {9}\r\n\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\r\nf OK LIST completed\r\n"},
        {"g DELETE \"Tom & Jerry\"", "g OK DELETE completed\r\n"},
    });
}

// \Recent belongs to the first session that selects the folder after the message came;
// EXAMINE only looks.
TEST_F(ImapSessionTest, RecentIsOneSessionsOnly) {
    // Arrives after SetUp's claim, so it is still unclaimed when the sessions below first look.
    Deliver("Subject: three\r\n\r\n3\r\n");
    Session examiner = LoggedIn(), first = LoggedIn(), second = LoggedIn();
    auto head = [](int exists, int recent) {
        return "* " + std::to_string(exists) + " EXISTS\r\n* " + std::to_string(recent) + " RECENT\r\n";
    };
    // EXAMINE reports the third message as recent but does not take it, so the first SELECT still
    // finds it recent and the second SELECT does not.
    auto examine = examiner.Handle("a EXAMINE INBOX").text;
    EXPECT_NE(examine.find(head(3, 1)), std::string::npos) << examine;
    auto selected = first.Handle("a SELECT INBOX").text;
    EXPECT_NE(selected.find(head(3, 1)), std::string::npos) << selected;
    selected = second.Handle("a SELECT INBOX").text;
    EXPECT_NE(selected.find(head(3, 0)), std::string::npos) << selected;
    // The first session holds \Recent on message 3. FETCH shows the flag, RECENT and NEW (recent
    // and unseen) find 3, and OLD finds the other two.
    Run(first, {
        {"b FETCH 2:3 FLAGS", "* 2 FETCH (FLAGS ())\r\n* 3 FETCH (FLAGS (\\Recent))\r\nb OK FETCH completed\r\n"},
        {"c SEARCH RECENT", "* SEARCH 3\r\nc OK SEARCH completed\r\n"},
        {"d SEARCH NEW", "* SEARCH 3\r\nd OK SEARCH completed\r\n"},
        {"e SEARCH OLD", "* SEARCH 1 2\r\ne OK SEARCH completed\r\n"},
    });
    // Without \Recent on message 3, the second session's SEARCH RECENT is an empty "* SEARCH"
    // line.
    Run(second, {
        {"b FETCH 3 FLAGS", "* 3 FETCH (FLAGS ())\r\nb OK FETCH completed\r\n"},
        {"c SEARCH RECENT", "* SEARCH\r\nc OK SEARCH completed\r\n"},
    });
    // A fourth message: the second session notices it first and takes it.
    Deliver("Subject: four\r\n\r\n4\r\n");
    // The second session's NOOP is the first to notice message 4, so it claims it.
    EXPECT_EQ(second.Handle("d NOOP").text, head(4, 1) + "d OK NOOP completed\r\n");
    EXPECT_EQ(first.Handle("f NOOP").text, head(4, 1) + "f OK NOOP completed\r\n");  // still its third
    // The first session's recent set is still only its message 3, not message 4.
    EXPECT_EQ(first.Handle("g SEARCH RECENT").text, "* SEARCH 3\r\ng OK SEARCH completed\r\n");
    EXPECT_EQ(examiner.Handle("b NOOP").text, head(4, 1) + "b OK NOOP completed\r\n");  // looks, takes nothing
    Session status = LoggedIn();
    // Each message has been claimed by some session, so a new session's STATUS counts 0 recent.
    EXPECT_EQ(status.Handle("a STATUS INBOX (RECENT)").text, "* STATUS \"INBOX\" (RECENT 0)\r\na OK STATUS completed\r\n");
}

TEST_F(ImapSessionTest, QresyncReportsVanishedUids) {
    Deliver("Subject: three\r\n\r\n3\r\n");
    ImapStore imap(store_);
    // Reads the folder's highest mod-sequence from the store at call time. known is taken after
    // Sync, so it covers the third delivery.
    auto modSeqNow = [&] { return std::to_string(imap.Folder(kBox, "INBOX")->highestModSeq); };
    imap.Sync(kBox, *imap.Folder(kBox, "INBOX"));
    std::string known = modSeqNow();
    Session watcher = LoggedIn();
    // ENABLE QRESYNC also brings CONDSTORE, so SELECT reports HIGHESTMODSEQ without a CONDSTORE
    // parameter.
    Run(watcher, {{"a ENABLE QRESYNC", "* ENABLED QRESYNC\r\na OK ENABLE completed\r\n"}});
    EXPECT_NE(watcher.Handle("b SELECT INBOX").text.find("* OK [HIGHESTMODSEQ " + known + "] Highest\r\n"),
              std::string::npos);
    // Another session expunges while the watcher idles: VANISHED, not EXPUNGE.
    Session other = LoggedIn();
    other.Handle("a SELECT INBOX");
    // IDLE first answers with the "+ idling" continuation and no tagged line; the tagged OK comes
    // from IdleEnd.
    EXPECT_EQ(watcher.Handle("c IDLE").Wire(), "+ idling\r\n");
    other.Handle("b STORE 1 +FLAGS.SILENT (\\Deleted)");
    EXPECT_EQ(other.Handle("c EXPUNGE").text, "* 1 EXPUNGE\r\nc OK EXPUNGE completed\r\n");
    EXPECT_EQ(watcher.IdleUpdates(), "* VANISHED 1\r\n");
    EXPECT_EQ(watcher.IdleEnd("DONE").text, "c OK IDLE terminated\r\n");
    // A flag changed, and the third message deleted by POP3.
    other.Handle("d STORE 1 +FLAGS.SILENT (\\Answered)");
    std::string answered = modSeqNow();
    auto list = store_.MailboxMessageList(kBox);
    ASSERT_EQ(list.size(), 2u);
    // list[1] is UID 3, the third message.
    store_.MarkMailboxMessage(kBox, list[1].msgId);
    store_.PurgeMarkedMessages(kBox);
    // NOOP reports the vanished UID 3, then the flag change of UID 2, now number 1, with its new
    // mod-sequence.
    EXPECT_EQ(watcher.Handle("d NOOP").text, "* VANISHED 3\r\n* 1 FETCH (FLAGS (\\Answered) UID 2 MODSEQ (" + answered +
                                                 "))\r\nd OK NOOP completed\r\n");
    std::string changed = "* 1 FETCH (UID 2 FLAGS (\\Answered) MODSEQ (" + answered + "))\r\n";
    // CHANGEDSINCE known with VANISHED reports both UIDs expunged after known as VANISHED
    // (EARLIER), before the changed FETCH. Over UIDs 2:3 and since answered, only 3 is vanished,
    // and UID 2 is not reported because its mod-sequence equals answered rather than exceeding it.
    // VANISHED needs UID FETCH and CHANGEDSINCE.
    Run(watcher, {
        {"e UID FETCH 1:* (FLAGS) (CHANGEDSINCE " + known + " VANISHED)",
         "* VANISHED (EARLIER) 1,3\r\n" + changed + "e OK FETCH completed\r\n"},
        {"f UID FETCH 2:3 (FLAGS) (VANISHED CHANGEDSINCE " + answered + ")",
         "* VANISHED (EARLIER) 3\r\nf OK FETCH completed\r\n"},
        {"g FETCH 1 (FLAGS) (CHANGEDSINCE 1 VANISHED)", "g BAD VANISHED needs UID FETCH and QRESYNC enabled\r\n"},
        {"h UID FETCH 1 (FLAGS) (VANISHED)", "h BAD Invalid FETCH modifier\r\n"},
    });
    // A client back with what it knew: the UIDs gone since and the flags changed since.
    const std::string tail = "* OK [UIDVALIDITY {V}] UIDs valid\r\n* OK [UIDNEXT 4] Predicted next UID\r\n"
                             "* OK [HIGHESTMODSEQ " + modSeqNow() + "] Highest\r\n";
    // Each reselect closes INBOX first, hence CLOSED, and one message is left. The order is FLAGS,
    // counts, UNSEEN, then tail's UIDVALIDITY, UIDNEXT and HIGHESTMODSEQ, and last the QRESYNC
    // answer.
    const std::string head = "* OK [CLOSED] Previous folder closed\r\n" + kSelectHead + "* 1 EXISTS\r\n* 0 RECENT\r\n" +
                             "* OK [UNSEEN 1] First unseen\r\n";
    // Known UIDs 2:3 narrow VANISHED to 3, and the sequence-match pair 1:3 1:3 leaves the answer
    // as with no pair. The current mod-sequence leaves nothing to report, and a wrong UIDVALIDITY
    // gets no VANISHED or FETCH. Selecting a missing folder still closes INBOX before the NO, so
    // nothing is selected afterwards.
    Run(watcher, {
        {"i SELECT INBOX (QRESYNC ({V} " + known + "))",
         head + tail + "* VANISHED (EARLIER) 1,3\r\n" + changed + "i OK [READ-WRITE] SELECT completed\r\n"},
        {"j SELECT INBOX (QRESYNC ({V} " + known + " 2:3))",
         head + tail + "* VANISHED (EARLIER) 3\r\n" + changed + "j OK [READ-WRITE] SELECT completed\r\n"},
        {"k SELECT INBOX (QRESYNC ({V} " + known + " 1:3 (1:3 1:3)))",
         head + tail + "* VANISHED (EARLIER) 1,3\r\n" + changed + "k OK [READ-WRITE] SELECT completed\r\n"},
        {"l SELECT INBOX (QRESYNC ({V} " + modSeqNow() + "))", head + tail + "l OK [READ-WRITE] SELECT completed\r\n"},
        // Another UIDVALIDITY: what the client knew is of no use; nothing more is said.
        {"m SELECT INBOX (QRESYNC (1 " + known + "))", head + tail + "m OK [READ-WRITE] SELECT completed\r\n"},
        {"n SELECT Nowhere", "* OK [CLOSED] Previous folder closed\r\nn NO [NONEXISTENT] No such folder\r\n"},
    });
    // The expunges from before the store kept them: every UID the folder lacks.
    store_.Db().ExecScript("UPDATE aImapFolder SET tExpungedFloor = tHighestModSeq");
    // There is no CLOSED line because the failed SELECT Nowhere left no folder selected. The head
    // keeps only kSelectHead's FLAGS line and gives EXAMINE an empty PERMANENTFLAGS list.
    Run(watcher, {
        {"o EXAMINE INBOX (QRESYNC ({V} " + known + "))",
         kSelectHead.substr(0, kSelectHead.find("* OK")) + "* OK [PERMANENTFLAGS ()] Flags permitted\r\n" +
             "* 1 EXISTS\r\n* 0 RECENT\r\n* OK [UNSEEN 1] First unseen\r\n" + tail + "* VANISHED (EARLIER) 1,3\r\n" +
             changed + "o OK [READ-ONLY] EXAMINE completed\r\n"},
    });
    // The session's own expunges and moves come as VANISHED too.
    Deliver("Subject: four\r\n\r\n4\r\n");
    Deliver("Subject: five\r\n\r\n5\r\n");
    watcher.Handle("p SELECT INBOX");
    // Read after the SELECT, so the next change, the STORE of UID 4, gets exactly one more.
    std::string deleted = std::to_string(imap.Folder(kBox, "INBOX")->highestModSeq + 1);
    // The messages are now UIDs 2, 4 and 5, so UID 4 is number 2, and with CONDSTORE on through
    // QRESYNC, FLAGS.SILENT still reports the new MODSEQ. This session hears of its own UID
    // EXPUNGE and MOVE as VANISHED. MOVE 2:5 takes only UIDs 2 and 5, which become 1 and 2 in
    // Trash, empty until then in this test.
    Run(watcher, {
        {"q UID STORE 4 +FLAGS.SILENT (\\Deleted)", "* 2 FETCH (UID 4 MODSEQ (" + deleted + "))\r\nq OK STORE completed\r\n"},
        {"r UID EXPUNGE 4", "* VANISHED 4\r\nr OK EXPUNGE completed\r\n"},
        {"s UID MOVE 2:5 Trash", "* OK [COPYUID {T} 2,5 1:2] Moved\r\n* VANISHED 2,5\r\ns OK MOVE completed\r\n"},
    });
}

}  // namespace
}  // namespace orvex::imap
