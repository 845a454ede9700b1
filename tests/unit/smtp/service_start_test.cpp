// What a start attempt reads: the port, the timer intervals and the dial schedule.
#include <gtest/gtest.h>

#include <stdexcept>

#include "smtp/service_timers.h"
#include "smtp/smtp_service.h"
#include "tests/support/temp_install.h"

namespace orvex::smtp {
namespace {

// Any text that does not parse as a number, including one with a leading blank, falls back to 25.
// A number outside the port range, negative ones included, throws instead.
TEST(SmtpServiceStart, PortFallsBackTo25OnlyWhenNotANumber) {
    EXPECT_EQ(SmtpPortFrom("2525"), 2525);
    EXPECT_EQ(SmtpPortFrom(""), 25);
    EXPECT_EQ(SmtpPortFrom("smtp"), 25);
    EXPECT_EQ(SmtpPortFrom(" 26"), 25);
    EXPECT_THROW(SmtpPortFrom("70000"), std::runtime_error);
    EXPECT_THROW(SmtpPortFrom("-1"), std::runtime_error);
    EXPECT_EQ(SmtpPortFrom("0"), 0);  // a free port, taken by the listener
}

TEST(SmtpServiceStart, TimerIntervals) {
    TvkParameter p;
    p.FirstTry = "30";
    p.ReceiveInterval = "0";
    // With these inputs, FirstTry "30" becomes a 30-minute timThird and ReceiveInterval "0"
    // becomes a zero timPop. timZ and timDD come out as 15 and 50 seconds.
    auto intervals = ServiceTimers::IntervalsFrom(p);
    EXPECT_EQ(intervals.timZ, std::chrono::seconds(15));
    EXPECT_EQ(intervals.timThird, std::chrono::minutes(30));
    EXPECT_EQ(intervals.timPop, std::chrono::minutes(0));  // without effect
    EXPECT_EQ(intervals.timDD, std::chrono::seconds(50));
    // A non-number, an empty text and a decimal each throw runtime_error, and the message quotes
    // the offending text.
    for (auto [first, receive] : {std::pair{"x", "10"}, std::pair{"10", ""}, std::pair{"1.5", "10"}}) {
        p.FirstTry = first;
        p.ReceiveInterval = receive;
        try {
            ServiceTimers::IntervalsFrom(p);
            ADD_FAILURE() << first << " / " << receive << " did not fail";
        } catch (const std::runtime_error& e) {
            // Only the pair with first "10" has a valid FirstTry, so there the receive text is the
            // one named in the error.
            std::string bad = std::string(first) == "10" ? receive : first;
            EXPECT_EQ(e.what(), "'" + bad + "' is not a valid integer value");
        }
    }
}

TEST(SmtpServiceStart, DialScheduleIsCreatedEmptyAndReadByHourAndWeekday) {
    test::TempInstall install;
    TvkMailServer store(install.Root());
    // With the table emptied, LoadDialSchedule must recreate it: 24 hour rows with every weekday
    // column 0.
    store.Db().ExecScript("DELETE FROM aTimeZone");
    auto schedule = store.LoadDialSchedule();
    for (const auto& hour : schedule)
        for (bool open : hour) EXPECT_FALSE(open);
    auto& count = store.Db().Prepare("SELECT COUNT(*), SUM(t1+t2+t3+t4+t5+t6+t7) FROM aTimeZone");
    count.Bind({});
    ASSERT_TRUE(count.Step());
    EXPECT_EQ(count.Int(0), 24);
    EXPECT_EQ(count.Int(1), 0);
    // The prepared statement is cached by the database, so it is reset before anything else may
    // reuse it.
    count.Reset();
    // Sunday 23:00 is column t7 of the row of hour 23; Monday 08:00 is t1 of hour 8.
    store.Db().ExecScript("UPDATE aTimeZone SET t7 = 1 WHERE tTime = 23; UPDATE aTimeZone SET t1 = 1 WHERE tTime = 8");
    schedule = store.LoadDialSchedule();
    // Columns t1..t7 map to weekday indexes 0..6, and each row's tTime becomes the hour index.
    EXPECT_TRUE(schedule[23][6]);
    EXPECT_TRUE(schedule[8][0]);
    EXPECT_FALSE(schedule[23][0]);
    EXPECT_FALSE(schedule[8][6]);
}

}  // namespace
}  // namespace orvex::smtp
