// Which unit or program stands for each of the system's three services.
//   OrvexSmtpService  orvex-smtpd.service  (direct: the orvex-smtpd program)
//   OrvexPop3Service  orvex-pop3d.service  (direct: the orvex-pop3d program)
//   OrvexWebService   System.snm [Web] Unit=, default orvex-web.service: the web
//                     server that serves the pages using liborvexobj (an alias unit
//                     or the web server's own, e.g. Unit=apache2.service); the direct
//                     backend runs no web server
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvex::service {

inline constexpr const char* kDefaultWebUnit = "orvex-web.service";

struct ServiceUnits {
    std::string smtp = "orvex-smtpd.service";
    std::string pop3 = "orvex-pop3d.service";
    std::string web = kDefaultWebUnit;

    // The unit of a service name; nullopt for a name that is none of the three.
    std::optional<std::string> UnitOf(const std::string& service) const;
};

ServiceUnits ReadServiceUnits(const std::filesystem::path& root);

// The program the direct backend runs for a service; nullopt for the web service.
std::optional<std::string> ProgramOf(const std::string& service);

}  // namespace orvex::service
