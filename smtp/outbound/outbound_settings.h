// What delivery workers share with the service: values read once when the service
// starts, then only read.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace orvex {

struct TvkParameter;

struct RelaySettings {
    bool use = false;      // MTAUseSmtp is "Y": all outside mail leaves through host
    std::string host;      // MTASmtp
    std::string user;      // MTAUser
    std::string password;  // MTAPass, deciphered
};

struct OutboundSettings {
    std::filesystem::path root;  // the install directory
    RelaySettings relay;
    std::string mailManage;      // the administrator's mailbox, sender of reports
    int expiredMinutes = 5760;   // age after which a queued message is dropped
    int smtpPort = 25;           // port of outside SMTP servers (System.snm)
    bool requireTls = false;     // relay and ISP routes only over verified TLS (System.snm)
    std::string caFile;          // CA certificates for that check; empty: the system's
    std::chrono::milliseconds dnsTimeout{30000};
    std::chrono::milliseconds connectTimeout{30000};
    std::chrono::milliseconds replyTimeout{300000};
};

// The settings of a started service: MailManage and Expired from its loaded
// parameters, the relay settings it read, the port and TLS rules from System.snm in root.
OutboundSettings MakeOutboundSettings(const std::filesystem::path& root, const TvkParameter& parameters,
                                      RelaySettings relay);

}  // namespace orvex
