// Counting a failed delivery attempt, with the expiry purge that runs first.
#pragma once

#include <string_view>

namespace orvex {

class TvkMailServer;
struct OutboundSettings;

struct FailureCount {
    bool ok = true;        // false when a statement failed (it is then a system event)
    bool expired = false;  // the counted row itself was old enough to be purged
};

// The purge removes every queued row older than the expiry age that no other worker
// holds, file first, and tells each expired message's sender (other than holder's,
// whose worker reports its own attempt) that it won't be sent. Then the failure count
// of holder's row rises by one.
FailureCount CountFailure(TvkMailServer& store, const OutboundSettings& settings, std::string_view holder);

}  // namespace orvex
