// The subject of a message, from its header block, with RFC 2047 encoded words decoded.
#pragma once

#include <string>
#include <string_view>

namespace orvex {

// Decodes the encoded words (=?charset?B|Q?text?=) of a header value into UTF-8, in any
// character set iconv knows (UTF-8, GBK, GB18030, Big5, ISO-2022-JP, ISO-8859-n,
// windows-125n...). Blanks between two decoded words are dropped, and the bytes of
// neighbouring words in one character set are converted together. Other text, and a
// word that is malformed, of an unknown set or not valid in its set, stays as it is.
std::string DecodeHeaderWords(std::string_view value);

// The decoded, trimmed value of the first "Subject" field of the message's header block
// (the lines up to the first empty line); "" when there is none; "Subject" when the header
// block cannot be parsed (a line that is neither a field nor a continuation).
std::string MessageSubject(std::string_view message);

}  // namespace orvex
