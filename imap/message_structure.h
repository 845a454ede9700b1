// What FETCH tells of a message's structure, read with GMime: ENVELOPE, BODYSTRUCTURE
// and the octets of a BODY[section]. A message GMime cannot make sense of is described
// as one plain text part, so it still fetches as text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::imap {

struct Section {
    enum class Text { kAll, kHeader, kHeaderFields, kHeaderFieldsNot, kText, kMime };
    std::vector<int> part;  // "1.2" -> {1, 2}; empty: the whole message
    Text text = Text::kAll;
    std::vector<std::string> fields;  // HEADER.FIELDS (...), in capitals
    std::string sectionName;                 // as the reply names it: "HEADER.FIELDS (SUBJECT)"
};
// The section inside BODY[...]; nullopt when it is none.
std::optional<Section> ParseSection(std::string_view sectionName);

// The octets of the section; "" when the message has no such part.
std::string SectionBytes(std::string_view message, const Section& section);
// BINARY[part]: the part's content decoded from its Content-Transfer-Encoding (the whole
// message as it is for no part, a multipart as BODY[part] gives it); "" when there is no
// such part; nullopt when the part names an encoding GMime cannot decode.
std::optional<std::string> BinaryBytes(std::string_view message, const Section& section);
// ENVELOPE's parenthesised list.
std::string Envelope(std::string_view message);
// BODYSTRUCTURE's list (extensible: with the extension data; BODY without).
std::string BodyStructure(std::string_view message, bool extensible);

// Where the header block ends: just past its empty line, or the end of the text.
std::size_t HeaderEnd(std::string_view message);
// The value of the first header field of that name, unfolded; nullopt when none.
std::optional<std::string> HeaderValue(std::string_view header, std::string_view name);
// A header value with its RFC 2047 encoded words decoded to UTF-8 (any character set
// GMime knows); text that is not an encoded word stays as it is.
std::string DecodedHeaderText(std::string_view value);

}  // namespace orvex::imap
