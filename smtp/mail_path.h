// The address in the argument of MAIL FROM: and RCPT TO:.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvex::smtp {

// The bare address (local part "@" domain, no brackets, no display name) of a path
// such as "<a@b.example>", "Name <a@b.example>" or "a@b.example SIZE=10": the text
// between the first "<" and the next ">", else the first word. "<>" gives "".
// nullopt when a "<" is never closed or the address holds a control character.
std::optional<std::string> ParseMailPath(std::string_view text);

}  // namespace orvex::smtp
