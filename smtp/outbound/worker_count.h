// The count of running workers of the SMTP service: delivery workers and collection
// workers together. A dispatcher starts a worker only while at most five run, so at
// most six run at once. Workers are counted when they are created (on the dispatching
// thread) and uncounted when they end (on their own thread).
#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace orvex {

class WorkerCount {
public:
    static constexpr int kMaxRunning = 6;

    // Held by one running worker; lowers the count when destroyed or released.
    class Slot {
    public:
        Slot() = default;
        explicit Slot(WorkerCount* owner) : owner_(owner) {}
        Slot(Slot&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
        Slot& operator=(Slot&& other) noexcept;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot() { Release(); }
        void Release();

    private:
        WorkerCount* owner_ = nullptr;
    };

    int Running() const;
    // Counts one more worker, whether or not a slot is free (the caller waited first).
    [[nodiscard]] Slot Acquire();
    // Waits while more than five workers run. It looks again every 200 ms and at once
    // when a worker ends. False when stop was requested before a slot came free.
    bool WaitForSlot(std::stop_token stop = {});

private:
    void Done();

    mutable std::mutex mutex_;
    std::condition_variable_any ended_;
    int running_ = 0;
};

}  // namespace orvex
