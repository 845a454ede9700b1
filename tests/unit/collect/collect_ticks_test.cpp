/*
 * Drives CollectTicks' two timer entry points, timPopTimer and timDDTimer, by hand with chosen
 * clock values against an Office fixture. Each test checks the dial-ups, stored messages, events
 * and HTTP requests that the ticks leave behind. The fixture builds a real install with one local
 * box and, optionally, an ISP box on a scripted POP3 server. It also has an HTTP peer whose reply
 * makes every domain direct update end in an event, and a scripted dial backend. Dial state
 * carries over from one tick to the next within a single fixture, so the order of calls in a test
 * matters.
 */
#include "smtp/collect/collect_ticks.h"

#include <gtest/gtest.h>

#include "store/dial/dial_scripted.h"
#include "store/mail_server.h"
#include "tests/support/local_time_at.h"
#include "tests/support/temp_install.h"
#include "tests/support/wait_until.h"
#include "tests/unit/collect/pop3_script.h"
#include "tests/unit/collect/script_peer.h"

namespace orvex {
namespace {

// A Wednesday, 10:30 local time; its hour is the open one of the schedule below.
const std::time_t kOpen = test::LocalTimeAt(2026, 12, 9, 10, 30);
// One hour later, so it falls outside the single open schedule cell.
const std::time_t kClosed = kOpen + 3600;

// The service's collection side on a real install directory, an ISP mailbox on a
// scripted POP3 server, a domain direct service that refuses (so each update leaves
// an event), and a scripted dial-up line.
struct Office {
    // useDial turns on both dial-up and domain direct. dialError is what the scripted Office entry
    // returns when dialled, with 0 meaning success. withInetBox decides whether there is an ISP
    // mailbox to collect.
    Office(bool useDial, bool withInetBox = true, int dialError = 0)
        : store(install.Root()),
          pop3(R"({"messages": [{"uidl": "u1", "lines": ["From: a@isp.example", "Subject: hi", "", "x"]}]})"),
          http("http_script_server.py", {"200", "refused", (install.Root() / "http.log").string()}),
          backend(std::make_shared<ScriptedDialBackend>()) {
        // The local box is the destination that the ISP mailbox row below names in tLocalBox.
        store.Db().ExecScript("INSERT INTO aDomain (tDomain) VALUES ('office.example');"
                              "INSERT INTO aLocalBox (MailBox, tSize) VALUES ('box@office.example', 10);");
        if (withInetBox)
            store.Db().ExecScript("INSERT INTO aInetBox (tCaption, tPop3Server, tUser, tLocalBox) VALUES ('ISP', "
                                  "'127.0.0.1:" + std::to_string(pop3.Port()) + "', 'u', 'box@office.example')");
        // The link address given here comes back as the ip parameter of the domain direct request.
        backend->AddEntry("Office", {.reports = {}, .error = dialError, .linkAddress = "10.64.0.2"});
        CollectTicks::Settings settings;
        settings.root = install.Root();
        settings.dial = {useDial, "Office", "user", "pw"};
        // The only open cell; kOpen falls in it and kClosed does not.
        settings.schedule[10][2] = true;
        settings.domainDirect = {useDial, "office.example", "dd-pw", "80", "127.0.0.1:" + std::to_string(http.Port())};
        // A default-constructed stop_token never reports a stop request, so only Stop() ends the
        // ticks.
        ticks = std::make_unique<CollectTicks>(settings, backend, workers, std::stop_token{});
        // The hook only writes a "queue passes" send event, so its position in Events() shows when
        // the ticks ran it.
        ticks->QueuePasses = [this] { TvkMailServer(install.Root()).WriteEvent("", "", kEventSend, true, "queue passes"); };
    }
    ~Office() {
        // Workers started by a tick may still be using the store and the scripted servers, so they
        // must finish before any member is destroyed.
        test::WaitUntil([this] { return workers.Running() == 0; });
        ticks.reset();
    }
    std::vector<std::string> Events() {
        std::vector<std::string> details;
        // Receive-category rows (tCata 1) are kept only when they start with "Reciev". This drops
        // per-mailbox details such as connection errors.
        auto& q = store.Db().Prepare("SELECT tDetail FROM aEvent WHERE tCata <> 1 OR tDetail LIKE 'Reciev%' ORDER BY ID");
        q.Bind({});
        while (q.Step()) details.push_back(q.Text(0));
        // The statement came back by reference from Prepare, so it is reset before the next call
        // reuses it.
        q.Reset();
        return details;
    }
    std::size_t Stored() {
        // Collection runs on workers, so the count is read only after all of them have finished.
        test::WaitUntil([this] { return workers.Running() == 0; });
        auto& q = store.Db().Prepare("SELECT COUNT(*) FROM aLocalMsg");
        q.Bind({});
        q.Step();
        auto n = static_cast<std::size_t>(q.Int(0));
        q.Reset();
        return n;
    }
    std::vector<std::string> Requests() { return test::ReadLines(install.Root() / "http.log"); }

    test::TempInstall install;
    TvkMailServer store;
    test::Pop3Script pop3;
    test::ScriptPeer http;
    std::shared_ptr<ScriptedDialBackend> backend;
    WorkerCount workers;
    std::unique_ptr<CollectTicks> ticks;
};

// With dial-up off, the closed hour is ignored: the ISP box is collected anyway. Domain direct
// sends nothing because its active flag also follows useDial.
TEST(CollectTicks, WithoutDialUpTheScheduleHasNoEffect) {
    Office office(false);
    office.ticks->timPopTimer(office.store, kClosed);
    office.ticks->timDDTimer(kClosed);
    EXPECT_EQ(office.Stored(), 1u);
    EXPECT_EQ(office.Events(), (std::vector<std::string>{"Recieve", "Recieved"}));
    EXPECT_TRUE(office.backend->Dials().empty());
    EXPECT_TRUE(office.Requests().empty());  // domain direct needs dial-up
}

// With dial-up on and no line up, a closed hour leaves no trace at all.
TEST(CollectTicks, ClosedHourNeitherDialsNorWorks) {
    Office office(true);
    office.ticks->timPopTimer(office.store, kClosed);
    office.ticks->timDDTimer(kClosed);
    EXPECT_TRUE(office.backend->Dials().empty());
    EXPECT_TRUE(office.Events().empty());
    EXPECT_EQ(office.Stored(), 0u);
}

TEST(CollectTicks, OpenHourDialsOnceAndRunsTheFourWorksInOrder) {
    Office office(true);
    // Only the domain direct timer ticks, yet the expected events show that it dials, runs queue
    // passes and collection, and then sends the update.
    office.ticks->timDDTimer(kOpen);
    EXPECT_EQ(office.backend->Dials().size(), 1u);
    EXPECT_EQ(office.Events(), (std::vector<std::string>{"Dialing 'Office'", "queue passes", "Recieve", "Recieved",
                                                         "Your domain direct password error", "Connected"}));
    EXPECT_EQ(office.Stored(), 1u);
    auto requests = office.Requests();
    ASSERT_FALSE(requests.empty());
    // The ip value is the link address of the scripted Office entry.
    EXPECT_EQ(requests[0], "/ddirect/write.php?domain=office.example&ip=10.64.0.2&port=80&pass=dd-pw");

    // Up now: ticks work at any hour without dialling again.
    office.ticks->timDDTimer(kClosed);
    // The HTTP log holds two lines per request: the path and the user agent. Four lines therefore
    // means the second tick sent a second update.
    EXPECT_EQ(office.Requests().size(), 4u);
    office.ticks->timPopTimer(office.store, kClosed);
    // Still one dial: the line stayed up between ticks.
    EXPECT_EQ(office.backend->Dials().size(), 1u);

    // Stop hangs up the line that this object dialled and logs "Hang Up".
    office.ticks->Stop();
    EXPECT_EQ(office.backend->HangUps(), std::vector<std::string>{"Office"});
    EXPECT_EQ(office.Events().back(), "Hang Up");
}

TEST(CollectTicks, FailedDialLeavesTheTimersWorking) {
    // Error 678 makes every dial attempt fail.
    Office office(true, true, 678);
    office.ticks->timPopTimer(office.store, kOpen);
    office.ticks->timPopTimer(office.store, kOpen);
    // No "Recieve" event appears, so a failed dial never starts a collection run.
    EXPECT_EQ(office.backend->Dials().size(), 2u);  // the next tick tries again
    EXPECT_EQ(office.Stored(), 0u);
    auto events = office.Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "Recieve"), 0);
}

TEST(CollectTicks, NoInternetMailboxNoCollectionDial) {
    Office office(true, /*withInetBox=*/false);
    // With no ISP mailbox there is nothing to collect, so the pop timer does not dial even in the
    // open hour.
    office.ticks->timPopTimer(office.store, kOpen);
    EXPECT_TRUE(office.backend->Dials().empty());
    // The domain direct timer dials anyway.
    office.ticks->timDDTimer(kOpen);
    EXPECT_EQ(office.backend->Dials().size(), 1u);
}

}  // namespace
}  // namespace orvex
