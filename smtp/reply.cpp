/*
 * Builds reply text as it goes on the wire. Every text passes through AppendText, which turns CR
 * and LF into blanks and ends the line with CR LF.
 */
#include "smtp/reply.h"

namespace orvex::smtp {

namespace {
void AppendText(std::string& wire, std::string_view text) {
    for (char c : text) wire += (c == '\r' || c == '\n') ? ' ' : c;
    wire += "\r\n";
}
}  // namespace

Reply Reply::Line(std::string_view code, std::string_view text) { return Lines(code, {text}); }

Reply Reply::Lines(std::string_view code, std::initializer_list<std::string_view> texts) {
    Reply reply;
    std::size_t left = texts.size();
    for (auto text : texts) {
        // left counts down, so only the last text gets the blank. Example: code 250 with {"a","b"}
        // gives "250-a\r\n250 b\r\n".
        reply.wire.append(code).append(--left ? "-" : " ");
        AppendText(reply.wire, text);
    }
    return reply;
}

Reply Reply::Raw(std::string_view line) {
    Reply reply;
    AppendText(reply.wire, line);
    return reply;
}

}  // namespace orvex::smtp
