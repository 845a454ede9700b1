// How strings travel in IMAP replies: a quoted string where the text allows it, a
// literal otherwise (line ends, quotes in long text, 8-bit octets), NIL for none.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvex::imap {

std::string ImapString(std::string_view text);
std::string ImapNString(const std::optional<std::string>& text);
// A literal always: "{n}" CR LF and the octets.
std::string ImapLiteral(std::string_view octets);
// BINARY's content: a literal, or "~{n}" (literal8) when the octets hold a NUL.
std::string ImapBinaryLiteral(std::string_view octets);

}  // namespace orvex::imap
