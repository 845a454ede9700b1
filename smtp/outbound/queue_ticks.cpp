/*
 * Runs the queue timers' ticks. Each tick checks the online gate, then either starts a pass
 * through the OutboundQueue or, when no line exists, calls dialFirst.
 */
#include "smtp/outbound/queue_ticks.h"

#include "store/queue_requests.h"

namespace orvex {

QueueTicks::QueueTicks(OutboundSettings settings, WorkerCount& workers, OnlineGate gate,
                       std::function<bool()> dialFirst)
    : root_(settings.root), queue_(std::move(settings), workers), gate_(std::move(gate)), dialFirst_(std::move(dialFirst)) {}

void QueueTicks::timZTimer(TvkMailServer& maMain, std::time_t now) {
    if (!gate_.Open(now)) return;
    bool waiting = true;  // a failed check counts as rows found: the pass will tell
    try {
        waiting = maMain.HasFirstAttempts();
    } catch (const StoreError&) {
    }
    // The main store's connection is closed after every check, whether the query succeeded or
    // threw.
    maMain.CloseDatabase();
    if (waiting) WorkOrDial(true);
}

void QueueTicks::timThirdTimer(std::time_t now) {
    if (gate_.Open(now)) WorkOrDial(false);
}

void QueueTicks::QueueRequestTick(std::time_t now) {
    if (!QueueRequestWaiting(root_) || !gate_.Open(now)) return;
    std::optional<QueueRequests> requests = TakeQueueRequests(root_);
    // Taken requests are gone: a tick without a line dials, and the whole-queue pass after
    // connecting covers them.
    if (!requests) return;
    if (gate_.LineExists())
        queue_.DispatchRequested(*requests);
    else if (dialFirst_)
        dialFirst_();
}

void QueueTicks::WorkOrDial(bool first) {
    if (gate_.LineExists())
        queue_.DispatchQueue(first);
    else if (dialFirst_)
        dialFirst_();
}

}  // namespace orvex
