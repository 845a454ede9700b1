// Base64 (RFC 4648): the AUTH LOGIN exchanges and RFC 2047 encoded words.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvex {

std::string Base64Encode(std::string_view data);
// nullopt when the text holds a character outside the alphabet or data after padding;
// missing final padding is tolerated, since mail headers often leave it out.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace orvex
