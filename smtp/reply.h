// A reply of the SMTP session as it goes on the wire.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace orvex::smtp {

struct Reply {
    std::string wire;    // one or more lines, each ending with CR LF
    bool close = false;  // close the connection once it is sent
    bool startTls = false;     // STARTTLS accepted: TLS starts once it is sent
    bool loginFailed = false;  // a failed AUTH: counted by the login brake

    // code + " " + text: one line. CR and LF inside text (echoed client input, error
    // messages) become blanks, so a text can never make a second reply line.
    static Reply Line(std::string_view code, std::string_view text);
    // A multi-line reply: code + "-" + text for every text but the last, code + " " + text
    // for the last.
    static Reply Lines(std::string_view code, std::initializer_list<std::string_view> texts);
    // A line that carries its code already ("501 Bad From/Recipient Address.").
    static Reply Raw(std::string_view line);
};

}  // namespace orvex::smtp
