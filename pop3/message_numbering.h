// The message numbers of one POP3 session. They are given at login and kept for the
// whole session: whatever other sessions of the mailbox do, number n names the same
// message until QUIT. A message that another session purged keeps its number and is
// gone; mail that arrives later is numbered after the last message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/mail_server.h"

namespace orvex::pop3 {

class MessageNumbering {
public:
    struct Message {
        std::string msgId;
        std::int64_t size = 0;
        bool gone = false;  // purged since the session numbered it
    };

    // Brings the numbering up to the mailbox's list as it is now, in insertion order.
    void Update(std::vector<TvkMailServer::MailboxMessage> current);

    // Message n (from 1); nullptr when no message has that number or it is gone.
    const Message* Find(std::optional<std::int64_t> n) const;

    // Every numbered message, number i + 1 at index i, gone ones included.
    const std::vector<Message>& messages() const { return messages_; }
    // The messages that are not gone: how many, and their stored sizes added up.
    std::int64_t count() const { return count_; }
    std::int64_t totalSize() const { return totalSize_; }

private:
    std::vector<Message> messages_;
    std::unordered_map<std::string, std::size_t> index_;  // msgId -> index in messages_
    std::int64_t count_ = 0;
    std::int64_t totalSize_ = 0;
};

}  // namespace orvex::pop3
