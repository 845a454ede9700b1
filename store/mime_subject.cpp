#include "store/mime_subject.h"

#include <iconv.h>

#include <cerrno>
#include <optional>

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

// Converts bytes of the named character set to UTF-8; nullopt when iconv does not know
// the set or the bytes are not valid in it (also a sequence cut off at the end).
std::optional<std::string> ToUtf8(const std::string& charset, std::string_view bytes) {
    iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    char buffer[512];
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    bool ok = true;
    for (bool flushing = false;;) {
        char* dst = buffer;
        size_t outLeft = sizeof buffer;
        size_t done = flushing ? iconv(cd, nullptr, nullptr, &dst, &outLeft) : iconv(cd, &in, &inLeft, &dst, &outLeft);
        int error = errno;
        out.append(buffer, sizeof buffer - outLeft);
        if (done == static_cast<size_t>(-1)) {
            if (error == E2BIG) continue;
            ok = false;
            break;
        }
        if (flushing) break;
        flushing = true;
    }
    iconv_close(cd);
    if (!ok) return std::nullopt;
    return out;
}

// The name iconv is asked for: GB2312 and GBK text is read as GB18030, which holds both
// (mailers often label GBK text GB2312). Only the characters of a charset token pass, so
// no iconv option ("//IGNORE", "//TRANSLIT") can come from a message.
std::optional<std::string> IconvName(std::string_view charset) {
    if (auto star = charset.find('*'); star != std::string_view::npos) charset = charset.substr(0, star);
    if (charset.empty() || charset.size() > 40) return std::nullopt;
    for (char c : charset) {
        bool letterOrDigit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && c != '-' && c != '_' && c != '.' && c != ':' && c != '+') return std::nullopt;
    }
    for (std::string_view gb : {"GB2312", "GBK", "CP936", "X-GBK", "EUC-CN"})
        if (EqualsNoCase(charset, gb)) return std::string("GB18030");
    return std::string(charset);
}

// One encoded word (=?charset?B|Q?text?=): its character set and its undecoded bytes.
struct EncodedWord {
    std::string charset;  // as iconv names it
    std::string bytes;
    size_t end = 0;  // the position after its "?="
};

// Reads the encoded word starting at value[pos] ("=?").
std::optional<EncodedWord> WordAt(std::string_view value, size_t pos) {
    size_t q1 = value.find('?', pos + 2);
    if (q1 == std::string_view::npos || q1 + 2 >= value.size() || value[q1 + 2] != '?') return std::nullopt;
    size_t close = value.find("?=", q1 + 3);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view text = value.substr(q1 + 3, close - q1 - 3);
    for (char c : text)
        if (IsBlank(c)) return std::nullopt;
    auto charset = IconvName(value.substr(pos + 2, q1 - pos - 2));
    if (!charset) return std::nullopt;
    char encoding = value[q1 + 1];
    std::optional<std::string> bytes = (encoding == 'B' || encoding == 'b')   ? Base64Decode(text)
                                       : (encoding == 'Q' || encoding == 'q') ? DecodeQ(text)
                                                                              : std::nullopt;
    if (!bytes) return std::nullopt;
    return EncodedWord{std::move(*charset), std::move(*bytes), close + 2};
}

// A subject is one line: control characters a word decodes to (CR, LF, NUL...) become blanks.
std::string OneLine(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return text;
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
    size_t pending = 0;      // start of the text not yet copied
    bool afterWord = false;  // the text copied last was a decoded word
    size_t pos = 0;
    while ((pos = value.find("=?", pos)) != std::string_view::npos) {
        auto first = WordAt(value, pos);
        if (!first) {
            pos += 2;
            continue;
        }
        // The words of the same character set that follow, apart only by blanks, are
        // converted together: a character split between two words comes out whole.
        std::string bytes = first->bytes;
        size_t end = first->end;
        for (;;) {
            size_t next = value.find_first_not_of(" \t\r\n", end);
            if (next == std::string_view::npos || value.substr(next, 2) != "=?") break;
            auto word = WordAt(value, next);
            if (!word || !EqualsNoCase(word->charset, first->charset)) break;
            bytes += word->bytes;
            end = word->end;
        }
        auto utf8 = ToUtf8(first->charset, bytes);
        if (!utf8 && end != first->end) {
            end = first->end;
            utf8 = ToUtf8(first->charset, first->bytes);
        }
        if (!utf8) {
            pos += 2;
            continue;
        }
        std::string_view gap = value.substr(pending, pos - pending);
        bool blankGap = gap.find_first_not_of(" \t\r\n") == std::string_view::npos;
        if (!(afterWord && blankGap)) out += gap;
        out += OneLine(std::move(*utf8));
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
