// orvex-imapd: the IMAP service, run in the foreground until SIGTERM or SIGINT; SIGHUP
// reloads its settings.
#include "imap/imap_service.h"
#include "service/command_line.h"
#include "service/systemd_notify.h"

int main(int argc, char** argv) {
    auto root = orvex::service::InstallRootFromArgs(argc, argv, "orvex-imapd",
                                                    "The Orvex IMAP service: serves the local mailboxes and their folders.");
    // The host's threads only accept connections and take the stop signal: every
    // connection runs on a thread of its own (ConnectionThreads).
    orvex::service::HostOptions options;
    options.ioThreads = 1;
    options.blockingThreads = 1;
    orvex::service::ServiceHost host("orvex-imapd", options);
    orvex::imap::ImapService imap(host, root);
    return host.Run(
        [&](int attempt) {
            imap.StartAttempt(attempt);
            orvex::service::NotifyReady();
        },
        [&] {
            orvex::service::NotifyStopping();
            imap.Stop();
        },
        [&] { imap.Reload(); });
}
