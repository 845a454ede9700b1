// MX resolution with the cache file MailServer.snm in the install directory:
//   [rDate]          domain=YYYY-MM-DD   the day the domain's list was last written
//   [example.com]    host=1 ...          the domain's mail exchangers, in order of preference
// A cached list younger than 30 days answers without DNS traffic.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace orvex {

inline constexpr const char* kMxCacheFile = "MailServer.snm";
inline constexpr int kMxCacheDays = 30;

struct MxResult {
    std::vector<std::string> hosts;  // the hosts to try, in order
    std::string first;               // the first host, or "Error" when there is none
    // Not empty when DNS said the domain can never take mail (it does not exist, or
    // publishes a null MX): why, for the event and the sender's report. hosts is then
    // empty.
    std::string noMail;
};

class MxResolver {
public:
    // root: the install directory (System.snm gives the DNS servers, the cache lives
    // there); timeout: the wait for one server's answer.
    explicit MxResolver(std::filesystem::path root,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));

    MxResult ResolveMx(std::string_view domain, std::stop_token stop = {});

private:
    std::filesystem::path root_;
    std::chrono::milliseconds timeout_;
};

// The day a [rDate] stamp names, or nullopt when it is not a date ("2026-3-7" and
// "2026-03-07" both read).
std::optional<std::chrono::year_month_day> ParseCacheDate(std::string_view text);
std::string FormatCacheDate(std::chrono::year_month_day day);

}  // namespace orvex
