// Requests to the running SMTP service's queue: "try every queued message now"
// (flush) and "try this message now" (retry). orvexctl and the console append them to
// the file Queue.request in the install directory; the service takes the file on its
// next look (every second) and makes one pass over the messages asked for. The rows
// themselves are never edited behind the service's back.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex {

inline constexpr const char* kQueueRequestFile = "Queue.request";

struct QueueRequests {
    bool all = false;              // flush: every message no worker holds
    std::vector<std::string> ids;  // retry: these messages
    bool Wants(std::string_view msgId) const;
};

// Append one request line; several writers may append at once. Throw
// std::runtime_error when the file cannot be written.
void RequestQueueFlush(const std::filesystem::path& root);
void RequestQueueRetry(const std::filesystem::path& root, std::string_view msgId);

// Whether a request waits (a cheap test for the service's frequent look).
bool QueueRequestWaiting(const std::filesystem::path& root);
// Takes the waiting requests: the file is renamed away before it is read, so a request
// appended meanwhile lands in a new file for the next look. nullopt when none waits.
std::optional<QueueRequests> TakeQueueRequests(const std::filesystem::path& root);

}  // namespace orvex
