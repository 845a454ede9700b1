#include "pop3/message_lines.h"

#include <algorithm>
#include <cstring>

#include "store/text_util.h"

namespace orvex::pop3 {

namespace {

// The head of TOP ends at the first blank line that is at least this line number.
constexpr std::size_t kFirstHeadEnd = 10;

// Takes the first line off text. Lines end with CR LF, a lone CR or a lone LF, as
// SplitLines has it, but nothing is copied: every RETR goes through here.
std::string_view TakeLine(std::string_view& text) {
    // The LF is found first; a CR before it ends the line sooner (a lone CR, or CR LF).
    const char* lf = static_cast<const char*>(std::memchr(text.data(), '\n', text.size()));
    std::size_t end = lf ? static_cast<std::size_t>(lf - text.data()) : text.size();
    if (const void* cr = std::memchr(text.data(), '\r', end)) end = static_cast<const char*>(cr) - text.data();
    std::string_view line = text.substr(0, end);
    bool crlf = end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n';
    text.remove_prefix(std::min(text.size(), end + (crlf ? 2 : 1)));
    return line;
}

void AppendStuffed(std::string& out, std::string_view line) {
    if (!line.empty() && line.front() == '.') out += '.';
    out += line;
    out += "\r\n";
}

}  // namespace

std::string StuffedLines(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 8);
    while (!text.empty()) AppendStuffed(out, TakeLine(text));
    return out;
}

std::string TopLines(std::string_view text) {
    std::string out;
    for (std::size_t number = 1; !text.empty(); ++number) {
        std::string_view line = TakeLine(text);
        AppendStuffed(out, line);
        if (number >= kFirstHeadEnd && Trim(line).empty()) break;
    }
    out += "\r\n";
    return out;
}

}  // namespace orvex::pop3
