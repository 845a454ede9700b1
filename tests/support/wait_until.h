// Waiting in a test for something another thread or process does.
#pragma once

#include <chrono>
#include <thread>

namespace orvex::test {

// Polls done() every 20 ms; false when it is still false after limit.
template <typename Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace orvex::test
