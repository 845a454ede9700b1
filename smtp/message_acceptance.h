// What happens to a message once its data has arrived: the size and recipient limits,
// the "Received:" stamp, and the hand-over to routing and local delivery.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "smtp/reply.h"
#include "smtp/session_settings.h"
#include "service/spooled_data.h"

namespace orvex::smtp {

inline constexpr std::string_view kTooLargeCode = "552";
inline constexpr std::string_view kTooManyRecipientsCode = "554";
inline constexpr std::string_view kNotStoredCode = "451";

// The message data as received: the lines after period removal, each with CR LF,
// without the final "." line.
struct ReceivedData {
    service::SpooledData data;  // empty when the message outgrew what was kept
    std::int64_t size = 0;  // octets received, kept or not
    bool kept = true;       // data holds all of them
    std::string lostReason;  // why data could not hold them though the limit allowed it
};

// "Received: from PEER by Orvex4604; Fri, 11 Dec 2026 16:03:54 +0800".
std::string StampLine(std::string_view peerAddress, std::time_t when);

// The size and recipient limits: nullopt when the message keeps them, else the refusal.
std::optional<Reply> CheckMessageLimits(const SessionSettings& settings, const ReceivedData& message,
                                        const std::vector<std::string>& recipients);

// Checks the limits and stores and queues the message (quarantined: held in the queue
// for every recipient). nullopt when it was accepted: every copy is then on disk.
// Otherwise the refusal.
std::optional<Reply> AcceptMessage(const SessionSettings& settings, ReceivedData& message,
                                   const std::vector<std::string>& recipients, std::string_view from,
                                   std::string_view peerAddress, bool quarantined = false);

}  // namespace orvex::smtp
