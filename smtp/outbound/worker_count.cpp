/*
 * Keeps the worker count under one mutex. Acquire raises the count and returns a Slot. When the
 * Slot is released, it calls Done, which lowers the count and wakes any WaitForSlot caller.
 */
#include "smtp/outbound/worker_count.h"

#include <chrono>

namespace orvex {

WorkerCount::Slot& WorkerCount::Slot::operator=(Slot&& other) noexcept {
    if (this != &other) {
        // The count held by this slot is given back first, so that taking over the other slot's
        // count does not lose it.
        Release();
        owner_ = other.owner_;
        other.owner_ = nullptr;
    }
    return *this;
}

void WorkerCount::Slot::Release() {
    if (owner_) owner_->Done();
    owner_ = nullptr;
}

int WorkerCount::Running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

WorkerCount::Slot WorkerCount::Acquire() {
    std::lock_guard lock(mutex_);
    ++running_;
    return Slot(this);
}

bool WorkerCount::WaitForSlot(std::stop_token stop) {
    using namespace std::chrono_literals;
    std::unique_lock lock(mutex_);
    while (running_ >= kMaxRunning) {
        if (stop.stop_requested()) return false;
        // The wait ends on a free slot, a stop request or after 200 ms, and the loop then checks
        // again.
        ended_.wait_for(lock, stop, 200ms, [this] { return running_ < kMaxRunning; });
    }
    return !stop.stop_requested();
}

void WorkerCount::Done() {
    {
        std::lock_guard lock(mutex_);
        --running_;
    }
    ended_.notify_all();
}

}  // namespace orvex
