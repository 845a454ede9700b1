// What an outside SMTP server says, line by line: a reply's code and text lines
// (RFC 5321 4.2), and what its EHLO reply offers. Fed by the delivery dialogue; kept
// apart so that every byte a server may send can be tried against it.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

namespace orvex {

struct SmtpReply {
    int code = 0;
    std::string text;  // the text lines without the code, each ended by CR LF
};

// What an EHLO reply offers (nothing after HELO).
struct SmtpExtensions {
    bool startTls = false;
    std::set<std::string> auth;  // SASL mechanisms, upper case
};

// The lines after the first (the server's name) of an EHLO reply's text.
SmtpExtensions ParseEhlo(std::string_view text);

// Collects the lines of one reply: "250-first", ..., "250 last".
class SmtpReplyReader {
public:
    // The most lines of one multi-line reply.
    static constexpr int kMaxLines = 1000;

    enum class Step {
        kMore,       // a continuation line: the reply goes on
        kDone,       // the last line: Take() gives the reply
        kMalformed,  // no three-digit code, or another code than the reply's first line
        kTooLong,    // more than kMaxLines lines
    };

    // One line without its CR LF.
    Step Add(std::string_view line);
    // The finished reply; the reader starts a new one.
    SmtpReply Take();

private:
    SmtpReply reply_;
    int lines_ = 0;
};

}  // namespace orvex
