/*
 * Reads and writes the SMTP and POP3 port settings among the store's parameters, opening a
 * TvkMailServer on root_ for every call; a stored value is trimmed and parsed strictly, and
 * anything that does not fit 32 bits throws.
 */
#include "automation/tvq_mail_server.h"

#include <limits>
#include <stdexcept>

#include "store/mail_server.h"
#include "store/text_util.h"

namespace orvex::automation {

std::int32_t TvqMailServer::GetPortPara(std::string_view name) const {
    TvkMailServer store(root_);
    std::string value = store.GetPara(name);
    auto number = StrictToInt(Trim(value));
    if (!number || *number < std::numeric_limits<std::int32_t>::min() ||
        *number > std::numeric_limits<std::int32_t>::max())
        throw std::runtime_error("the setting " + std::string(name) + " is not a whole number: \"" + value + "\"");
    return static_cast<std::int32_t>(*number);
}

void TvqMailServer::SetPortPara(std::string_view name, std::int32_t port) const {
    // Checked before the store is opened, so a refused port leaves the settings untouched.
    if (port < 1 || port > 65535)
        throw std::invalid_argument(std::string(name) + " must be a port from 1 to 65535, not " +
                                    std::to_string(port));
    TvkMailServer store(root_);
    store.SetPara(name, std::to_string(port));
}

}  // namespace orvex::automation
