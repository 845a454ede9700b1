/*
 * Tests SharedFlush, which runs one flush function on behalf of concurrent Flush callers. Each
 * caller must get back only after a flush that read the change counter after its own change, and
 * callers waiting together may share one run. An exception thrown by the flush function reaches
 * the caller of that run, and the next call runs the function again.
 */
#include "store/shared_flush.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orvex {
namespace {

TEST(SharedFlush, EveryCallerIsAnsweredByAFlushThatBeganAfterItsChange) {
    std::atomic<int> changes{0};
    std::atomic<int> flushedUpTo{0};
    std::atomic<int> flushes{0};
    SharedFlush flush([&] {
        int covered = changes.load();  // what is on disk once this flush ends
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        flushedUpTo = covered;
        ++flushes;
    });
    constexpr int kThreads = 8, kCalls = 40;
    std::atomic<int> late{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kCalls; ++i) {
                // mine is this caller's change number; any flush that loads changes after this
                // point covers it.
                int mine = ++changes;
                flush.Flush();
                // late counts a Flush that returned before a covering flush ended; 8 threads of 40
                // calls make 320 Flush calls.
                if (flushedUpTo.load() < mine) ++late;
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(late.load(), 0);
    // Callers waiting together shared flushes.
    EXPECT_LT(flushes.load(), kThreads * kCalls);
}

TEST(SharedFlush, AFailedFlushIsTheErrorOfItsCallersOnly) {
    std::atomic<bool> fail{true};
    SharedFlush flush([&] {
        if (fail) throw std::runtime_error("cannot flush x: Input/output error");
    });
    try {
        flush.Flush();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "cannot flush x: Input/output error");
    }
    // A later call must run the function again rather than repeat the earlier failure.
    fail = false;
    EXPECT_NO_THROW(flush.Flush());
}

}  // namespace
}  // namespace orvex
