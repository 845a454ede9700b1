/*
 * Groups concurrent Flush calls into rounds: each caller joins the pending round in next_, and
 * whichever member finds no flush running detaches the round, runs flush_ unlocked and wakes the
 * others, who all share its outcome.
 */
#include "store/shared_flush.h"

#include <exception>
#include <stdexcept>

namespace orvex {

void SharedFlush::Flush() {
    std::unique_lock lock(mutex_);
    if (!next_) next_ = std::make_shared<Round>();
    std::shared_ptr<Round> round = next_;
    while (!round->done) {
        if (running_) {
            done_.wait(lock);
            continue;
        }
        // Begin this round: it flushes after every change of the callers that joined it.
        running_ = true;
        // Detaching the round here sends any later caller to a fresh one.
        next_.reset();
        lock.unlock();
        std::string error;
        try {
            flush_();
        } catch (const std::exception& e) {
            error = e.what();
        }
        lock.lock();
        running_ = false;
        round->done = true;
        round->error = std::move(error);
        done_.notify_all();
    }
    if (!round->error.empty()) throw std::runtime_error(round->error);
}

}  // namespace orvex
