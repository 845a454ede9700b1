// orvex-pop3d: the POP3 service, run in the foreground until SIGTERM or SIGINT; SIGHUP
// reloads its settings.
#include "pop3/pop3_service.h"
#include "service/command_line.h"
#include "service/systemd_notify.h"

int main(int argc, char** argv) {
    auto root = orvex::service::InstallRootFromArgs(argc, argv, "orvex-pop3d",
                                                    "The Orvex POP3 service: serves the local mailboxes.");
    // The host's threads only accept connections and take the stop signal: every
    // connection runs on a thread of its own (ConnectionThreads).
    orvex::service::HostOptions options;
    options.ioThreads = 1;
    options.blockingThreads = 1;
    orvex::service::ServiceHost host("orvex-pop3d", options);
    orvex::pop3::Pop3Service pop3(host, root);
    return host.Run(
        [&](int attempt) {
            pop3.StartAttempt(attempt);
            orvex::service::NotifyReady();
        },
        [&] {
            orvex::service::NotifyStopping();
            pop3.Stop();
        },
        [&] { pop3.Reload(); });
}
