// A fixed local date and time for tests of hour-by-hour rules.
#pragma once

#include <ctime>

namespace orvex::test {

// month 1..12; the local time zone's rules apply.
inline std::time_t LocalTimeAt(int year, int month, int day, int hour, int minute) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

}  // namespace orvex::test
