// Local date and time in the two text forms the system writes.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace orvex {

// "YYYY-MM-DD HH:MM:SS", the form of every date column of Mail.dat.
std::string DbDateTime(std::time_t when);
std::string DbNow();
// The moment a DbDateTime text names, in local time; nullopt when it is no such text.
std::optional<std::time_t> ParseDbDateTime(std::string_view text);

// "Fri, 11 Dec 2026 16:03:54 +0800": the date of "Received:" stamps and mail headers.
std::string MailDateTime(std::time_t when);
std::string MailNow();

}  // namespace orvex
