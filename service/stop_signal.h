// A one-shot stop request that threads can wait for, with or without a time limit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orvex::service {

class StopSignal {
public:
    void Request();
    bool Requested() const;
    // Waits up to `limit`; true when the stop was requested (at once or meanwhile).
    bool WaitFor(std::chrono::milliseconds limit);
    void Wait();

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool requested_ = false;
};

}  // namespace orvex::service
