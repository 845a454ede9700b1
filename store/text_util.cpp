/*
 * String helpers over views: trimming, ASCII case mapping and comparison, a strict integer parser,
 * and line handling. LineCursor does the line scanning and SplitLines copies its lines. JoinCrLf,
 * IsCrLfText and NormalizeCrLf rebuild or check text with CR LF line ends.
 */
#include "store/text_util.h"

#include <algorithm>
#include <cctype>

namespace orvex {

std::string_view Trim(std::string_view s) {
    // Any byte up to 0x20 counts as blank, so all ASCII control characters are trimmed, while
    // bytes above 0x7F are kept.
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

std::string ToLower(std::string_view s) {
    std::string out(s);
    // Casting to unsigned char keeps bytes above 0x7F from reaching tolower as negative values.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string ToUpper(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
    return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

std::optional<std::int64_t> StrictToInt(std::string_view s) {
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    // Allowing at most 18 digits keeps value * 10 within int64, so longer numbers are refused
    // rather than overflowing; a lone sign or empty text is refused too.
    if (i == s.size() || s.size() - i > 18) return std::nullopt;
    std::int64_t value = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        value = value * 10 + (s[i] - '0');
    }
    return negative ? -value : value;
}

std::optional<std::string_view> LineCursor::Next() {
    // Once the text is used up no line is returned, so a final line end yields no extra empty
    // line: "a LF LF" gives "a" and "" only.
    if (rest_.empty()) return std::nullopt;
    size_t end = rest_.find_first_of("\r\n");
    if (end == std::string_view::npos) {
        std::string_view line = rest_;
        rest_ = {};
        return line;
    }
    std::string_view line = rest_.substr(0, end);
    size_t next = end + 1;
    // A CR directly followed by LF ends one line, so "a CR LF b CR c LF" gives a, b and c, then
    // nullopt.
    if (rest_[end] == '\r' && next < rest_.size() && rest_[next] == '\n') ++next;
    rest_.remove_prefix(next);
    return line;
}

std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    LineCursor cursor(text);
    while (auto line = cursor.Next()) lines.emplace_back(*line);
    return lines;
}

std::string JoinCrLf(const std::vector<std::string>& lines) {
    size_t total = 0;
    for (const auto& l : lines) total += l.size() + 2;
    std::string out;
    out.reserve(total);
    for (const auto& l : lines) {
        out += l;
        out += "\r\n";
    }
    return out;
}

// Mail arrives in this form, so the check runs over every message: it jumps from CR to
// CR and from LF to LF (memchr) instead of looking at each character in turn.
bool IsCrLfText(std::string_view text) {
    // Empty text counts as CR LF text, so NormalizeCrLf returns it unchanged.
    if (text.empty()) return true;
    if (!text.ends_with("\r\n")) return false;
    for (size_t cr = text.find('\r'); cr != std::string_view::npos; cr = text.find('\r', cr + 1))
        if (text[cr + 1] != '\n') return false;  // the text ends with LF: cr + 1 is inside
    for (size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n', lf + 1))
        if (lf == 0 || text[lf - 1] != '\r') return false;
    return true;
}

// Text that needs work gets CR LF after every line, the last included: "a LF b" becomes "a CR LF b
// CR LF".
std::string NormalizeCrLf(std::string text) { return IsCrLfText(text) ? text : JoinCrLf(SplitLines(text)); }

}  // namespace orvex
