/*
 * Turns an outside server's reply lines into one SmtpReply and reads what an EHLO reply's text
 * offers. The dialogue feeds Add one line at a time until it gets kDone, then calls Take, which
 * hands over the reply and resets the reader for the next one.
 */
#include "smtp/outbound/smtp_reply_reader.h"

#include <utility>

#include "store/text_util.h"

namespace orvex {

SmtpExtensions ParseEhlo(std::string_view text) {
    SmtpExtensions offered;
    bool first = true;
    // Each pass takes one CR LF line, and a last piece without CR LF is still read. Example:
    // "mx\r\nSTARTTLS\r\nAUTH=PLAIN LOGIN" skips "mx", sets startTls and adds PLAIN and LOGIN.
    while (!text.empty()) {
        size_t end = text.find("\r\n");
        std::string line = ToUpper(Trim(text.substr(0, end)));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 2);
        if (std::exchange(first, false)) continue;  // the server's name and greeting
        if (line == "STARTTLS") offered.startTls = true;
        // "AUTH PLAIN LOGIN", or the older "AUTH=PLAIN LOGIN".
        if (line.starts_with("AUTH ") || line.starts_with("AUTH=")) {
            std::string_view mechanisms = std::string_view(line).substr(5);
            while (!mechanisms.empty()) {
                size_t blank = mechanisms.find(' ');
                std::string_view word = mechanisms.substr(0, blank);
                if (!word.empty()) offered.auth.emplace(word);
                mechanisms = blank == std::string_view::npos ? std::string_view() : mechanisms.substr(blank + 1);
            }
        }
    }
    return offered;
}

SmtpReplyReader::Step SmtpReplyReader::Add(std::string_view line) {
    auto code = line.size() >= 3 ? StrictToInt(line.substr(0, 3)) : std::nullopt;
    // A bare three-digit line such as "250" is accepted. When a fourth character is present, it
    // must be a blank or a hyphen.
    if (!code || *code < 100 || (line.size() > 3 && line[3] != ' ' && line[3] != '-')) return Step::kMalformed;
    // Every continuation line must repeat the code of the reply's first line.
    if (lines_ > 0 && *code != reply_.code) return Step::kMalformed;
    reply_.code = static_cast<int>(*code);
    if (line.size() > 4) reply_.text += line.substr(4);
    reply_.text += "\r\n";
    ++lines_;
    if (line.size() <= 3 || line[3] == ' ') return Step::kDone;
    // The line limit is checked only on continuation lines, so a last line always ends the reply
    // with kDone.
    return lines_ > kMaxLines ? Step::kTooLong : Step::kMore;
}

SmtpReply SmtpReplyReader::Take() {
    lines_ = 0;
    return std::exchange(reply_, SmtpReply{});
}

}  // namespace orvex
