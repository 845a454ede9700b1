#include <gtest/gtest.h>

#include "store/text_util.h"

namespace orvex {
namespace {

TEST(TextUtil, NormalizeCrLfAgreesWithSplitAndJoin) {
    const char* cases[] = {"",         "a\r\n",    "a",          "a\n",        "a\r",       "a\r\nb",
                           "a\n\nb\n", "a\r\r\nb", "\r\n\r\n",   "x\r\ny\rz",  "\n",        "a\r\n\n"};
    for (const char* text : cases) {
        EXPECT_EQ(NormalizeCrLf(text), JoinCrLf(SplitLines(text))) << '"' << text << '"';
    }
}

TEST(TextUtil, StrictToInt) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    };
    const Case cases[] = {{"25", 25}, {"-3", -3}, {"+7", 7}, {"", std::nullopt}, {" 25", std::nullopt},
                          {"25 ", std::nullopt}, {"2a", std::nullopt}, {"-", std::nullopt},
                          {"9999999999999999999", std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(StrictToInt(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace orvex
