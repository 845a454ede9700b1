// The work of the service's timers, run on the service's main thread (ServiceTimers).
// Each handler does its work behind the online gate; the work itself comes with the
// delivery, collection and domain direct parts of the service.
#include "smtp/service_timers.h"

namespace orvex::smtp {

void ServiceTimers::timZTimer() {}      // dispatch queued messages for their first attempts
void ServiceTimers::timThirdTimer() {}  // dispatch queued messages that failed before
void ServiceTimers::timPopTimer() {}    // the collection run over the ISP mailboxes
void ServiceTimers::timDDTimer() {}     // the domain direct update

}  // namespace orvex::smtp
