// The work of the service's timers, run on the service's main thread (ServiceTimers).
// Each handler does its work behind the online gate; the work itself comes with the
// delivery, collection and domain direct parts of the service.
#include "smtp/service_timers.h"

namespace orvex::smtp {

// Dispatches queued messages for their first attempts.
void ServiceTimers::timZTimer() { queue_->timZTimer(state_.maMain, std::time(nullptr)); }
// Dispatches queued messages that failed before.
void ServiceTimers::timThirdTimer() { queue_->timThirdTimer(std::time(nullptr)); }
void ServiceTimers::timPopTimer() {}    // the collection run over the ISP mailboxes
void ServiceTimers::timDDTimer() {}     // the domain direct update

}  // namespace orvex::smtp
