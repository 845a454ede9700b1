// The subject of a message, from its header block, with RFC 2047 encoded words decoded.
#pragma once

#include <string>
#include <string_view>

namespace orvex {

// Decodes the encoded words (=?charset?B|Q?text?=) of a header value whose character set
// name begins with "ISO", "WINDOWS" or "GB2312" (any case) into UTF-8; blanks between two
// decoded words are dropped. Other text, and a word that is malformed, of another
// character set or not convertible, stays as it is.
std::string DecodeHeaderWords(std::string_view value);

// The decoded, trimmed value of the first "Subject" field of the message's header block
// (the lines up to the first empty line); "" when there is none; "Subject" when the header
// block cannot be parsed (a line that is neither a field nor a continuation).
std::string MessageSubject(std::string_view message);

}  // namespace orvex
