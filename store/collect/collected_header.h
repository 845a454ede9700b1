// The header of a collected message, as the receive event and the stored row name it.
#pragma once

#include <string>
#include <vector>

namespace orvex {

// Sender (the address part of "From") and subject of a fetched message, both with
// their encoded words decoded, from at most the first 31 header lines.
struct CollectedHeader {
    std::string sender;
    std::string subject;
};
CollectedHeader ParseCollectedHeader(const std::vector<std::string>& lines);

}  // namespace orvex
