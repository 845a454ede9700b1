/*
 * Tests RunStartAttempts. It calls the given start function with attempt numbers counting from 1
 * until a call returns without throwing, the policy's count of attempts runs out, or the
 * StopSignal is requested during the pause between attempts. The outcome's kind tells which of
 * these happened.
 */
#include "service/start_attempts.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace orvex::service {
namespace {

// This policy allows 19 attempts with no pause between them, so the retry tests run without
// waiting.
constexpr StartPolicy kQuick{19, std::chrono::milliseconds(0)};

TEST(StartAttempts, RetriesUntilAnAttemptSucceeds) {
    StopSignal stop;
    int calls = 0;
    auto outcome = RunStartAttempts(
        [&](int n) {
            ++calls;
            EXPECT_EQ(n, calls);
            // Attempts 1 and 2 throw and attempt 3 returns, so the outcome is kStarted after
            // exactly three calls.
            if (n < 3) throw std::runtime_error("not yet");
        },
        stop, kQuick);
    EXPECT_EQ(outcome.kind, StartOutcome::kStarted);
    EXPECT_EQ(calls, 3);
}

TEST(StartAttempts, NineteenFailuresReportTheLastError) {
    StopSignal stop;
    int calls = 0;
    auto outcome = RunStartAttempts(
        [&](int n) {
            ++calls;
            throw std::runtime_error("failure " + std::to_string(n));
        },
        stop, kQuick);
    EXPECT_EQ(outcome.kind, StartOutcome::kFailed);
    // After all 19 attempts fail, the outcome keeps the text of the last error only.
    EXPECT_EQ(outcome.error, "failure 19");
    EXPECT_EQ(calls, 19);
}

TEST(StartAttempts, AStopRequestEndsThePauseAtOnce) {
    StopSignal stop;
    int calls = 0;
    std::thread requester([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.Request();
    });
    auto outcome = RunStartAttempts(
        [&](int) {
            ++calls;
            throw std::runtime_error("fails");
        },
        stop, StartPolicy{19, std::chrono::hours(1)});
    requester.join();
    EXPECT_EQ(outcome.kind, StartOutcome::kStopped);
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace orvex::service
