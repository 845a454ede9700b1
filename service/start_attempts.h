// The services' start: up to 19 attempts, 2 s apart, until one succeeds.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "service/stop_signal.h"

namespace orvex::service {

struct StartPolicy {
    int attempts = 19;
    std::chrono::milliseconds pause{2000};
};

struct StartOutcome {
    enum Kind { kStarted, kFailed, kStopped } kind;
    std::string error;  // kFailed: the error of the last attempt
};

// Calls attempt(n), n = 1, 2, ..., until a call returns without throwing, at most
// policy.attempts times. Pauses policy.pause after each attempt (also after the one
// that succeeded) except the last failed one. Each failure is logged as a warning with
// its number and message. A stop request ends the waiting at once (kStopped).
StartOutcome RunStartAttempts(const std::function<void(int attempt)>& attempt, StopSignal& stop,
                              StartPolicy policy = {});

}  // namespace orvex::service
