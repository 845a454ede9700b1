// Readiness for systemd (Type=notify units): the daemons say when their listeners are
// open and when they begin to stop. Outside systemd (no NOTIFY_SOCKET) nothing is sent.
#pragma once

namespace orvex::service {

// READY=1: the start attempt succeeded and the service accepts connections.
void NotifyReady();

// STOPPING=1: the stop request arrived; the service closes its listeners and sessions.
void NotifyStopping();

}  // namespace orvex::service
