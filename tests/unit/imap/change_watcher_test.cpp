// The service's one watcher of the database: every waiting session is woken after a
// change, none after it stopped waiting, and no one while nothing changed.
#include "imap/change_watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace orvex::imap {
namespace {

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(ChangeWatcher, WakesEveryWaitingSessionAfterAChangeOnly) {
    std::atomic<std::int64_t> version{7};
    std::atomic<int> looks{0};
    ChangeWatcher watcher([&] {
        ++looks;
        return version.load();
    });
    std::atomic<int> first{0}, second{0};
    auto a = watcher.Register([&] { ++first; });
    auto b = watcher.Register([&] { ++second; });
    version = 8;
    ASSERT_TRUE(WaitFor([&] { return first > 0 && second > 0; }, std::chrono::seconds(5)));
    // Settled: two more looks at the same version.
    int looked = looks;
    ASSERT_TRUE(WaitFor([&] { return looks >= looked + 2; }, std::chrono::seconds(5)));
    int firstWakes = first, secondWakes = second;
    looked = looks;
    ASSERT_TRUE(WaitFor([&] { return looks >= looked + 2; }, std::chrono::seconds(5)));
    EXPECT_EQ(first, firstWakes);  // nothing changed since
    EXPECT_EQ(second, secondWakes);

    b.reset();
    version = 9;
    ASSERT_TRUE(WaitFor([&] { return first == firstWakes + 1; }, std::chrono::seconds(5)));
    looked = looks;
    ASSERT_TRUE(WaitFor([&] { return looks >= looked + 2; }, std::chrono::seconds(5)));
    EXPECT_EQ(second, secondWakes);  // no longer waiting: not woken

    // With no one waiting, the database is not looked at.
    a.reset();
    std::this_thread::sleep_for(kIdlePoll * 2);
    looked = looks;
    std::this_thread::sleep_for(kIdlePoll * 3);
    EXPECT_EQ(looks, looked);
    watcher.Stop();
}

}  // namespace
}  // namespace orvex::imap
