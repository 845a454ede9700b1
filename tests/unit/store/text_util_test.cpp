/*
 * Tests the text helpers: SplitLines ends a line at CRLF, a lone CR or a lone LF and adds no empty
 * line after a final break. NormalizeCrLf must equal joining SplitLines' result with JoinCrLf, and
 * StrictToInt accepts only an optional sign and digits.
 */
#include <gtest/gtest.h>

#include "store/text_util.h"

namespace orvex {
namespace {

TEST(TextUtil, SplitLinesEndsALineAtCrLfLoneCrAndLoneLf) {
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    };
    // In "a\r\r\nb" the lone CR ends "a" and the CRLF ends an empty line; "a\n\rb" gives the same,
    // since LF then CR is two breaks, not one.
    const Case cases[] = {{"", {}},
                          {"a", {"a"}},
                          {"a\r\n", {"a"}},
                          {"a\r\nb", {"a", "b"}},
                          {"\r\n", {""}},
                          {"\r\n\r\n", {"", ""}},
                          {"a\r\r\nb", {"a", "", "b"}},
                          {"a\n\rb", {"a", "", "b"}},
                          {"x\ry\nz\r", {"x", "y", "z"}}};
    for (const auto& c : cases) EXPECT_EQ(SplitLines(c.text), c.lines) << '"' << c.text << '"';
}

TEST(TextUtil, NormalizeCrLfAgreesWithSplitAndJoin) {
    // Cases cover lone CR and LF at the end, mixed breaks and empty text, so any input where the
    // two paths disagree fails.
    const char* cases[] = {"",         "a\r\n",    "a",          "a\n",        "a\r",       "a\r\nb",
                           "a\n\nb\n", "a\r\r\nb", "\r\n\r\n",   "x\r\ny\rz",  "\n",        "a\r\n\n",
                           "\r\n",     "\r",       "\n\r\n",     "a\rb\r\n",  "a\r\n\r",   "\r\r\n"};
    for (const char* text : cases) {
        EXPECT_EQ(NormalizeCrLf(text), JoinCrLf(SplitLines(text))) << '"' << text << '"';
    }
}

TEST(TextUtil, StrictToInt) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    };
    // 9999999999999999999 is above the int64 maximum 9223372036854775807, so it must be refused; a
    // blank on either side is refused too.
    const Case cases[] = {{"25", 25}, {"-3", -3}, {"+7", 7}, {"", std::nullopt}, {" 25", std::nullopt},
                          {"25 ", std::nullopt}, {"2a", std::nullopt}, {"-", std::nullopt},
                          {"9999999999999999999", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(StrictToInt(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace orvex
