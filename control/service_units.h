// Which unit or program stands for each of the system's three services.
//   OrvexSmtpService  orvex-smtpd.service  (direct: the orvex-smtpd program)
//   OrvexPop3Service  orvex-pop3d.service  (direct: the orvex-pop3d program)
//   OrvexWebService   System.snm [Web] Unit=, default orvex-web.service: the web
//                     server that serves the pages using liborvexobj, through a unit
//                     of the web-service form orvex-web.service, orvex-web-NAME.service
//                     or orvex-web@NAME.service (an alias of the web server's own unit);
//                     the direct backend runs no web server
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvex::service {

inline constexpr const char* kDefaultWebUnit = "orvex-web.service";

struct ServiceUnits {
    std::string smtp = "orvex-smtpd.service";
    std::string pop3 = "orvex-pop3d.service";
    std::string web = kDefaultWebUnit;  // empty when System.snm names a unit refused
    std::string webRefused;             // then why, for the administrator

    // The unit of a service name; nullopt for a name that is none of the three, and for
    // the web service when its configured unit was refused.
    std::optional<std::string> UnitOf(const std::string& service) const;
};

// Whether a unit name has the web-service form. System.snm is writable by the services'
// account, and the console and orvexctl start and stop the web unit as root: any other
// name would let that account have root stop or start a unit of its choice.
bool IsWebServiceUnit(const std::string& unit);

ServiceUnits ReadServiceUnits(const std::filesystem::path& root);

// The program the direct backend runs for a service; nullopt for the web service.
std::optional<std::string> ProgramOf(const std::string& service);

}  // namespace orvex::service
