// Base64 (RFC 4648) for the AUTH LOGIN exchange.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvex::smtp {

std::string Base64Encode(std::string_view data);
// nullopt when the text is not valid Base64.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace orvex::smtp
