/*
 * Builds the string forms used in IMAP replies. ImapString quotes text under 1024 octets that has
 * no NUL, CR, LF or octet of 0x80 and above, and writes anything else as a literal.
 * ImapBinaryLiteral adds the literal8 "~" only when a NUL is present.
 */
#include "imap/imap_string.h"

namespace orvex::imap {

std::string ImapLiteral(std::string_view octets) {
    std::string out = "{" + std::to_string(octets.size()) + "}\r\n";
    out += octets;
    return out;
}

std::string ImapBinaryLiteral(std::string_view octets) {
    return octets.find('\0') == std::string_view::npos ? ImapLiteral(octets) : "~" + ImapLiteral(octets);
}

std::string ImapString(std::string_view text) {
    // The size test alone forces a literal, so a 2000-character plain ASCII subject still goes as
    // {2000}.
    bool quotable = text.size() < 1024;
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (u == 0 || u == '\r' || u == '\n' || u >= 0x80) quotable = false;
    }
    if (!quotable) return ImapLiteral(text);
    std::string out = "\"";
    for (char c : text) {
        // Inside quotes only the quote and the backslash need a backslash before them: a"b becomes
        // "a\"b".
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string ImapNString(const std::optional<std::string>& text) { return text ? ImapString(*text) : "NIL"; }

}  // namespace orvex::imap
