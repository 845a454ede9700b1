// A delivery worker: sends one queued message to its one outside recipient through
// the sender's ISP SMTP server, the relay host or the recipient domain's mail
// exchangers; then deletes the row, or keeps it with its failure counted, writes the
// send event and reports a failure to the sender.
#pragma once

#include <stop_token>
#include <string>

#include "store/mail_server.h"

namespace orvex {

struct OutboundSettings;

enum class DeliveryOutcome {
    Delivered,   // row and file deleted
    GivenUp,     // row and file deleted, the sender told it won't be sent
    Kept,        // row released for a later attempt, failure counted
    Abandoned,   // the service stopped mid-way: the row stays held until the next start
};

// The worker's whole run for one dispatched row (held by the dispatcher) and its
// text. Works through a store instance of its own; never throws.
DeliveryOutcome DeliverQueued(const OutboundSettings& settings, const TvkMailServer::OutRow& row,
                              const std::string& text, std::stop_token stop = {});

}  // namespace orvex
