/*
 * Tries attempt(n) up to policy.attempts times, logging each failure, and waits on the stop signal
 * between tries so that a stop request ends the loop as kStopped.
 */
#include "service/start_attempts.h"

#include <exception>

#include "service/log.h"

namespace orvex::service {

StartOutcome RunStartAttempts(const std::function<void(int)>& attempt, StopSignal& stop, StartPolicy policy) {
    std::string lastError;
    for (int n = 1; n <= policy.attempts; ++n) {
        if (stop.Requested()) return {StartOutcome::kStopped, {}};
        bool started = false;
        try {
            attempt(n);
            started = true;
        } catch (const std::exception& e) {
            lastError = e.what();
        } catch (...) {
            lastError = "unknown error";
        }
        if (!started) {
            LogWarning("start attempt " + std::to_string(n) + " of " + std::to_string(policy.attempts) +
                       " failed: " + lastError);
            // The last failed try breaks out without a pause and yields kFailed. With attempts at
            // 0 or below, kFailed comes with an empty error.
            if (n == policy.attempts) break;
        }
        // A successful try still waits the pause before kStarted; a stop during that wait wins.
        if (stop.WaitFor(policy.pause)) return {StartOutcome::kStopped, {}};
        if (started) return {StartOutcome::kStarted, {}};
    }
    return {StartOutcome::kFailed, lastError};
}

}  // namespace orvex::service
