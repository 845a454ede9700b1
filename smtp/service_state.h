// What the SMTP service holds while it runs: set by each start attempt, then read by
// the timers' handlers on the service's main thread (the sessions get their own
// read-only copy, SessionSettings).
#pragma once

#include <filesystem>
#include <string>

#include "smtp/outbound/outbound_settings.h"
#include "smtp/outbound/worker_count.h"
#include "store/mail_server.h"

namespace orvex::smtp {

// Registering the dial-up link's address with the domain direct web service.
struct DomainDirectSettings {
    bool active = false;  // UseDial and UseDD both "Y"
    std::string user, password, webPort;  // password deciphered
};

struct ServiceState {
    explicit ServiceState(const std::filesystem::path& installRoot) : root(installRoot), maMain(installRoot) {}

    std::filesystem::path root;
    TvkMailServer maMain;  // the main store component: the loaded parameters live in maMain.Parameter
    TvkMailServer::DialSchedule dialSchedule{};
    bool inFilter = false;
    RelaySettings relay;
    DomainDirectSettings domainDirect;
    WorkerCount workers;  // delivery and collection workers running
};

}  // namespace orvex::smtp
