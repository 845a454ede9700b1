// Fuzzes what an outside SMTP server says to a delivery: each CR LF line goes to the
// reply reader, each finished reply's text to the EHLO parser. A finished reply holds
// a three-digit code and one text line per line read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "smtp/outbound/smtp_reply_reader.h"
#include "tests/fuzz/require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvex;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    SmtpReplyReader reader;
    int lines = 0;
    for (std::string_view rest = input; !rest.empty();) {
        std::size_t end = rest.find("\r\n");
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        ++lines;
        auto step = reader.Add(line);
        if (step == SmtpReplyReader::Step::kMalformed || step == SmtpReplyReader::Step::kTooLong) return 0;
        if (step == SmtpReplyReader::Step::kMore) continue;
        SmtpReply reply = reader.Take();
        fuzz::Require(reply.code >= 100 && reply.code <= 999, "a reply's code has three digits", input);
        std::size_t textLines = 0;
        for (std::size_t at = reply.text.find("\r\n"); at != std::string::npos; at = reply.text.find("\r\n", at + 2))
            ++textLines;
        fuzz::Require(textLines >= static_cast<std::size_t>(lines), "one text line per line read", input);
        fuzz::Require(reply.text.size() >= 2 && reply.text.ends_with("\r\n"), "the text ends with CR LF", input);
        SmtpExtensions offered = ParseEhlo(reply.text);
        for (const auto& mechanism : offered.auth)
            fuzz::Require(!mechanism.empty() && mechanism.find(' ') == std::string::npos,
                          "a mechanism is one word", input);
        lines = 0;
    }
    return 0;
}
