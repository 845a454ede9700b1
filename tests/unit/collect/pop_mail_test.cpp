#include "store/collect/pop_mail.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "tests/unit/collect/pop3_script.h"

namespace orvex {
namespace {

using test::Pop3Script;

struct Fetched {
    std::vector<std::string> lines;
    std::string localBox;
    std::vector<std::string> logAtHandOver;  // the server's command log when the handler ran
};

// Runs one collection against the scripted server and records what the handler got.
struct Collection {
    explicit Collection(Pop3Script& server, bool keep = false, std::vector<std::string> prior = {}) {
        pop.ReserveMailOnServer = keep;
        pop.ShowProgress = false;
        pop.PriorUIDL = std::move(prior);
        pop.ReadTimeout = std::chrono::milliseconds(2000);
        pop.OnPopMail = [this, &server](const std::vector<std::string>& lines, const std::string& box) {
            fetched.push_back({lines, box, server.Log()});
        };
        try {
            pop.ReceiveMail("127.0.0.1", "user", server.Port(), "box@office.example", "secret");
        } catch (const std::exception& e) {
            error = e.what();
        }
    }
    TvkPopMail pop;
    std::vector<Fetched> fetched;
    std::string error;
};

bool Sent(const std::vector<std::string>& log, std::string_view command) {
    return std::find(log.begin(), log.end(), command) != log.end();
}

bool AnyStartsWith(const std::vector<std::string>& log, std::string_view prefix) {
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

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
    EXPECT_EQ(server.Log(), (std::vector<std::string>{"CONNECT", "USER user", "PASS secret", "STAT", "LIST 1",
                                                      "RETR 1", "DELE 1", "LIST 2", "RETR 2", "DELE 2", "QUIT"}));
    EXPECT_EQ(run.pop.TotalCount(), 2);
    EXPECT_TRUE(run.pop.CurUIDL.empty());
}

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

TEST(PopMail, KeepModeWithEveryUidlKnownFetchesNothing) {
    Pop3Script server(R"({"messages": [{"uidl": "u1", "lines": ["a"]}, {"uidl": "u2", "lines": ["b"]}]})");
    Collection run(server, true, {"u1", "u2"});
    ASSERT_EQ(run.error, "");
    EXPECT_TRUE(run.fetched.empty());
    EXPECT_EQ(run.pop.CurUIDL, (std::vector<std::string>{"u1", "u2"}));
    EXPECT_FALSE(AnyStartsWith(server.Log(), "RETR"));
    EXPECT_TRUE(Sent(server.Log(), "QUIT"));
}

TEST(PopMail, UidlMatchIsTrimmedButCaseSensitive) {
    Pop3Script server(R"({"messages": [{"uidl": "x", "lines": ["a"]}, {"uidl": "y", "lines": ["b"]}],
                          "replies": {"UIDL 1": "+OK 1    AbC   ", "UIDL 2": "+OK 2 abc"}})");
    Collection run(server, true, {"AbC"});
    ASSERT_EQ(run.error, "");
    ASSERT_EQ(run.fetched.size(), 1u);
    EXPECT_EQ(run.fetched[0].lines, std::vector<std::string>{"b"});
    EXPECT_EQ(run.pop.CurUIDL, (std::vector<std::string>{"AbC", "abc"}));
}

TEST(PopMail, StatZeroSendsOnlyQuit) {
    Pop3Script server(R"({"messages": []})");
    Collection run(server, true);
    ASSERT_EQ(run.error, "");
    EXPECT_EQ(server.Log(), (std::vector<std::string>{"CONNECT", "USER user", "PASS secret", "STAT", "QUIT"}));
    EXPECT_TRUE(run.pop.CurUIDL.empty());
}

TEST(PopMail, LowerCaseOkCountsAsSuccess) {
    Pop3Script server(R"({"greeting": "+ok hello", "messages": [{"uidl": "u1", "lines": ["a"]}],
                          "replies": {"USER": "+ok", "PASS": "+ok in", "STAT": "+ok 1 3", "LIST 1": "+ok 1 3",
                                      "DELE 1": "+oK gone"}})");
    Collection run(server);
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(run.fetched.size(), 1u);
}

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
    const char* name;
    const char* script;
    const char* error;
};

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
        script.insert(1, R"("messages": [{"uidl": "u1", "lines": ["a"]}, {"uidl": "u2", "lines": ["b"]}], )");
        Pop3Script server(script);
        Collection run(server, std::string_view(c.name) == "UIDL refused");
        EXPECT_EQ(run.error, c.error);
        EXPECT_FALSE(Sent(server.Log(), "QUIT"));
    }
}

TEST(PopMail, DeleteModeFailingHalfWayLeavesEveryMessageAtTheServer) {
    Pop3Script server(R"({"messages": [{"uidl": "u1", "lines": ["a"]}, {"uidl": "u2", "lines": ["b"]}],
                          "close_on": "RETR 2"})");
    Collection run(server);
    EXPECT_EQ(run.error, "Connection closed by the server");
    EXPECT_EQ(run.fetched.size(), 1u);
    EXPECT_TRUE(Sent(server.Log(), "DELE 1"));
    EXPECT_EQ(server.MessageCount(), 2);
}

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
    void Open(std::string_view caption, std::string_view server) override {
        calls.push_back("open " + std::string(caption) + " " + std::string(server));
        visible = true;
    }
    void SetInfo(std::string_view text) override { calls.push_back("info " + std::string(text)); }
    void SetProgressMax(std::int64_t) override {}
    void SetProgress(std::int64_t position) override {
        if (position > 0 && cancelAtFirstProgress) visible = false;
    }
    bool IsVisible() const override { return visible; }
    void Close() override { calls.push_back("close"); }
    void ProcessEvents() override {}
    void ShowMessage(std::string_view text) override { messages.emplace_back(text); }

    bool visible = false;
    bool cancelAtFirstProgress = false;
    std::vector<std::string> calls;
    std::vector<std::string> messages;
};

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
    EXPECT_NO_THROW(pop.ReceiveMail("127.0.0.1", "user", refusing.Port(), "box", "pw"));
    EXPECT_EQ(view2.messages, std::vector<std::string>{"locked"});
}

TEST(PopMail, CancelSkipsTheRestAndEndsWithNotConnected) {
    Pop3Script server(R"({"messages": [{"uidl": "u1", "lines": ["a", "b"]}, {"uidl": "u2", "lines": ["c"]}]})");
    RecordingView view;
    view.cancelAtFirstProgress = true;
    TvkPopMail pop;
    pop.View = &view;
    int handed = 0;
    pop.OnPopMail = [&](const std::vector<std::string>&, const std::string&) { ++handed; };
    pop.ReceiveMail("127.0.0.1", "user", server.Port(), "box", "pw");
    EXPECT_EQ(handed, 0);
    EXPECT_EQ(view.messages, std::vector<std::string>{"Not Connected"});
    EXPECT_FALSE(Sent(server.Log(), "QUIT"));
    EXPECT_FALSE(Sent(server.Log(), "LIST 2"));
}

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
