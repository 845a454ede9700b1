/*
 * Resolves the three service names to systemd unit names and to the direct backend's programs, and
 * reads the web unit from System.snm under a root directory. A configured web unit is accepted
 * only in the web-service form. Otherwise the web entry is emptied and the reason is kept, so
 * UnitOf gives nothing for the web service.
 */
#include "control/service_units.h"

#include <regex>

#include "control/service_backend.h"
#include "store/ini_file.h"

namespace orvex::service {

std::optional<std::string> ServiceUnits::UnitOf(const std::string& service) const {
    if (service == kSmtpService) return smtp;
    if (service == kPop3Service) return pop3;
    if (service == kWebService && !web.empty()) return web;
    return std::nullopt;
}

bool IsWebServiceUnit(const std::string& unit) {
    // orvex-web.service, orvex-web-NAME.service or orvex-web@NAME.service, NAME of the
    // characters systemd allows in a unit name.
    static const std::regex kForm(R"(orvex-web([-@][-A-Za-z0-9_.:]+)?\.service)");
    return unit.size() <= 255 && std::regex_match(unit, kForm);
}

ServiceUnits ReadServiceUnits(const std::filesystem::path& root) {
    ServiceUnits units;
    auto web = IniFile::Load(root / "System.snm").Value("Web", "Unit");
    // A missing or empty Unit keeps the default web unit.
    if (!web || web->empty()) return units;
    if (IsWebServiceUnit(*web)) {
        units.web = *web;
    } else {
        units.web.clear();
        units.webRefused = "System.snm [Web] Unit=" + *web +
                           " is refused: the web service's unit must be orvex-web.service, "
                           "orvex-web-NAME.service or orvex-web@NAME.service (an alias of the web server's unit)";
    }
    return units;
}

std::optional<std::string> ProgramOf(const std::string& service) {
    if (service == kSmtpService) return "orvex-smtpd";
    if (service == kPop3Service) return "orvex-pop3d";
    return std::nullopt;
}

}  // namespace orvex::service
