// The mail log: one line per message accepted, per delivery attempt, per collection
// and per failed login, through the service log (syslog's mail facility, or the
// journal). Values that come from outside have their control characters replaced,
// so that no client can forge a line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvex::service {

// copies: (recipient, message identifier) of every row stored or queued for it.
void MailLogAccepted(std::string_view client, std::string_view sender, const std::vector<std::string>& recipients,
                     std::int64_t size, const std::vector<std::pair<std::string, std::string>>& copies);

// outcome: "delivered", "kept" (another attempt follows) or "given up".
void MailLogDelivery(std::string_view msgId, std::string_view recipient, std::string_view host,
                     std::string_view reply, std::string_view outcome);

// error empty: the collection succeeded.
void MailLogCollection(std::string_view caption, std::string_view server, std::string_view localBox, int stored,
                       std::string_view error);

// "CLIENT: milter: <SENDER>: NOTE": what a mail filter did with a message, or that it
// could not be asked.
void MailLogMilter(std::string_view client, std::string_view sender, std::string_view note);

// "CLIENT: login failed: USER", the line the POP3 service writes for its failed logins.
void MailLogLoginFailed(std::string_view client, std::string_view user);

}  // namespace orvex::service
