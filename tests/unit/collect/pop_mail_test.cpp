/*
 * Runs TvkPopMail, the POP3 collection client, against a scripted POP3 server started for each
 * test, and checks three things: the server's command log, what the OnPopMail handler receives,
 * and the error text of a run. Collection wraps one ReceiveMail call. It records each handed-over
 * message with its local box and a snapshot of the server log at that moment, and it turns a
 * thrown exception into a string. The tests cover delete and keep (UIDL) modes, failures that end
 * a run without QUIT, the progress view and cancelling, size and room limits, the TLS modes, TLS
 * settings read from System.snm, and host:port splitting.
 */
#include "store/collect/pop_mail.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "store/collect/collect_tls.h"
#include "store/text_util.h"
#include "tests/support/temp_install.h"
#include "tests/support/test_certificates.h"
#include "tests/support/wait_until.h"
#include "tests/unit/collect/pop3_script.h"

namespace orvex {
namespace {

using test::Pop3Script;

// One handed-over message: its lines as read back from the message file, the local box passed to
// the handler, and the server log taken inside the handler, so a test can tell which commands came
// before the hand-over.
struct Fetched {
    std::vector<std::string> lines;
    std::string localBox;
    std::vector<std::string> logAtHandOver;  // the server's command log when the handler ran
};

// Runs one collection against the scripted server and records what the handler got.
struct Collection {
    // The whole run happens in the constructor. keep sets ReserveMailOnServer and prior fills
    // PriorUIDL. Any exception from ReceiveMail is caught and its what() stored, so an empty error
    // means the run completed.
    explicit Collection(Pop3Script& server, bool keep = false, std::vector<std::string> prior = {}) {
        pop.ReserveMailOnServer = keep;
        pop.ShowProgress = false;
        pop.PriorUIDL = std::move(prior);
        // A 2 second read timeout lets the "silent server" failure case end quickly with "Read
        // Timeout" instead of blocking the test.
        pop.ReadTimeout = std::chrono::milliseconds(2000);
        // The handler holds server by reference and snapshots its log on every call; that snapshot
        // is how the delete-mode test proves DELE n was sent before message n was handed over.
        pop.OnPopMail = [this, &server](const FetchedMessage& message, const std::string& box) {
            fetched.push_back({SplitLines(test::ReadFile(message.file)), box, server.Log()});
        };
        try {
            pop.ReceiveMail("127.0.0.1", "user", server.Port(), "box@office.example", "secret");
        } catch (const std::exception& e) {
            error = e.what();
        }
    }
    // The constructor body uses pop, fetched and error; as members they are constructed before
    // that body runs, whatever their place in the struct.
    TvkPopMail pop;
    std::vector<Fetched> fetched;
    std::string error;
};

// Exact match of a whole log line, so "RETR 1" does not match "RETR 10".
bool Sent(const std::vector<std::string>& log, std::string_view command) {
    return std::find(log.begin(), log.end(), command) != log.end();
}

// rfind(prefix, 0) only looks for a match starting at position 0, which makes this a prefix test
// for each log line.
bool AnyStartsWith(const std::vector<std::string>& log, std::string_view prefix) {
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

// In delete mode the client sends one STAT and then LIST n, RETR n, DELE n for each message, and
// QUIT at the end. The second message's ".dotted" and "." lines must reach the handler exactly as
// scripted.
TEST(PopMail, DeleteModeFetchesDeletesThenHandsOverAndQuits) {
    Pop3Script server(R"({"messages": [{"uidl": "u1", "lines": ["Subject: one", "", "body 1"]},
                                       {"uidl": "u2", "lines": ["Subject: two", "", ".dotted", "."]}]})");
    Collection run(server);
    ASSERT_EQ(run.error, "");
    ASSERT_EQ(run.fetched.size(), 2u);
    EXPECT_EQ(run.fetched[0].lines, (std::vector<std::string>{"Subject: one", "", "body 1"}));
    EXPECT_EQ(run.fetched[1].lines, (std::vector<std::string>{"Subject: two", "", ".dotted", "."}));
    EXPECT_EQ(run.fetched[0].localBox, "box@office.example");
    // DELE is sent before the handler stores the message.
    EXPECT_EQ(run.fetched[0].logAtHandOver.back(), "DELE 1");
    EXPECT_EQ(run.fetched[1].logAtHandOver.back(), "DELE 2");
    EXPECT_EQ(server.Log(), (std::vector<std::string>{"CONNECT", "CAPA", "USER user", "PASS secret", "STAT", "LIST 1",
                                                      "RETR 1", "DELE 1", "LIST 2", "RETR 2", "DELE 2", "QUIT"}));
    // TotalCount is the STAT count of 2. No UIDL command appears in the log in delete mode, and
    // CurUIDL stays empty.
    EXPECT_EQ(run.pop.TotalCount(), 2);
    EXPECT_TRUE(run.pop.CurUIDL.empty());
}

// Keep mode asks UIDL for each message and retrieves only those not in PriorUIDL. " u3 " still
// matches u3 because prior entries are trimmed. CurUIDL then lists every UIDL on the server in
// server order, known or new, and no DELE is ever sent.
TEST(PopMail, KeepModeFetchesOnlyNewMessagesAndListsAllKept) {
    Pop3Script server(R"({"messages": [{"uidl": "u1", "lines": ["a"]}, {"uidl": "u2", "lines": ["b"]},
                                       {"uidl": "u3", "lines": ["c"]}]})");
    Collection run(server, /*keep=*/true, {"u1", " u3 "});
    ASSERT_EQ(run.error, "");
    ASSERT_EQ(run.fetched.size(), 1u);
    EXPECT_EQ(run.fetched[0].lines, std::vector<std::string>{"b"});
    EXPECT_EQ(run.pop.CurUIDL, (std::vector<std::string>{"u1", "u2", "u3"}));
    auto log = server.Log();
    EXPECT_FALSE(Sent(log, "RETR 1"));
    EXPECT_TRUE(Sent(log, "RETR 2"));
    EXPECT_FALSE(Sent(log, "RETR 3"));
    EXPECT_FALSE(AnyStartsWith(log, "DELE"));
    EXPECT_TRUE(Sent(log, "QUIT"));
}

// When every UIDL is already known, no RETR is sent, but the session still ends with QUIT and
// CurUIDL lists both.
TEST(PopMail, KeepModeWithEveryUidlKnownFetchesNothing) {
    Pop3Script server(R"({"messages": [{"uidl": "u1", "lines": ["a"]}, {"uidl": "u2", "lines": ["b"]}]})");
    Collection run(server, true, {"u1", "u2"});
    ASSERT_EQ(run.error, "");
    EXPECT_TRUE(run.fetched.empty());
    EXPECT_EQ(run.pop.CurUIDL, (std::vector<std::string>{"u1", "u2"}));
    EXPECT_FALSE(AnyStartsWith(server.Log(), "RETR"));
    EXPECT_TRUE(Sent(server.Log(), "QUIT"));
}

// The reply overrides give UIDL 1 as "  AbC   " with padding and UIDL 2 as "abc". The trimmed
// "AbC" matches the prior entry, so message 1 is skipped. "abc" differs only in case, so message 2
// is retrieved. CurUIDL holds the trimmed forms.
TEST(PopMail, UidlMatchIsTrimmedButCaseSensitive) {
    Pop3Script server(R"({"messages": [{"uidl": "x", "lines": ["a"]}, {"uidl": "y", "lines": ["b"]}],
                          "replies": {"UIDL 1": "+OK 1    AbC   ", "UIDL 2": "+OK 2 abc"}})");
    Collection run(server, true, {"AbC"});
    ASSERT_EQ(run.error, "");
    ASSERT_EQ(run.fetched.size(), 1u);
    EXPECT_EQ(run.fetched[0].lines, std::vector<std::string>{"b"});
    EXPECT_EQ(run.pop.CurUIDL, (std::vector<std::string>{"AbC", "abc"}));
}

// A STAT count of 0 goes straight to QUIT, even in keep mode: no LIST and no UIDL is sent.
TEST(PopMail, StatZeroSendsOnlyQuit) {
    Pop3Script server(R"({"messages": []})");
    Collection run(server, true);
    ASSERT_EQ(run.error, "");
    EXPECT_EQ(server.Log(), (std::vector<std::string>{"CONNECT", "CAPA", "USER user", "PASS secret", "STAT", "QUIT"}));
    EXPECT_TRUE(run.pop.CurUIDL.empty());
}

// Status lines are matched without regard to case: "+ok" and "+oK" are both taken as success, both
// in the greeting and in each reply.
TEST(PopMail, LowerCaseOkCountsAsSuccess) {
    Pop3Script server(R"({"greeting": "+ok hello", "messages": [{"uidl": "u1", "lines": ["a"]}],
                          "replies": {"USER": "+ok", "PASS": "+ok in", "STAT": "+ok 1 3", "LIST 1": "+ok 1 3",
                                      "DELE 1": "+oK gone"}})");
    Collection run(server);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.fetched.size(), 1u);
}

// DELE 1 is refused, yet message 1 is still handed over and the run goes on to message 2 and QUIT;
// a refused DELE is not a run failure.
TEST(PopMail, RefusedDeleDoesNotEndTheRun) {
    Pop3Script server(R"({"messages": [{"uidl": "u1", "lines": ["a"]}, {"uidl": "u2", "lines": ["b"]}],
                          "replies": {"DELE 1": "-ERR message locked"}})");
    Collection run(server);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.fetched.size(), 2u);
    EXPECT_TRUE(Sent(server.Log(), "DELE 2"));
    EXPECT_TRUE(Sent(server.Log(), "QUIT"));
}

// Failures that end the run: the error text, and no QUIT, so the server keeps everything.
struct FailureCase {
    // name labels the case in SCOPED_TRACE, script is the server script without its message list,
    // and error is the exact expected error text.
    const char* name;
    const char* script;
    const char* error;
};

// The unknown-status case expects the reply quoted from its fifth character on: "HELLO there"
// becomes "O there".
TEST(PopMail, FailuresEndTheRunWithoutQuit) {
    const FailureCase cases[] = {
        {"password refused", R"({"replies": {"PASS": "-ERR invalid password"}})", "invalid password"},
        {"unknown status", R"({"replies": {"USER": "HELLO there"}})",
         "Unrecognized POP3 Response Header:\n\"O there\""},
        {"closed mid-run", R"({"close_on": "RETR 2"})", "Connection closed by the server"},
        {"silent server", R"({"hang_on": "LIST 1"})", "Read Timeout"},
        {"UIDL refused", R"({"replies": {"UIDL 1": "-ERR no UIDL here"}})", "no UIDL here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string script = c.script;
        // Inserting at index 1, just after the opening brace, adds the two-message list to each
        // script: {"replies": ...} becomes {"messages": [...], "replies": ...}.
        script.insert(1, R"("messages": [{"uidl": "u1", "lines": ["a"]}, {"uidl": "u2", "lines": ["b"]}], )");
        Pop3Script server(script);
        // Keep mode is turned on only for "UIDL refused", since UIDL is only sent in keep mode;
        // every other case runs in delete mode.
        Collection run(server, std::string_view(c.name) == "UIDL refused");
        EXPECT_EQ(run.error, c.error);
        // Under POP3, DELE takes effect only when QUIT ends the session, so leaving out QUIT after
        // a failure means the server discards none of its messages.
        EXPECT_FALSE(Sent(server.Log(), "QUIT"));
    }
}

// DELE 1 was sent and message 1 was handed over, but the connection closes at RETR 2 before any
// QUIT, so MessageCount, asked in a fresh session, still sees both messages.
TEST(PopMail, DeleteModeFailingHalfWayLeavesEveryMessageAtTheServer) {
    Pop3Script server(R"({"messages": [{"uidl": "u1", "lines": ["a"]}, {"uidl": "u2", "lines": ["b"]}],
                          "close_on": "RETR 2"})");
    Collection run(server);
    EXPECT_EQ(run.error, "Connection closed by the server");
    EXPECT_EQ(run.fetched.size(), 1u);
    EXPECT_TRUE(Sent(server.Log(), "DELE 1"));
    EXPECT_EQ(server.MessageCount(), 2);
}

// With no View set, the connect failure is thrown as PopMailError, and its text is "Connection
// refused".
TEST(PopMail, RefusedConnectionIsAnError) {
    Pop3Script server(R"({})");
    TvkPopMail pop;
    pop.ShowProgress = false;
    std::uint16_t closedPort = server.UnusedPort();
    try {
        pop.ReceiveMail("127.0.0.1", "user", closedPort, "box", "pw");
        FAIL() << "no error";
    } catch (const PopMailError& e) {
        EXPECT_STREQ(e.what(), "Connection refused");
    }
}

// TestLogin only logs in: it sends neither STAT nor QUIT. It returns "Test Passed", or a fixed
// failure text followed by the server's reply after "-ERR ".
TEST(PopMail, TestLoginReportsAndNeverQuits) {
    Pop3Script good(R"({})");
    TvkPopMail pop;
    pop.ShowProgress = false;
    EXPECT_EQ(pop.TestLogin("127.0.0.1", "user", good.Port(), "secret"), "Test Passed");
    EXPECT_FALSE(Sent(good.Log(), "QUIT"));
    EXPECT_FALSE(Sent(good.Log(), "STAT"));

    Pop3Script bad(R"({"replies": {"PASS": "-ERR wrong"}})");
    EXPECT_EQ(pop.TestLogin("127.0.0.1", "user", bad.Port(), "secret"),
              "Test Failed! Please check your setting\nFailed reason:wrong");
}

// The console's progress window, reduced to what the run does with it.
class RecordingView : public PopMailView {
public:
    // Open records the caption and server passed in (the user name and host, as the expected calls
    // show) and makes the view visible.
    void Open(std::string_view caption, std::string_view server) override {
        calls.push_back("open " + std::string(caption) + " " + std::string(server));
        visible = true;
    }
    void SetInfo(std::string_view text) override { calls.push_back("info " + std::string(text)); }
    void SetProgressMax(std::int64_t) override {}
    // Hiding the view at the first positive progress position acts as the user closing the window;
    // the run reads that through IsVisible as a cancel.
    void SetProgress(std::int64_t position) override {
        if (position > 0 && cancelAtFirstProgress) visible = false;
    }
    bool IsVisible() const override { return visible; }
    void Close() override { calls.push_back("close"); }
    void ProcessEvents() override {}
    // The run shows a failure text here when a View is set, instead of throwing it.
    void ShowMessage(std::string_view text) override { messages.emplace_back(text); }

    bool visible = false;
    bool cancelAtFirstProgress = false;
    std::vector<std::string> calls;
    std::vector<std::string> messages;
};

// With a View set, the run reports each stage through SetInfo in this order and closes the view at
// the end. A completed run shows no message.
TEST(PopMail, ProgressViewShowsStatusAndTakesFailures) {
    Pop3Script server(R"({"messages": [{"uidl": "u1", "lines": ["a"]}]})");
    RecordingView view;
    TvkPopMail pop;
    pop.View = &view;
    pop.ReceiveMail("127.0.0.1", "user", server.Port(), "box", "pw");
    EXPECT_TRUE(view.messages.empty());
    std::vector<std::string> expected{"open user 127.0.0.1", "info Connecting", "info Logining", "info Connected",
                                      "info Mails count 1", "info Receving 1th Mail,Total Mail Count 1",
                                      "info Mail No. 1 Received", "close"};
    EXPECT_EQ(view.calls, expected);

    Pop3Script refusing(R"({"replies": {"PASS": "-ERR locked"}})");
    RecordingView view2;
    pop.View = &view2;
    // With a View, a refused login does not throw: the reply text after "-ERR " goes to
    // ShowMessage.
    EXPECT_NO_THROW(pop.ReceiveMail("127.0.0.1", "user", refusing.Port(), "box", "pw"));
    EXPECT_EQ(view2.messages, std::vector<std::string>{"locked"});
}

// The view turns invisible during the read of message 1. No message is handed over, "Not
// Connected" is shown, LIST 2 is never sent, and there is no QUIT, so nothing is deleted.
TEST(PopMail, CancelSkipsTheRestAndEndsWithNotConnected) {
    Pop3Script server(R"({"messages": [{"uidl": "u1", "lines": ["a", "b"]}, {"uidl": "u2", "lines": ["c"]}]})");
    RecordingView view;
    view.cancelAtFirstProgress = true;
    TvkPopMail pop;
    pop.View = &view;
    int handed = 0;
    pop.OnPopMail = [&](const FetchedMessage&, const std::string&) { ++handed; };
    pop.ReceiveMail("127.0.0.1", "user", server.Port(), "box", "pw");
    EXPECT_EQ(handed, 0);
    EXPECT_EQ(view.messages, std::vector<std::string>{"Not Connected"});
    EXPECT_FALSE(Sent(server.Log(), "QUIT"));
    EXPECT_FALSE(Sent(server.Log(), "LIST 2"));
}

// A hostile server: a count no mailbox holds, a connection that breaks after a refused
// DELE. The run ends at once with the reason, sends nothing more and never QUIT.
TEST(PopMail, EndlessCountAndBrokenConnectionEndTheRun) {
    // The message list for both scripts below, spliced in right after the opening brace.
    const char* message = R"("messages": [{"uidl": "u1", "lines": ["a"]}, {"uidl": "u2", "lines": ["b"]}], )";
    {
        // The STAT count of 999999999999999999 is over the cap of 1000000 messages a run accepts,
        // so the run fails right after STAT without sending LIST.
        Pop3Script server(std::string("{") + message +
                          R"("replies": {"STAT": "+OK 999999999999999999 0", "DELE 1": "-ERR no"},
                              "close_after": "DELE 1"})");
        Collection run(server);
        EXPECT_EQ(run.error, "The server reports 999999999999999999 messages, more than 1000000 a run takes");
        EXPECT_TRUE(run.fetched.empty());
        EXPECT_EQ(server.Log().back(), "STAT");
    }
    {
        // A count of 500000 is under the cap, so the run starts. After the refused DELE 1 the
        // server closes, and the run ends with that error instead of going on through the
        // remaining numbers.
        Pop3Script server(std::string("{") + message +
                          R"("replies": {"STAT": "+OK 500000 0", "DELE 1": "-ERR no"}, "close_after": "DELE 1"})");
        Collection run(server);
        EXPECT_EQ(run.error, "Connection closed by the server");
        EXPECT_EQ(run.fetched.size(), 1u);
        EXPECT_EQ(server.Log().back(), "DELE 1");
        EXPECT_FALSE(Sent(server.Log(), "QUIT"));
    }
}

// Hidden files a run left in the directory.
std::vector<std::string> LeftOver(const std::filesystem::path& dir) {
    // Collects the paths of files whose names start with kTempMsgPrefix, the prefix the client
    // uses for messages being written.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path().filename().string().starts_with(kTempMsgPrefix)) names.push_back(entry.path().string());
    return names;
}

// The big message is 100 lines of 70 bytes plus CRLF each, 7200 bytes. MaxMessageSize of 7199 is
// one byte short, so LIST 1 alone rules it out. It is never retrieved or deleted and is reported
// through OnLeftAtServer. "small" plus CRLF is the 7-byte message that is handed over.
TEST(PopMail, MessageLargerThanTheLimitStaysAtTheServer) {
    test::TempInstall spool;
    // 100 lines of 70 bytes: 7,200 bytes with their line ends.
    const std::string big = R"({"uidl": "big", "lines": [], "repeat": [")" + std::string(70, 'x') + R"(", 100]})";
    Pop3Script server(R"({"messages": [)" + big + R"(, {"uidl": "small", "lines": ["small"]}]})");
    TvkPopMail pop;
    pop.ShowProgress = false;
    pop.MaxMessageSize = 7199;
    pop.SpoolDir = spool.Root();
    std::vector<std::string> left;
    std::vector<std::int64_t> sizes;
    pop.OnLeftAtServer = [&](std::int64_t number, const std::string& reason) {
        left.push_back(std::to_string(number) + ": " + reason);
    };
    pop.OnPopMail = [&](const FetchedMessage& message, const std::string&) {
        sizes.push_back(message.size);
        // message.size must equal the size of the written file, so the handler can trust it
        // without reading the file.
        EXPECT_EQ(static_cast<std::int64_t>(std::filesystem::file_size(message.file)), message.size);
    };
    pop.ReceiveMail("127.0.0.1", "user", server.Port(), "box", "pw");
    EXPECT_EQ(left, std::vector<std::string>{
                        "1: The message (7200 bytes) is larger than 7199 bytes, the largest one taken; it stays at "
                        "the server"});
    EXPECT_EQ(sizes, std::vector<std::int64_t>{7});
    auto log = server.Log();
    EXPECT_FALSE(Sent(log, "RETR 1"));
    EXPECT_FALSE(Sent(log, "DELE 1"));
    EXPECT_TRUE(Sent(log, "QUIT"));
    // Only the small message was deleted; the big one remains at the server.
    EXPECT_EQ(server.MessageCount(), 1);
    EXPECT_TRUE(LeftOver(spool.Root()).empty());

    // A server that gives a small size in LIST and then sends more: the run ends while
    // the message is read, and nothing of it is kept.
    Pop3Script lying(R"({"messages": [)" + big + R"(], "replies": {"LIST 1": "+OK 1 10"}})");
    pop.OnPopMail = [&](const FetchedMessage&, const std::string&) { ADD_FAILURE() << "handed over"; };
    EXPECT_THROW(pop.ReceiveMail("127.0.0.1", "user", lying.Port(), "box", "pw"), PopMailError);
    EXPECT_EQ(pop.RunError(), "The message is larger than 7199 bytes, the largest one taken; it stays at the server");
    EXPECT_FALSE(Sent(lying.Log(), "QUIT"));
    EXPECT_TRUE(LeftOver(spool.Root()).empty());
}

// CheckRoom is asked with each message's LIST size and the local box before RETR; a non-empty
// return is the reason to leave the message. "abc" plus CRLF is 5 bytes, over 4, so it is "full";
// "de" plus CRLF is 4, so it fits. The question order is "box 5", then "box 4".
TEST(PopMail, MessageTheMailboxHasNoRoomForStaysAtTheServer) {
    Pop3Script server(R"({"messages": [{"uidl": "u1", "lines": ["abc"]}, {"uidl": "u2", "lines": ["de"]}]})");
    TvkPopMail pop;
    pop.ShowProgress = false;
    std::vector<std::string> asked, left;
    pop.CheckRoom = [&](std::int64_t size, const std::string& box) {
        asked.push_back(box + " " + std::to_string(size));
        return size > 4 ? "full" : "";
    };
    pop.OnLeftAtServer = [&](std::int64_t number, const std::string& reason) {
        left.push_back(std::to_string(number) + " " + reason);
    };
    int handed = 0;
    pop.OnPopMail = [&](const FetchedMessage&, const std::string&) { ++handed; };
    pop.ReceiveMail("127.0.0.1", "user", server.Port(), "box", "pw");
    EXPECT_EQ(asked, (std::vector<std::string>{"box 5", "box 4"}));
    EXPECT_EQ(left, std::vector<std::string>{"1 full"});
    EXPECT_EQ(handed, 1);
    EXPECT_FALSE(Sent(server.Log(), "RETR 1"));
    EXPECT_EQ(server.MessageCount(), 1);
}

// TLS: POP3 over TLS from the start and STLS, the certificate verified against a test
// CA; a server that offers STLS never gets USER or PASS in clear.
TEST(PopMail, CollectsOverTlsAndNeverLogsInInClearOnceStlsIsOffered) {
    test::TestCertificates certs{{"127.0.0.1"}};
    const std::string good = R"("tls": {"cert": ")" + certs.ServerCert() + R"(", "key": ")" + certs.ServerKey() + R"("})";
    const std::string rogue = R"("tls": {"cert": ")" + certs.RogueCert() + R"(", "key": ")" + certs.RogueKey() + R"("})";
    struct Case {
        const char* name;
        std::string script;
        PopTls mode;
        std::string error;  // "" for a completed run
        std::vector<std::string> log;
    };
    const std::vector<std::string> none;
    // Implicit starts TLS before the greeting, so no CAPA is logged. Auto uses STLS when CAPA
    // offers it. Stls requires STLS and fails if it is not offered. A failed or refused upgrade
    // must end the run before USER.
    const Case cases[] = {
        {"POP3 over TLS", good + R"(, "implicit": true)", PopTls::Implicit, "",
         {"CONNECT", "TLS", "USER user", "PASS secret", "STAT", "LIST 1", "RETR 1", "DELE 1", "QUIT"}},
        {"STLS when offered", good + R"(, "stls": true)", PopTls::Auto, "",
         {"CONNECT", "CAPA", "STLS", "TLS", "USER user", "PASS secret", "STAT", "LIST 1", "RETR 1", "DELE 1",
          "QUIT"}},
        {"STLS required", good + R"(, "stls": true)", PopTls::Stls, "",
         {"CONNECT", "CAPA", "STLS", "TLS", "USER user", "PASS secret", "STAT", "LIST 1", "RETR 1", "DELE 1",
          "QUIT"}},
        {"STLS offered, then refused", good + R"(, "stls": true, "replies": {"STLS": "-ERR not today"})",
         PopTls::Auto, "not today", {"CONNECT", "CAPA", "STLS"}},
        {"STLS offered, certificate of no trusted CA", rogue + R"(, "stls": true)", PopTls::Auto,
         "TLS handshake failed", {"CONNECT", "CAPA", "STLS", "TLS FAILED"}},
        {"STLS required, not offered", good, PopTls::Stls, "The server does not offer STLS", {"CONNECT", "CAPA"}},
        {"POP3 over TLS, certificate of no trusted CA", rogue + R"(, "implicit": true)", PopTls::Implicit,
         "TLS handshake failed", {"CONNECT", "TLS FAILED"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The per-case script follows the message list inside a single JSON object.
        Pop3Script server(R"({"messages": [{"uidl": "u1", "lines": ["over TLS"]}], )" + c.script + "}");
        TvkPopMail pop;
        pop.ShowProgress = false;
        pop.Tls = c.mode;
        pop.CaFile = certs.CaFile();
        pop.ReadTimeout = std::chrono::milliseconds(5000);
        std::vector<std::string> fetched;
        pop.OnPopMail = [&](const FetchedMessage& message, const std::string&) {
            fetched.push_back(test::ReadFile(message.file));
        };
        std::string error;
        try {
            pop.ReceiveMail("127.0.0.1", "user", server.Port(), "box", "secret");
        } catch (const PopMailError& e) {
            error = e.what();
        }
        // The server logs a failed handshake once it has the client's alert: wait for it.
        auto log = server.Log();
        // The log is polled until it has at least the expected number of lines, with each "TLS
        // FAILED" line cut down to that prefix so it compares equal whatever error name follows.
        test::WaitUntil([&] {
            log = server.Log();
            for (auto& line : log)
                if (line.starts_with("TLS FAILED")) line = "TLS FAILED";  // the error's name follows
            return log.size() >= c.log.size();
        });
        if (c.error.empty()) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(fetched, std::vector<std::string>{"over TLS\r\n"});
        } else {
            // Failure texts are checked by prefix, because a handshake failure may carry more
            // detail after "TLS handshake failed".
            EXPECT_TRUE(error.starts_with(c.error)) << error;
            EXPECT_TRUE(fetched.empty());
        }
        EXPECT_EQ(log, c.log);
        // For every failed case, neither USER nor PASS appears in the log: no credentials are ever
        // sent when TLS did not come up.
        EXPECT_FALSE(AnyStartsWith(log, "USER") && !c.error.empty());
        EXPECT_FALSE(AnyStartsWith(log, "PASS") && !c.error.empty());
    }
}

// In [Collect TLS], mailbox names match regardless of case ("isp MAIL"), and so do the values
// ("stls", "TLS"). An unlisted mailbox gets Auto, with CaFile taken from [Collect]. An unknown
// value such as "plain" throws PopMailError.
TEST(PopMail, TlsModeOfEachMailboxComesFromSystemSnm) {
    test::TempInstall install;
    std::ofstream(install.Root() / "System.snm")
        << "[Collect]\nCaFile=/etc/orvex/ca.pem\n[Collect TLS]\nISP mail=stls\nOther=TLS\nBad=plain\n";
    EXPECT_EQ(ReadCollectTls(install.Root(), "ISP mail").mode, PopTls::Stls);
    EXPECT_EQ(ReadCollectTls(install.Root(), "isp MAIL").mode, PopTls::Stls);
    EXPECT_EQ(ReadCollectTls(install.Root(), "Other").mode, PopTls::Implicit);
    EXPECT_EQ(ReadCollectTls(install.Root(), "Unlisted").mode, PopTls::Auto);
    EXPECT_EQ(ReadCollectTls(install.Root(), "Unlisted").caFile, "/etc/orvex/ca.pem");
    EXPECT_THROW(ReadCollectTls(install.Root(), "Bad"), PopMailError);
}

// SplitHostPort trims spaces, removes the brackets around an IPv6 literal, and treats a bare "::1"
// as a host without a port. A port that does not parse falls back to the default of 110.
TEST(PopMail, HostPortSplitting) {
    struct Case {
        const char* text;
        const char* host;
        std::uint16_t port;
    };
    const Case cases[] = {
        {"pop.isp.example", "pop.isp.example", 110}, {" pop.isp.example:1110 ", "pop.isp.example", 1110},
        {"127.0.0.1:2110", "127.0.0.1", 2110},       {"[::1]:2110", "::1", 2110},
        {"::1", "::1", 110},                         {"host:notaport", "host", 110},
    };
    for (const auto& c : cases) {
        HostPort hp = SplitHostPort(c.text, 110);
        EXPECT_EQ(hp.host, c.host) << c.text;
        EXPECT_EQ(hp.port, c.port) << c.text;
    }
}

}  // namespace
}  // namespace orvex
