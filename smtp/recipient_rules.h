// Whether a recipient is accepted: local delivery, relaying, quota, locked mailboxes
// and the authentication rules meet here.
#pragma once

#include <string>
#include <string_view>

#include "smtp/reply.h"
#include "smtp/session_settings.h"

namespace orvex::smtp {

// Reply codes put before the refusal texts that carry none of their own.
inline constexpr std::string_view kMailboxFullCode = "552";
inline constexpr std::string_view kMailboxLockedCode = "550";
inline constexpr std::string_view kLocalErrorCode = "451";

struct RecipientVerdict {
    bool accepted = false;
    Reply refusal;  // when not accepted
};

// Decides on addr (a bare address) for a session whose sender is from. A database
// error refuses the recipient with the error's message.
RecipientVerdict DecideRecipient(const SessionSettings& settings, std::string_view addr,
                                 std::string_view from, bool authenticated);

}  // namespace orvex::smtp
