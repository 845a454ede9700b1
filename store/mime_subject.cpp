#include "store/mime_subject.h"

#include <iconv.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "store/base64.h"
#include "store/text_util.h"

namespace orvex {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::optional<std::string> DecodeQ(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '_') {
            out.push_back(' ');
        } else if (text[i] == '=') {
            if (i + 2 >= text.size()) return std::nullopt;
            int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::optional<std::string> ToUtf8(const std::string& charset, std::string_view bytes) {
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out(bytes.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* dst = out.data();
    size_t outLeft = out.size();
    bool ok = iconv(cd, &in, &inLeft, &dst, &outLeft) != static_cast<size_t>(-1) &&
              iconv(cd, nullptr, nullptr, &dst, &outLeft) != static_cast<size_t>(-1);
    iconv_close(cd);
    if (!ok) return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

bool DecodedCharset(std::string_view charset) {
    return StartsWithNoCase(charset, "ISO") || StartsWithNoCase(charset, "WINDOWS") ||
           StartsWithNoCase(charset, "GB2312");
}

// Decodes the encoded word starting at value[pos] ("=?"); on success sets *end to the
// position after its "?=".
std::optional<std::string> DecodeWordAt(std::string_view value, size_t pos, size_t* end) {
    size_t q1 = value.find('?', pos + 2);
    if (q1 == std::string_view::npos || q1 + 2 >= value.size() || value[q1 + 2] != '?') return std::nullopt;
    size_t close = value.find("?=", q1 + 3);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view charset = value.substr(pos + 2, q1 - pos - 2);
    std::string_view text = value.substr(q1 + 3, close - q1 - 3);
    for (char c : charset)
        if (IsBlank(c)) return std::nullopt;
    for (char c : text)
        if (IsBlank(c)) return std::nullopt;
    if (auto star = charset.find('*'); star != std::string_view::npos) charset = charset.substr(0, star);
    if (charset.empty() || !DecodedCharset(charset)) return std::nullopt;
    char encoding = value[q1 + 1];
    std::optional<std::string> bytes = (encoding == 'B' || encoding == 'b')   ? Base64Decode(text)
                                       : (encoding == 'Q' || encoding == 'q') ? DecodeQ(text)
                                                                              : std::nullopt;
    if (!bytes) return std::nullopt;
    auto utf8 = ToUtf8(std::string(charset), *bytes);
    if (utf8) *end = close + 2;
    return utf8;
}

bool IsFieldName(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (c <= ' ' || c > '~') return false;
    return true;
}

}  // namespace

std::string DecodeHeaderWords(std::string_view value) {
    std::string out;
    size_t pending = 0;        // start of the text not yet copied
    bool afterWord = false;    // the text copied last was a decoded word
    size_t pos = 0;
    while ((pos = value.find("=?", pos)) != std::string_view::npos) {
        size_t end = 0;
        auto decoded = DecodeWordAt(value, pos, &end);
        if (!decoded) {
            pos += 2;
            continue;
        }
        std::string_view gap = value.substr(pending, pos - pending);
        bool blankGap = gap.find_first_not_of(" \t\r\n") == std::string_view::npos;
        if (!(afterWord && blankGap)) out += gap;
        out += *decoded;
        afterWord = true;
        pending = pos = end;
    }
    out += value.substr(pending);
    return out;
}

std::string MessageSubject(std::string_view message) {
    std::optional<std::string> subject;
    bool inSubject = false;
    bool haveField = false;
    // Only the head is read: the lines up to the first empty one.
    LineCursor cursor(message);
    while (auto next = cursor.Next()) {
        std::string_view line = *next;
        if (line.empty()) break;
        if (IsBlank(line.front())) {
            if (!haveField) return "Subject";
            if (inSubject) *subject += line;
            continue;
        }
        size_t colon = line.find(':');
        if (colon == std::string::npos || !IsFieldName(std::string_view(line).substr(0, colon))) return "Subject";
        haveField = true;
        inSubject = !subject && EqualsNoCase(std::string_view(line).substr(0, colon), "Subject");
        if (inSubject) subject = line.substr(colon + 1);
    }
    if (!subject) return "";
    return std::string(Trim(DecodeHeaderWords(Trim(*subject))));
}

}  // namespace orvex
