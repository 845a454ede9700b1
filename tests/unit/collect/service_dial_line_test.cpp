/*
 * Tests ServiceDialLine, which gates each tick's work on a dial-up line. With dialling off, work
 * runs at once. With it on, an open hour of the schedule dials through a scripted backend and
 * hands that tick to the on-connected work. The Service fixture joins a temporary install, the
 * mail-server store on it, the scripted backend and a schedule with one open cell. It reads back
 * the events the line writes into the store's event table.
 */
#include "smtp/collect/service_dial_line.h"

#include <gtest/gtest.h>

#include "store/dial/dial_scripted.h"
#include "store/mail_server.h"
#include "tests/support/local_time_at.h"
#include "tests/support/temp_install.h"

namespace orvex {
namespace {

struct Service {
    // install is declared before store, so it is built first. The line and the store share its
    // root, which lets events written by the line be read through store.
    explicit Service(bool useDial) : store(install.Root()), backend(std::make_shared<ScriptedDialBackend>()) {
        backend->AddEntry("Office");
        // Only hour 10 of weekday 2 is open, matching now; now + 3600 falls in hour 11, which
        // stays closed.
        schedule[hour][weekday] = true;  // the hour of `now` is open
        line = std::make_unique<ServiceDialLine>(
            install.Root(), backend, ServiceDialLine::Settings{useDial, "Office", "user", "s3cret!"}, schedule);
        // OnConnected appends a marker to done, so a test can tell its run from a tick's own work.
        line->OnConnected = [this] { done.push_back("on-connected"); };
    }
    std::vector<std::string> DialEvents() {
        std::vector<std::string> details;
        // Rows of category 2 are read in ID order, and each is expected to have tSuc false.
        auto& q = store.Db().Prepare("SELECT tDetail, tSuc FROM aEvent WHERE tCata = 2 ORDER BY ID");
        q.Bind({});
        while (q.Step()) {
            EXPECT_FALSE(q.Bool(1));
            details.push_back(q.Text(0));
        }
        // Resetting the prepared statement lets a later call step it again from the start.
        q.Reset();
        return details;
    }
    std::function<void()> Work(const std::string& name) {
        // Each piece of work appends its name to done, so the order of runs compares as a list.
        return [this, name] { done.push_back(name); };
    }
    // A Wednesday, 10:30 local time.
    static constexpr std::size_t hour = 10, weekday = 2;
    const std::time_t now = test::LocalTimeAt(2026, 12, 9, 10, 30);
    test::TempInstall install;
    TvkMailServer store;
    std::shared_ptr<ScriptedDialBackend> backend;
    TvkMailServer::DialSchedule schedule{};
    std::unique_ptr<ServiceDialLine> line;
    std::vector<std::string> done;
};

TEST(ServiceDialLine, WithoutDialUpEveryTickWorksAndNothingIsDialled) {
    Service service(false);
    EXPECT_TRUE(service.line->Gate().LineExists());
    service.line->Tick(service.now + 3600, service.Work("work"));  // a closed hour makes no difference
    EXPECT_EQ(service.done, std::vector<std::string>{"work"});
    EXPECT_TRUE(service.backend->Dials().empty());
    EXPECT_TRUE(service.DialEvents().empty());
}

TEST(ServiceDialLine, FirstTickDialsAndTheOnConnectedWorkRunsOnce) {
    Service service(true);
    EXPECT_FALSE(service.line->Gate().LineExists());
    service.line->Tick(service.now, service.Work("work"));
    // The tick's own work is left to the on-connected work.
    EXPECT_EQ(service.done, std::vector<std::string>{"on-connected"});
    // Dialling and connecting are logged as two events, and the dial passes the password from the
    // settings to the backend.
    EXPECT_EQ(service.DialEvents(), (std::vector<std::string>{"Dialing 'Office'", "Connected"}));
    ASSERT_EQ(service.backend->Dials().size(), 1u);
    EXPECT_EQ(service.backend->Dials()[0].password, "s3cret!");

    // The line stays up: later ticks work without dialling, at any hour.
    service.line->Tick(service.now + 3600, service.Work("work"));
    EXPECT_EQ(service.done, (std::vector<std::string>{"on-connected", "work"}));
    EXPECT_EQ(service.backend->Dials().size(), 1u);
    EXPECT_EQ(service.line->LinkAddress(), "10.64.0.2");

    // Hanging up reaches the backend for the entry and is logged as a final event.
    service.line->HangUp();
    EXPECT_EQ(service.backend->HangUps(), std::vector<std::string>{"Office"});
    EXPECT_EQ(service.DialEvents().back(), "Hang Up");
}

TEST(ServiceDialLine, FailedDialIsHungUpAndReported) {
    Service service(true);
    // The Busy entry fails its dial with error 676, whose text is set next so the failure event
    // can quote it.
    service.backend->AddEntry("Busy", {.reports = {}, .error = 676, .linkAddress = ""});
    service.backend->SetErrorText(676, "The line is busy.");
    // A second line on the same backend and store dials the failing entry, separate from the
    // fixture's line.
    ServiceDialLine line(service.install.Root(), service.backend, {true, "Busy", "user", "s3cret!"},
                         service.schedule);
    bool connected = false;
    line.OnConnected = [&] { connected = true; };
    EXPECT_FALSE(line.DialFirst());
    EXPECT_FALSE(connected);
    EXPECT_EQ(service.DialEvents(),
              (std::vector<std::string>{"Dialing 'Busy'", "676 The line is busy.", "Hang Up", "Hang Up"}));
    // No logged event text may carry the password.
    for (const auto& text : service.DialEvents()) EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_FALSE(line.Gate().LineExists());
}

TEST(ServiceDialLine, ClosedHourNeitherDialsNorWorks) {
    Service service(true);
    // now + 3600 is hour 11, outside the only open cell.
    service.line->Tick(service.now + 3600, service.Work("work"));
    EXPECT_TRUE(service.done.empty());
    EXPECT_TRUE(service.backend->Dials().empty());
}

TEST(ServiceDialLine, ALinkUpAlreadyIsALine) {
    Service service(true);
    // An active connection on Office, with the backend reporting internet, makes the gate see a
    // line already. So the gate is open even in the closed hour, and the tick runs its work
    // without dialling.
    service.backend->AddActive("Office", "10.1.1.1");
    service.backend->SetInternet(true);
    EXPECT_TRUE(service.line->Gate().LineExists());
    EXPECT_TRUE(service.line->Gate().Open(service.now + 3600));
    service.line->Tick(service.now + 3600, service.Work("work"));
    EXPECT_EQ(service.done, std::vector<std::string>{"work"});
    EXPECT_TRUE(service.backend->Dials().empty());
}

}  // namespace
}  // namespace orvex
