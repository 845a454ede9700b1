// orvex-smtpd: the SMTP service, run in the foreground until SIGTERM or SIGINT; SIGHUP
// reloads its settings.
#include "service/command_line.h"
#include "service/service_host.h"
#include "service/systemd_notify.h"
#include "smtp/smtp_service.h"

int main(int argc, char** argv) {
    auto root = orvex::service::InstallRootFromArgs(
        argc, argv, "orvex-smtpd", "The Orvex SMTP service: receives mail, stores and queues it, delivers and collects.");
    orvex::service::ServiceHost host("orvex-smtpd");
    orvex::smtp::SmtpService service(host, root);
    return host.Run(
        [&](int) {
            service.StartAttempt();
            orvex::service::NotifyReady();
        },
        [&] {
            orvex::service::NotifyStopping();
            service.Stop();
        },
        [&] { service.Reload(); });
}
