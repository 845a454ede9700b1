// The login brake on a clock the test moves: which failures are delayed, by how much,
// how turns are spaced, and that the count decays.
#include "service/login_brake.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <queue>
#include <vector>

#include "store/login_failures.h"
#include "tests/support/temp_install.h"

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

// Six failures from these addresses, one after another: the sixth is braked when all
// count under one key.
TEST_F(LoginBrakeTest, IPv6CountsPerSlash64AndMappedIPv4AsIPv4) {
    struct Case {
        const char* name;
        std::vector<std::string> addresses;  // the failures, in turn
        Duration sixthDelay;
    };
    const Case cases[] = {
        {"one /64, six hosts",
         {"2001:db8:1:2::1", "2001:db8:1:2::2", "2001:db8:1:2:ffff::3", "2001:db8:1:2::4", "2001:db8:1:2::5",
          "2001:db8:1:2:abcd:ef01:2345:6789"},
         seconds(1)},
        {"six /64s", {"2001:db8:9:1::1", "2001:db8:9:2::1", "2001:db8:9:3::1", "2001:db8:9:4::1",
                      "2001:db8:9:5::1", "2001:db8:9:6::1"},
         seconds(0)},
        {"IPv4 inside IPv6", {"::ffff:192.0.2.50", "192.0.2.50", "::ffff:192.0.2.50", "192.0.2.50",
                               "::ffff:192.0.2.50", "192.0.2.50"},
         seconds(1)},
    };
    for (const auto& c : cases) {
        for (std::size_t i = 0; i + 1 < c.addresses.size(); ++i) brake_.Failed(c.addresses[i], "ann");
        EXPECT_EQ(brake_.Failed(c.addresses.back(), "ann"), c.sixthDelay) << c.name;
    }
    EXPECT_EQ(LoginBrake::CountedAs("2001:db8:1:2:3:4:5:6"), "2001:db8:1:2::/64");
    EXPECT_EQ(LoginBrake::CountedAs("::ffff:10.1.2.3"), "10.1.2.3");
    EXPECT_EQ(LoginBrake::CountedAs("192.0.2.1"), "192.0.2.1");
}

TEST_F(LoginBrakeTest, TheTableIsBoundedAndTheOldestGoesFirst) {
    LoginBrake small("test", [this] { return clock_.now; }, {.maxClients = 3, .globalBudget = 1000});
    for (int i = 0; i < 5; ++i) small.Failed("192.0.2.1", "ann");  // braked, then the oldest
    for (int i = 0; i < 5; ++i) small.Failed("192.0.2.2", "ann");
    clock_.now += seconds(1);
    for (int i = 0; i < 5; ++i) small.Failed("192.0.2.2", "ann");  // 192.0.2.2 fails last of the two
    small.Failed("192.0.2.3", "ann");
    small.Failed("192.0.2.4", "ann");  // pushes out 192.0.2.1
    EXPECT_EQ(small.Remembered(), 3u);
    EXPECT_EQ(small.Turn("192.0.2.1"), seconds(0));
    EXPECT_GT(small.Turn("192.0.2.2"), seconds(0));

    // Many addresses with one failure each: the table stays at its bound.
    for (int i = 0; i < 70000; ++i) {
        char address[64];
        std::snprintf(address, sizeof address, "2001:db8:%x:%x::1", i >> 16, i & 0xffff);
        brake_.Failed(address, "x");
    }
    EXPECT_LE(brake_.Remembered(), LoginBrake::Limits{}.maxClients);
}

TEST_F(LoginBrakeTest, BeyondTheGlobalBudgetEveryFailureIsSlowed) {
    LoginBrake brake("test", [this] { return clock_.now; }, {.maxClients = 100, .globalBudget = 10});
    // Ten addresses fail once each within the minute: no delay; the eleventh is slowed.
    for (int i = 1; i <= 10; ++i) EXPECT_EQ(brake.Failed("192.0.2." + std::to_string(i), "a"), seconds(0)) << i;
    EXPECT_EQ(brake.Failed("192.0.2.11", "a"), LoginBrake::kGlobalDelay);
    EXPECT_EQ(brake.Failed("198.51.100.1", "a"), LoginBrake::kGlobalDelay);
    // A minute later the budget is free again.
    clock_.now += std::chrono::seconds(61);
    EXPECT_EQ(brake.Failed("198.51.100.2", "a"), seconds(0));
}

TEST_F(LoginBrakeTest, TrustedAddressesAreNeverBrakedAndMayNameTheirUsersAddress) {
    brake_.SetTrusted({"127.0.0.1", "::1"});
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(brake_.Failed("127.0.0.1", "ann"), seconds(0));
        EXPECT_EQ(brake_.Failed("::ffff:127.0.0.1", "ann"), seconds(0));
        EXPECT_EQ(brake_.Failed("::1", "ann"), seconds(0));
    }
    EXPECT_EQ(brake_.Turn("127.0.0.1"), seconds(0));
    // Only the exact addresses: another loopback address, and another host of ::1's /64.
    for (int i = 0; i < 5; ++i) brake_.Failed("127.0.0.2", "ann");
    EXPECT_EQ(brake_.Failed("127.0.0.2", "ann"), seconds(1));
    for (int i = 0; i < 5; ++i) brake_.Failed("::2", "ann");
    EXPECT_EQ(brake_.Failed("::3", "ann"), seconds(1));

    struct Case {
        const char* peer;
        const char* named;
        const char* counted;
    };
    const Case cases[] = {
        {"127.0.0.1", "203.0.113.5", "203.0.113.5"},  // a trusted webmail names its user's address
        {"::1", "2001:db8::7", "2001:db8::7"},
        {"192.0.2.9", "203.0.113.5", "192.0.2.9"},    // an untrusted peer names nothing
        {"127.0.0.1", "not an address", "127.0.0.1"},
        {"127.0.0.1", "", "127.0.0.1"},
    };
    for (const auto& c : cases) EXPECT_EQ(brake_.ClientFor(c.peer, c.named), c.counted) << c.peer << " " << c.named;
    // By default no address is trusted.
    EXPECT_EQ(LoginBrake("test").ClientFor("127.0.0.1", "203.0.113.5"), "127.0.0.1");
}

// SMTP, POP3 and the web pages count in one table per install: failures spread over the
// services brake as if they had come to one.
TEST_F(LoginBrakeTest, ServicesOfOneInstallShareTheirCounts) {
    orvex::test::TempInstall install;
    LoginBrake smtp("smtp", [this] { return clock_.now; });
    LoginBrake pop3("pop3", [this] { return clock_.now; });
    smtp.ShareAt(install.Root());
    pop3.ShareAt(install.Root());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(smtp.Failed("2001:db8:5::1", "ann"), seconds(0));
    for (int i = 0; i < 2; ++i) EXPECT_EQ(pop3.Failed("2001:db8:5::2", "ann"), seconds(0));
    EXPECT_EQ(pop3.Failed("2001:db8:5::3", "ann"), seconds(1));
    EXPECT_EQ(smtp.Turn("2001:db8:5::4"), seconds(0));
    EXPECT_GT(smtp.Turn("2001:db8:5::4"), seconds(0));  // the next check waits its turn
    // A program started later (or after a crash of the others) sees the same counts.
    LoginBrake later("imap", [this] { return clock_.now; });
    later.ShareAt(install.Root());
    EXPECT_EQ(later.Failed("2001:db8:5::9", "ann"), seconds(2));
    EXPECT_EQ(later.Turn("192.0.2.1"), seconds(0));

    // The table's size is fixed, whatever the number of addresses.
    const auto tableFile = install.Root() / LoginFailures::kFileName;
    const auto size = std::filesystem::file_size(tableFile);
    for (int i = 0; i < 20000; ++i)
        smtp.Failed("198.51." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256), "x");
    EXPECT_EQ(std::filesystem::file_size(tableFile), size);
    LoginFailures table(install.Root());
    auto now = clock_.now.time_since_epoch().count();
    EXPECT_EQ(table.Count("198.51.78.31", now, now - 1), 1);  // among the last ones, kept
}

}  // namespace
}  // namespace orvex::service
