// The work of the service's timers, run on the service's main thread (ServiceTimers).
// Each handler does its work behind the online gate, dialling first where the server
// goes online by dial-up.
#include "smtp/service_timers.h"

namespace orvex::smtp {

// Dispatches queued messages for their first attempts.
void ServiceTimers::timZTimer() { queue_->timZTimer(state_.maMain, std::time(nullptr)); }
// Dispatches queued messages that failed before.
void ServiceTimers::timThirdTimer() { queue_->timThirdTimer(std::time(nullptr)); }
// Collects the ISP mailboxes.
void ServiceTimers::timPopTimer() { collect_->timPopTimer(state_.maMain, std::time(nullptr)); }
// Tells the domain direct service the dial-up link's address.
void ServiceTimers::timDDTimer() { collect_->timDDTimer(std::time(nullptr)); }
// Passes over the queued messages an administrator asked for.
void ServiceTimers::timReqTimer() { queue_->QueueRequestTick(std::time(nullptr)); }

}  // namespace orvex::smtp
