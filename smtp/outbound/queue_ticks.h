// The work of the two queue timers of the SMTP service, each behind the online gate:
// timZ (every 15 s) dispatches first attempts when its check query finds any, timThird
// (every FirstTry minutes) dispatches later attempts. Without a line (dial-up not
// connected) a tick dials instead; the dial's on-connected work then does the passes.
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>

#include "smtp/outbound/online_gate.h"
#include "smtp/outbound/outbound_queue.h"

namespace orvex {

class QueueTicks {
public:
    // dialFirst: dials and reports whether the line is up; without a dial-up component
    // it reports false.
    QueueTicks(OutboundSettings settings, WorkerCount& workers, OnlineGate gate, std::function<bool()> dialFirst = {});

    // maMain: the service's main store; its connection is closed after the check query.
    void timZTimer(TvkMailServer& maMain, std::time_t now);
    void timThirdTimer(std::time_t now);
    // The administrators' requests (orvexctl queue flush/retry): behind the online gate,
    // a waiting request is taken and its pass made at once; without a line the service
    // dials, and the on-connected work passes over the whole queue.
    void QueueRequestTick(std::time_t now);
    // The passes a successful dial runs first: first attempts, then later attempts.
    OutboundQueue& Queue() { return queue_; }
    // Service stop: a pass in progress returns, running workers end.
    void Stop() { queue_.Stop(); }

private:
    void WorkOrDial(bool first);

    std::filesystem::path root_;
    OutboundQueue queue_;
    OnlineGate gate_;
    std::function<bool()> dialFirst_;
};

}  // namespace orvex
