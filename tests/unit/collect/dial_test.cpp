/*
 * Tests TvkDial over ScriptedDialBackend: state texts, blocking and non-blocking dials, adopting
 * an entry that is already up, link address rules, listing errors and the entry limit. In blocking
 * mode, Dial sends every status through OnDialInfo before it returns. With Blocked false, another
 * thread posts the reports and OnReportPosted fires for each one. HandleReports then replays the
 * reports as infos on the calling thread, and throws DialError for a report that carries an error.
 */
#include "store/dial/dial.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "store/dial/dial_scripted.h"

namespace orvex {
namespace {

// A TvkDial over a scripted backend that records every status text and OnConnected.
struct Line {
    Line() : backend(std::make_shared<ScriptedDialBackend>()), dial(backend) {
        dial.OnDialInfo = [this](const std::string& text) { infos.push_back(text); };
        dial.OnConnected = [this] { ++connected; };
        // The values are padded with spaces, yet the backend receives "user" and "secret" and the
        // entry shows as "Office", so SetDialParams trims them.
        dial.SetDialParams(" Office ", " user ", " secret ");
    }
    std::shared_ptr<ScriptedDialBackend> backend;
    TvkDial dial;
    std::vector<std::string> infos;
    int connected = 0;
};

TEST(Dial, StateTexts) {
    struct Case {
        int state;
        const char* text;
    };
    // States 22 and 23 give empty text, and an unlisted state such as 24 or -1 gives "Connection
    // state #n".
    const Case cases[] = {{0, "Opening Port"},       {5, "Starting Authentication"}, {14, "Authenticated"},
                          {21, "Logon Network"},     {22, ""},                       {23, ""},
                          {24, "Connection state #24"}, {4096, "Interactive"},        {4099, "Password Expired"},
                          {8192, "Connected"},       {8193, "Disconnected"},         {-1, "Connection state #-1"}};
    for (const auto& c : cases) EXPECT_EQ(ConnectionStateText(c.state), c.text) << c.state;
}

TEST(Dial, BlockingDialThatSucceeds) {
    Line line;
    line.backend->AddEntry("Office");
    EXPECT_EQ(line.dial.RasConnected(), kLineNotConnected);
    line.dial.Dial();
    EXPECT_EQ(line.infos, (std::vector<std::string>{"Dialing 'Office'", "Connected"}));
    EXPECT_EQ(line.connected, 1);
    // OwnConnection is true for a line that this object dialled itself.
    EXPECT_TRUE(line.dial.OwnConnection());
    EXPECT_EQ(line.dial.RasConn(), "Office");
    EXPECT_EQ(line.dial.RasConnected(), kLineConnected);
    ASSERT_EQ(line.backend->Dials().size(), 1u);
    EXPECT_EQ(line.backend->Dials()[0].user, "user");
    EXPECT_EQ(line.backend->Dials()[0].password, "secret");
    // With exactly one active connection, its address is the link address.
    EXPECT_EQ(line.dial.LinkAddress(), "10.64.0.2");

    line.dial.HangUp();
    EXPECT_EQ(line.infos.back(), "Hang Up");
    EXPECT_FALSE(line.dial.OwnConnection());
    EXPECT_EQ(line.backend->HangUps(), std::vector<std::string>{"Office"});
    EXPECT_EQ(line.dial.RasConnected(), kLineNotConnected);
}

TEST(Dial, BlockingDialThatFailsReportsTheCodeThenHangsUp) {
    Line line;
    // Error 691 makes the dial fail; the info pairs the code with the backend's error text.
    line.backend->AddEntry("Office", {.reports = {}, .error = 691, .linkAddress = ""});
    line.backend->SetErrorText(691, "Access was denied.");
    line.dial.Dial();
    EXPECT_EQ(line.infos, (std::vector<std::string>{"Dialing 'Office'", "691 Access was denied.", "Hang Up"}));
    EXPECT_EQ(line.connected, 0);
    EXPECT_EQ(line.dial.RasConnected(), kLineNotConnected);
    EXPECT_EQ(line.backend->HangUps(), std::vector<std::string>{"Office"});
}

TEST(Dial, EntryAlreadyConnectedIsNotDialledAgain) {
    struct Case {
        const char* address;
        bool internet;
        std::vector<std::string> infos;
        int state;
    };
    // An entry that is already active, matched without regard to case ("OFFICE" for "Office"), is
    // adopted rather than dialled. With internet up it counts as connected, and without it as
    // still dialling. With no address yet, no info is written.
    const Case cases[] = {
        {"10.1.2.3", true, {"Connection already active"}, kLineConnected},
        {"10.1.2.3", false, {"Connection already active"}, kLineDialling},
        {"", true, {}, kLineConnected},  // no address yet: nothing is reported
    };
    for (const auto& c : cases) {
        Line line;
        line.backend->AddEntry("Office");
        line.backend->AddActive("OFFICE", c.address);
        line.backend->SetInternet(c.internet);
        line.dial.Dial();
        EXPECT_TRUE(line.backend->Dials().empty());
        EXPECT_EQ(line.infos, c.infos);
        // RasConn takes the name as the active connection lists it, not as configured.
        EXPECT_EQ(line.dial.RasConn(), "OFFICE");
        // The line is adopted rather than dialled here, so this object does not own it.
        EXPECT_FALSE(line.dial.OwnConnection());
        EXPECT_EQ(line.dial.RasConnected(), c.state);
    }
}

TEST(Dial, LinkAddressOnlyWithExactlyOneConnection) {
    Line line;
    EXPECT_EQ(line.dial.LinkAddress(), "");
    line.backend->AddActive("Office", "10.1.2.3");
    EXPECT_EQ(line.dial.LinkAddress(), "10.1.2.3");
    line.backend->AddActive("Other", "10.9.9.9");
    EXPECT_EQ(line.dial.LinkAddress(), "");
}

TEST(Dial, LanWithoutDialUpIsNotConnected) {
    Line line;
    // Reaching the internet without an active dial-up connection does not count as connected.
    line.backend->SetInternet(true);
    EXPECT_EQ(line.dial.RasConnected(), kLineNotConnected);
}

TEST(Dial, ListingFailureIsReported) {
    Line line;
    // When listing connections fails, RasConnected reports not connected and sends the error text
    // out as an info.
    line.backend->SetListError(610);
    line.backend->SetErrorText(610, "The connection list cannot be read.");
    EXPECT_EQ(line.dial.RasConnected(), kLineNotConnected);
    EXPECT_EQ(line.infos, std::vector<std::string>{"The connection list cannot be read."});
}

TEST(Dial, AtMostSixteenEntriesListed) {
    Line line;
    // Twenty entries are added, sixteen are returned, and the list starts with the first one
    // added.
    for (int i = 0; i < 20; ++i) line.backend->AddEntry("isp" + std::to_string(i));
    auto entries = line.dial.ListEntries();
    ASSERT_EQ(entries.size(), 16u);
    EXPECT_EQ(entries.front(), "isp0");
}

// Waits for the reports of a non-blocking dial and handles them on this thread.
struct Reports {
    explicit Reports(TvkDial& dial) {
        // Runs once for each report the dialling thread posts; the count lets WaitFor block until
        // a known number of reports have been posted.
        dial.OnReportPosted = [this] {
            std::lock_guard lock(mutex);
            ++posted;
            cv.notify_all();
        };
    }
    void WaitFor(int count) {
        std::unique_lock lock(mutex);
        // The ten-second limit fails the test instead of hanging when reports never come.
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return posted >= count; }));
    }
    std::mutex mutex;
    std::condition_variable cv;
    int posted = 0;
};

TEST(Dial, NonBlockingDialReportsEachState) {
    Line line;
    line.dial.Blocked = false;
    // Two error-free reports are scripted, but four posts are awaited, because "Opening Port"
    // comes first and "Connected" comes last.
    line.backend->AddEntry("Office", {.reports = {{5, 0}, {14, 0}}, .error = 0, .linkAddress = "10.7.7.7"});
    Reports reports(line.dial);
    line.dial.Dial();
    // Until HandleReports runs, only the first info exists; the reports wait to be handled on this
    // thread.
    EXPECT_EQ(line.infos, std::vector<std::string>{"Dialing 'Office'"});
    reports.WaitFor(4);
    line.dial.HandleReports();
    EXPECT_EQ(line.infos, (std::vector<std::string>{"Dialing 'Office'", "Opening Port", "Starting Authentication",
                                                    "Authenticated", "Connected"}));
    EXPECT_EQ(line.connected, 1);
    EXPECT_TRUE(line.dial.OwnConnection());
    EXPECT_EQ(line.dial.RasConnected(), kLineConnected);
}

TEST(Dial, NonBlockingDialThatDisconnects) {
    Line line;
    line.dial.Blocked = false;
    // Error 678 with no reports gives two posts: "Opening Port", then "Disconnected", which is
    // followed by the error text and a hang-up.
    line.backend->AddEntry("Office", {.reports = {}, .error = 678, .linkAddress = ""});
    line.backend->SetErrorText(678, "There was no answer.");
    Reports reports(line.dial);
    line.dial.Dial();
    reports.WaitFor(2);
    line.dial.HandleReports();
    EXPECT_EQ(line.infos, (std::vector<std::string>{"Dialing 'Office'", "Opening Port", "Disconnected",
                                                    "There was no answer.", "Hang Up"}));
    EXPECT_EQ(line.dial.RasConnected(), kLineNotConnected);
}

TEST(Dial, NonBlockingReportWithAnErrorRaisesIt) {
    Line line;
    line.dial.Blocked = false;
    // The report for state 5 carries error 718, so three posts are awaited. HandleReports writes
    // the error text as an info and then throws with it.
    line.backend->AddEntry("Office", {.reports = {{5, 718}}, .error = 0, .linkAddress = "10.7.7.7"});
    line.backend->SetErrorText(718, "The server did not answer in time.");
    Reports reports(line.dial);
    line.dial.Dial();
    reports.WaitFor(3);
    try {
        line.dial.HandleReports();
        FAIL() << "no error";
    } catch (const DialError& e) {
        EXPECT_STREQ(e.what(), "The server did not answer in time.");
    }
    EXPECT_EQ(line.infos.back(), "The server did not answer in time.");
}

}  // namespace
}  // namespace orvex
