/*
 * Combines the loaded parameters, the relay settings and System.snm into the values delivery
 * workers read.
 */
#include "smtp/outbound/outbound_settings.h"

#include "store/system_snm.h"
#include "store/mail_server.h"
#include "store/text_util.h"

namespace orvex {

OutboundSettings MakeOutboundSettings(const std::filesystem::path& root, const TvkParameter& parameters,
                                      RelaySettings relay) {
    OutboundSettings settings;
    settings.root = root;
    settings.relay = std::move(relay);
    // Trimming lets a padded MTASmtp still name the relay.
    settings.relay.host = Trim(settings.relay.host);
    settings.mailManage = Trim(parameters.MailManage);
    // Blank, or not a number: four days.
    if (auto minutes = StrictToInt(Trim(parameters.Expired)); minutes && *minutes >= 0 && *minutes < (1 << 30))
        settings.expiredMinutes = static_cast<int>(*minutes);
    SystemSnm file = ReadSystemSnm(settings.root);
    settings.smtpPort = file.smtpPort;
    settings.requireTls = file.requireTls;
    settings.caFile = file.caFile;
    return settings;
}

}  // namespace orvex
