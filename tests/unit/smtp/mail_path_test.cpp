/*
 * Tests ParseMailPath on the path text of an SMTP command. It takes the address from the angle
 * brackets, or from bare text, and ignores a leading name and trailing parameters. "<>" gives the
 * empty address, while an unclosed bracket or a control character gives nullopt.
 */
#include "smtp/mail_path.h"

#include <gtest/gtest.h>

namespace orvex::smtp {
namespace {

TEST(MailPath, AddressOfThePath) {
    struct Case {
        std::string_view text;
        std::optional<std::string> address;
    } cases[] = {
        {"<a@b.example>", "a@b.example"},
        {" Name <a@b.example> SIZE=10", "a@b.example"},
        {"a@b.example SIZE=10", "a@b.example"},
        {"<>", ""},
        {"<a@b.example", std::nullopt},
        // A control character could reach the next server's command line: refused.
        {std::string_view("<a\r@b.example>"), std::nullopt},
        {std::string_view("<a\0b@b.example>", 15), std::nullopt},
        {"a\x7f@b.example", std::nullopt},
    };
    // Comparing optionals tells the empty "<>" address apart from a refusal.
    for (const auto& c : cases) EXPECT_EQ(ParseMailPath(c.text), c.address) << c.text;
}

}  // namespace
}  // namespace orvex::smtp
