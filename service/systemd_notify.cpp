/*
 * Sends READY=1 and STOPPING=1 through sd_notify, ignoring its result.
 */
#include "service/systemd_notify.h"

#include <systemd/sd-daemon.h>

namespace orvex::service {

void NotifyReady() { sd_notify(0, "READY=1"); }

void NotifyStopping() { sd_notify(0, "STOPPING=1"); }

}  // namespace orvex::service
