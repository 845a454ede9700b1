/*
 * Keeps a session's numbers stable: Update marks vanished ids gone, appends ids never seen and
 * recounts the live messages, and Find maps a number back to its entry.
 */
#include "pop3/message_numbering.h"

#include <string_view>
#include <unordered_set>

namespace orvex::pop3 {

void MessageNumbering::Update(std::vector<TvkMailServer::MailboxMessage> current) {
    {
        // The set holds views into current's strings, so it lives in this block only, ending
        // before the loop below moves msgId out of them.
        std::unordered_set<std::string_view> present;
        present.reserve(current.size());
        for (const auto& message : current) present.insert(message.msgId);
        for (auto& message : messages_)
            if (!message.gone && !present.contains(message.msgId)) message.gone = true;
    }
    for (auto& message : current) {
        if (index_.contains(message.msgId)) continue;
        index_.emplace(message.msgId, messages_.size());
        messages_.push_back({std::move(message.msgId), message.size});
    }
    count_ = 0;
    totalSize_ = 0;
    for (const auto& message : messages_) {
        if (message.gone) continue;
        ++count_;
        totalSize_ += message.size;
    }
}

const MessageNumbering::Message* MessageNumbering::Find(std::optional<std::int64_t> n) const {
    // For example, with three numbered messages, n = 0, n = 4 or no n at all gives nullptr; the
    // negative check comes before the unsigned cast.
    if (!n || *n < 1 || static_cast<std::uint64_t>(*n) > messages_.size()) return nullptr;
    const Message& message = messages_[static_cast<std::size_t>(*n - 1)];
    return message.gone ? nullptr : &message;
}

}  // namespace orvex::pop3
