/*
 * Formats a time_t as local-time text in the database form and in the mail-header form, and parses
 * the database form back. Both formatters go through LocalTm, so they follow the process's time
 * zone.
 */
#include "store/local_time.h"

#include <cstdio>
#include <cstdlib>

namespace orvex {

namespace {
std::tm LocalTm(std::time_t when) {
    std::tm tm{};
    localtime_r(&when, &tm);
    return tm;
}
}  // namespace

std::string DbDateTime(std::time_t when) {
    std::tm tm = LocalTm(when);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string DbNow() { return DbDateTime(std::time(nullptr)); }

std::optional<std::time_t> ParseDbDateTime(std::string_view text) {
    std::tm tm{};
    char tail = 0;
    std::string copy(text);
    // The trailing %c must stay unmatched: a count of 7 means text follows the seconds, so
    // "2026-01-02 03:04:05Z" is refused.
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &tail) != 6)
        return std::nullopt;
    if (tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 60 || tm.tm_hour < 0 || tm.tm_min < 0 || tm.tm_sec < 0)
        return std::nullopt;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;  // local time, with whatever daylight saving applied then
    std::time_t when = std::mktime(&tm);
    // mktime returns -1 when the local time cannot be represented as a time_t.
    if (when == -1) return std::nullopt;
    return when;
}

std::string MailDateTime(std::time_t when) {
    // Indexed by tm_wday, where 0 is Sunday, and by tm_mon, where 0 is January.
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm = LocalTm(when);
    // tm_gmtoff is in seconds east of UTC. For example, -12600 gives an offset of -210 minutes,
    // printed as -0330.
    long offset = tm.tm_gmtoff / 60;  // minutes east of UTC
    char sign = offset < 0 ? '-' : '+';
    offset = std::labs(offset);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s, %d %s %d %02d:%02d:%02d %c%02ld%02ld", kDays[tm.tm_wday], tm.tm_mday,
                  kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, offset / 60,
                  offset % 60);
    return buf;
}

std::string MailNow() { return MailDateTime(std::time(nullptr)); }

}  // namespace orvex
