#include "control/service_units.h"

#include "control/service_backend.h"
#include "store/ini_file.h"

namespace orvex::service {

std::optional<std::string> ServiceUnits::UnitOf(const std::string& service) const {
    if (service == kSmtpService) return smtp;
    if (service == kPop3Service) return pop3;
    if (service == kWebService) return web;
    return std::nullopt;
}

ServiceUnits ReadServiceUnits(const std::filesystem::path& root) {
    ServiceUnits units;
    auto web = IniFile::Load(root / "System.snm").Value("Web", "Unit");
    if (web && !web->empty()) units.web = *web;
    return units;
}

std::optional<std::string> ProgramOf(const std::string& service) {
    if (service == kSmtpService) return "orvex-smtpd";
    if (service == kPop3Service) return "orvex-pop3d";
    return std::nullopt;
}

}  // namespace orvex::service
