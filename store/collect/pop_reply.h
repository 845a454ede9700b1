// What a POP3 server says, read without trusting it: the status line of every reply,
// the message count of STAT, the size of LIST n and the identifier of UIDL n. Each
// parser takes one line as received (without CR LF) and throws PopMailError for a line
// it cannot take.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvex {

// A failed connection, log-in or POP3 command; what() is the text the run ends with.
class PopMailError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The most messages one run takes from a mailbox; a larger STAT count is refused as a
// reply no real mailbox gives.
inline constexpr std::int64_t kMaxPopMessageCount = 1000000;

// The text after "+OK " of a positive reply. "-ERR text" throws PopMailError(text); any
// other status throws "Unrecognized POP3 Response Header".
std::string PopReplyText(std::string_view line);

// The message count of a STAT reply's text ("count size"); an empty text counts 0. A
// count that is no whole number, or above kMaxPopMessageCount, throws PopMailError.
std::int64_t PopStatCount(std::string_view text);

// The size of a LIST n reply's text ("n size"); -1 when it names none.
std::int64_t PopListSize(std::string_view text);

// The identifier of a UIDL n reply's text ("n id"), trimmed.
std::string PopUidl(std::string_view text);

// The capabilities of a CAPA reply: true when one of its lines is STLS.
bool PopCapabilityIsStls(std::string_view line);

}  // namespace orvex
