#include "pop3/message_lines.h"

#include <vector>

#include "store/text_util.h"

namespace orvex::pop3 {

namespace {

// The head of TOP ends at the first blank line that is at least this line number.
constexpr std::size_t kFirstHeadEnd = 10;

void AppendStuffed(std::string& out, const std::vector<std::string>& lines, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (!lines[i].empty() && lines[i].front() == '.') out += '.';
        out += lines[i];
        out += "\r\n";
    }
}

}  // namespace

std::string StuffedLines(std::string_view text) {
    auto lines = SplitLines(text);
    std::string out;
    out.reserve(text.size() + text.size() / 32 + 16);
    AppendStuffed(out, lines, lines.size());
    return out;
}

std::string TopLines(std::string_view text) {
    auto lines = SplitLines(text);
    std::size_t count = lines.size();
    for (std::size_t i = kFirstHeadEnd - 1; i < lines.size(); ++i) {
        if (Trim(lines[i]).empty()) {
            count = i + 1;
            break;
        }
    }
    std::string out;
    AppendStuffed(out, lines, count);
    out += "\r\n";
    return out;
}

}  // namespace orvex::pop3
