// The login brake on a clock the test moves: which failures are delayed, by how much,
// how turns are spaced, and that the count decays.
#include "service/login_brake.h"

#include <gtest/gtest.h>

#include <queue>
#include <vector>

namespace orvex::service {
namespace {

using std::chrono::seconds;
using Duration = LoginBrake::Duration;

struct FakeClock {
    LoginBrake::Clock::time_point now{std::chrono::hours(1)};
};

class LoginBrakeTest : public ::testing::Test {
protected:
    FakeClock clock_;
    LoginBrake brake_{"test", [this] { return clock_.now; }};
};

TEST_F(LoginBrakeTest, FailureSequencesAndTheirDelays) {
    // One address fails again and again; each step: the pause before it, then the delay
    // its failure's reply gets.
    struct Step {
        Duration pauseBefore;
        Duration expectedDelay;
    };
    const std::vector<Step> steps = {
        {seconds(0), seconds(0)},  {seconds(0), seconds(0)},   {seconds(0), seconds(0)},
        {seconds(0), seconds(0)},  {seconds(0), seconds(0)},   // five free failures
        {seconds(0), seconds(1)},  {seconds(1), seconds(2)},   {seconds(2), seconds(4)},
        {seconds(4), seconds(8)},  {seconds(8), seconds(16)},  {seconds(16), seconds(30)},
        {seconds(30), seconds(30)},  // never more than 30 s
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        clock_.now += steps[i].pauseBefore;
        EXPECT_EQ(brake_.Failed("192.0.2.7", "ann"), steps[i].expectedDelay) << "failure " << i + 1;
    }
}

TEST_F(LoginBrakeTest, FailuresDecayAfterTenMinutes) {
    struct Case {
        const char* name;
        Duration spacing;          // between the five first failures
        Duration waitBeforeSixth;  // after the fifth
        Duration expectedDelay;    // of the sixth
    };
    const Case cases[] = {
        {"all within the window", seconds(10), seconds(10), seconds(1)},
        {"the first has left the window", seconds(10), seconds(600 - 40), seconds(0)},
        {"all have left the window", seconds(1), std::chrono::minutes(11), seconds(0)},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string client = "192.0.2." + std::to_string(++n);
        for (int i = 0; i < 5; ++i) {
            if (i > 0) clock_.now += c.spacing;
            ASSERT_EQ(brake_.Failed(client, "ann"), seconds(0)) << c.name;
        }
        clock_.now += c.waitBeforeSixth;
        EXPECT_EQ(brake_.Failed(client, "ann"), c.expectedDelay) << c.name;
    }
}

TEST_F(LoginBrakeTest, TurnsOfABrakedAddressAreSpacedAndOtherAddressesWaitNever) {
    for (int i = 0; i < 5; ++i) brake_.Failed("192.0.2.7", "ann");
    // Four checks arrive at once from the braked address: each waits until the failures
    // of those before it would have been answered (1, 2 and 4 s).
    EXPECT_EQ(brake_.Turn("192.0.2.7"), seconds(0));
    EXPECT_EQ(brake_.Turn("192.0.2.7"), seconds(1));
    EXPECT_EQ(brake_.Turn("192.0.2.7"), seconds(3));
    EXPECT_EQ(brake_.Turn("192.0.2.7"), seconds(7));
    // Another address, and one below the limit, go at once.
    EXPECT_EQ(brake_.Turn("192.0.2.8"), seconds(0));
    for (int i = 0; i < 4; ++i) brake_.Failed("2001:db8::1", "bob");
    EXPECT_EQ(brake_.Turn("2001:db8::1"), seconds(0));
    EXPECT_EQ(brake_.Turn("2001:db8::1"), seconds(0));
}

TEST_F(LoginBrakeTest, ManyConnectionsGuessNoFasterThanOne) {
    // Twenty connections from one address, each sending its next guess as soon as its
    // last is answered. The first round goes through at once (the address had no
    // failures yet); after it, checks are at least 30 s apart.
    const std::string client = "198.51.100.9";
    using TimePoint = LoginBrake::Clock::time_point;
    struct Event {
        TimePoint at;
        bool check;  // false: the guess is sent (its turn is asked); true: it is checked
    };
    auto later = [](const Event& a, const Event& b) { return a.at > b.at; };
    std::priority_queue<Event, std::vector<Event>, decltype(later)> events(later);
    const TimePoint start = clock_.now;
    for (int c = 0; c < 20; ++c) events.push({start, false});
    std::vector<TimePoint> checks;
    while (!events.empty() && events.top().at - start < std::chrono::minutes(10)) {
        Event e = events.top();
        events.pop();
        clock_.now = e.at;
        if (!e.check) {
            events.push({e.at + brake_.Turn(client), true});
            continue;
        }
        checks.push_back(e.at);
        events.push({e.at + brake_.Failed(client, "ann"), false});
    }
    ASSERT_GT(checks.size(), 21u);
    for (std::size_t i = 20; i < checks.size(); ++i)
        EXPECT_GE(checks[i] - checks[i - 1], seconds(30)) << "check " << i + 1;
}

TEST_F(LoginBrakeTest, GuessingRateOnceBraked) {
    // A guesser that sends each guess as soon as the last is answered: after the ramp
    // (5 free, then 1, 2, 4, 8 and 16 s) one guess per 30 s.
    const std::string client = "198.51.100.9";
    auto start = clock_.now;
    int checks = 0;
    while (clock_.now - start < std::chrono::minutes(10)) {
        clock_.now += brake_.Turn(client);
        clock_.now += brake_.Failed(client, "ann");
        ++checks;
    }
    EXPECT_EQ(checks, 5 + 5 + (600 - 31) / 30 + 1);
}

}  // namespace
}  // namespace orvex::service
