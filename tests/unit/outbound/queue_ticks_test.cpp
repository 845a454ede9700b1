// The queue timers' ticks behind the online gate.
#include <gtest/gtest.h>

#include "smtp/outbound/queue_ticks.h"
#include "store/local_time.h"
#include "tests/support/temp_install.h"
#include "tests/unit/outbound/loopback_peers.h"

namespace orvex {
namespace {

using namespace std::chrono_literals;

// Sunday 2026-03-08 23:30 local time.
std::time_t SundayLate() {
    std::tm tm{};
    tm.tm_year = 126;
    tm.tm_mon = 2;
    tm.tm_mday = 8;
    tm.tm_hour = 23;
    tm.tm_min = 30;
    // With tm_isdst = -1, mktime decides on daylight saving itself, so the wall-clock time stays
    // as set.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

TEST(OnlineGate, Table) {
    // Indexed [hour][day]. Value-initialised, every hour of every day is closed.
    TvkMailServer::DialSchedule closed{}, sundayLate{}, mondayLate{};
    // As the cases show, Sunday reads day index 6 and Monday index 0.
    sundayLate[23][6] = true;
    mondayLate[23][0] = true;
    // state(s) makes a callback that always reports the dial state s.
    auto state = [](int s) { return [s] { return s; }; };
    struct Case {
        bool useDial;
        TvkMailServer::DialSchedule schedule;
        int dialState;
        bool open, line;
    } cases[] = {
        {false, closed, 0, true, true},       // no dial-up: the schedule has no effect
        {true, closed, 2, true, true},        // connected: any hour
        {true, closed, 1, false, true},       // dialling: a line exists, but the hour is closed
        {true, closed, 0, false, false},
        {true, sundayLate, 0, true, false},   // Sunday 23:30 reads t7 of hour 23
        {true, mondayLate, 0, false, false},
    };
    // Each gate is read at the same Sunday 23:30. Open weighs dial state and schedule, and
    // LineExists follows the dial state alone (1 or 2).
    for (const auto& c : cases) {
        OnlineGate gate(c.useDial, c.schedule, state(c.dialState));
        EXPECT_EQ(gate.Open(SundayLate()), c.open);
        EXPECT_EQ(gate.LineExists(), c.line);
    }
    // A gate built without a dial-state callback reports no line.
    EXPECT_FALSE(OnlineGate(true, closed).LineExists());  // no dial-up component yet: not connected
}

class QueueTicksTest : public ::testing::Test {
protected:
    QueueTicksTest() {
        settings.root = install.Root();
        settings.relay = {true, "127.0.0.13", "", ""};
        settings.smtpPort = silent.Port();
        test::WriteSystemSnm(install.Root(), {}, silent.Port());
    }
    std::string Queue(int sendTime) {
        std::string id = store.QueueOutMsg("Subject: x\r\n\r\nbody\r\n", "x", 20, DbNow(), "bob@far.test", "", "");
        store.Db().Prepare("UPDATE aOutMsg SET tSendTime = ?1 WHERE tMsgID = ?2").Bind({std::int64_t{sendTime}, std::string_view(id)}).Run();
        return id;
    }
    // Waits up to 2 s (100 steps of 20 ms) for the count, then 100 ms more so that an extra
    // connection would show. It is true only on the exact count.
    bool Settles(int accepted) {
        for (int i = 0; i < 100 && silent.Accepted() < accepted; ++i) std::this_thread::sleep_for(20ms);
        std::this_thread::sleep_for(100ms);
        return silent.Accepted() == accepted;
    }

    test::TempInstall install;
    test::RawListener silent{"127.0.0.13", 0, test::RawListener::Mode::Silent};
    TvkMailServer store{install.Root()};
    OutboundSettings settings;
    WorkerCount workers;
    int dials = 0;
};

TEST_F(QueueTicksTest, ClosedGateDoesNothingOpenHourDialsConnectedLineWorks) {
    Queue(0);
    Queue(2);
    TvkMailServer::DialSchedule schedule{};
    int dialState = 0;
    // Each gate reads dialState by reference, so changing it later also changes gates already
    // built. The dial callback counts calls and reports failure.
    auto ticks = [&](const TvkMailServer::DialSchedule& s) {
        return std::make_unique<QueueTicks>(settings, workers, OnlineGate(true, s, [&] { return dialState; }),
                                            [&] { ++dials; return false; });
    };
    auto closed = ticks(schedule);
    // Closed hour and no line: neither timer dials or sends.
    closed->timZTimer(store, SundayLate());
    closed->timThirdTimer(SundayLate());
    EXPECT_TRUE(Settles(0));
    EXPECT_EQ(dials, 0);

    schedule[23][6] = true;
    auto open = ticks(schedule);
    // Open hour but no line: each timer dials once, two in all, and since dialling fails nothing
    // is sent.
    open->timZTimer(store, SundayLate());
    open->timThirdTimer(SundayLate());
    EXPECT_TRUE(Settles(0));
    EXPECT_EQ(dials, 2);

    dialState = 2;
    // The closed-schedule ticks see the new state: timZTimer sends the row at sendTime 0 and
    // timThirdTimer the row at 2, with no further dials.
    closed->timZTimer(store, SundayLate());  // connected: any hour works
    EXPECT_TRUE(Settles(1));
    closed->timThirdTimer(SundayLate());
    EXPECT_TRUE(Settles(2));
    EXPECT_EQ(dials, 2);
}

TEST_F(QueueTicksTest, FirstTryTickWithoutFirstAttemptsNeitherDialsNorWorks) {
    Queue(2);
    TvkMailServer::DialSchedule open{};
    for (auto& hour : open) hour.fill(true);
    // The only row has sendTime 2, so there is no first attempt and timZTimer neither dials nor
    // sends.
    QueueTicks ticks(settings, workers, OnlineGate(true, open), [&] { ++dials; return false; });
    ticks.timZTimer(store, SundayLate());
    EXPECT_EQ(dials, 0);
    // Without dial-up the gate is open. timZTimer still finds no first attempt, and timThirdTimer
    // sends the row.
    QueueTicks direct(settings, workers, OnlineGate(false, {}));
    direct.timZTimer(store, SundayLate());
    EXPECT_TRUE(Settles(0));
    direct.timThirdTimer(SundayLate());
    EXPECT_TRUE(Settles(1));
}

}  // namespace
}  // namespace orvex
