/*
 * Splits a CR LF message into its header fields and body, and builds DKIM relaxed canonical forms
 * of one header field and of a body. SplitMessage walks the text line by line through LineAt and
 * keeps every field and the body as views into the given text, so that text must outlive the
 * returned MessageParts. RelaxedHeader takes one field's raw text and RelaxedBody the body view. A
 * bare LF ends a line as CR LF does.
 */
#include "store/dkim_canon.h"

namespace orvex {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The line at pos without its end, and where the next one starts.
std::string_view LineAt(std::string_view text, size_t pos, size_t& next) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) {
        next = text.size();
        return text.substr(pos);
    }
    next = end + 1;
    // The CR is dropped only when it sits just before the LF inside this line: for "ab\r\n" at 0,
    // end is 3, stop 2, the line is "ab" and next is 4.
    size_t stop = end > pos && text[end - 1] == '\r' ? end - 1 : end;
    return text.substr(pos, stop - pos);
}

}  // namespace

MessageParts SplitMessage(std::string_view text) {
    MessageParts parts;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t next = 0;
        std::string_view line = LineAt(text, pos, next);
        // The empty line ends the header; the body starts after its line end.
        if (line.empty()) {
            parts.body = text.substr(next);
            return parts;
        }
        size_t colon = line.find(':');
        if (IsBlank(line.front()) && !parts.fields.empty()) {
            // A continuation line: the field grows to its end.
            HeaderField& field = parts.fields.back();
            // The field's raw view is widened from its own start in the text to this line's end,
            // so it spans every line of the field with their line ends.
            field.raw = text.substr(field.raw.data() - text.data(), next - (field.raw.data() - text.data()));
        } else if (colon != std::string_view::npos && colon > 0) {
            std::string_view name = line.substr(0, colon);
            while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
            // The raw view runs from the line's start through its line end.
            parts.fields.push_back({name, text.substr(pos, next - pos)});
        } else {
            // No field: the body starts here.
            parts.body = text.substr(pos);
            return parts;
        }
        pos = next;
    }
    // Every line was a field and none was empty: the body is an empty view at the text's end.
    parts.body = text.substr(text.size());
    return parts;
}

std::string RelaxedHeader(std::string_view raw) {
    size_t colon = raw.find(':');
    std::string_view name = raw.substr(0, colon);
    while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
    std::string out;
    out.reserve(raw.size());
    for (char c : name) out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    out += ':';
    std::string_view value = colon == std::string_view::npos ? std::string_view() : raw.substr(colon + 1);
    // A blank only sets this flag; the space is written when a non-blank follows, so runs become
    // one space and trailing blanks vanish: "Subject:  Hi  there \r\n" gives "subject:Hi
    // there\r\n".
    bool blank = false;
    for (char c : value) {
        // CR and LF are skipped without setting the flag, so "a\r\n\tb" yields "a b" through the
        // tab.
        if (c == '\r' || c == '\n') continue;  // unfolding
        if (IsBlank(c)) {
            blank = true;
            continue;
        }
        // Blanks before the value's first character go with the colon.
        if (blank && out.back() != ':') out += ' ';
        blank = false;
        out += c;
    }
    out += "\r\n";
    return out;
}

std::string RelaxedBody(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    // For "a \r\n\r\n\r\n" this yields "a\r\n"; for "a\r\n\r\nb" it yields "a\r\n\r\nb\r\n". An
    // empty body gives an empty string.
    size_t pendingEmpty = 0;  // empty lines kept back until a non-empty one follows
    size_t pos = 0;
    while (pos < body.size()) {
        size_t next = 0;
        std::string_view line = LineAt(body, pos, next);
        pos = next;
        std::string canonical;
        bool blank = false;
        for (char c : line) {
            if (IsBlank(c)) {
                blank = true;
                continue;
            }
            // Leading blanks become one space as well; only trailing ones are dropped.
            if (blank) canonical += ' ';
            blank = false;
            canonical += c;
        }
        // A line of blanks only counts as empty too.
        if (canonical.empty()) {
            ++pendingEmpty;
            continue;
        }
        for (; pendingEmpty > 0; --pendingEmpty) out += "\r\n";
        out += canonical;
        out += "\r\n";
    }
    return out;
}

}  // namespace orvex
