/*
 * requested_ is guarded by mutex_; the waits use a predicate, so a request made before waiting and
 * spurious wakeups are both handled.
 */
#include "service/stop_signal.h"

namespace orvex::service {

void StopSignal::Request() {
    {
        std::lock_guard lock(mutex_);
        requested_ = true;
    }
    // Notifies after unlocking, so woken waiters need not block on the mutex.
    changed_.notify_all();
}

bool StopSignal::Requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
}

bool StopSignal::WaitFor(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return requested_; });
}

void StopSignal::Wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return requested_; });
}

}  // namespace orvex::service
