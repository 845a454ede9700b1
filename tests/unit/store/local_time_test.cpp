/*
 * Checks that DbDateTime and ParseDbDateTime round-trip the current time to the second, and that
 * the parser rejects empty, date-only, out-of-range, trailing-text and other layouts.
 */
#include <gtest/gtest.h>

#include "store/local_time.h"

namespace orvex {
namespace {

TEST(LocalTime, ParseDbDateTimeTakesOnlyTheDatabaseForm) {
    std::time_t now = std::time(nullptr);
    std::string text = DbDateTime(now);
    ASSERT_TRUE(ParseDbDateTime(text));
    EXPECT_EQ(*ParseDbDateTime(text), now);
    for (const char* bad : {"", "2026-01-05", "2026-13-01 00:00:00", "2026-01-05 24:00:00", "2026-01-05 10:00:00x",
                            "05/01/2026 10:00:00", "2026-01-05T10:00:00"})
        EXPECT_FALSE(ParseDbDateTime(bad)) << bad;
}

}  // namespace
}  // namespace orvex
