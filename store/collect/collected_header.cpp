/*
 * Extracts the sender and subject from a fetched message's raw header lines. Folded lines are
 * first joined into whole fields, then the first From and the first Subject field are decoded and
 * kept.
 */
#include "store/collect/collected_header.h"

#include "store/mime_subject.h"
#include "store/text_util.h"

namespace orvex {

namespace {

constexpr std::size_t kMaxHeaderLines = 31;

// The address inside "<...>", else the value without a trailing "(comment)".
std::string AddressPart(std::string_view value) {
    auto open = value.find('<');
    if (open != std::string_view::npos) {
        auto close = value.find('>', open);
        if (close != std::string_view::npos) return std::string(Trim(value.substr(open + 1, close - open - 1)));
    }
    auto comment = value.find('(');
    return std::string(Trim(value.substr(0, comment)));
}

}  // namespace

CollectedHeader ParseCollectedHeader(const std::vector<std::string>& lines) {
    // The header block ends at the first blank line; only its first 31 lines are read.
    std::vector<std::string> fields;
    for (std::size_t i = 0; i < lines.size() && i < kMaxHeaderLines; ++i) {
        const std::string& line = lines[i];
        if (Trim(line).empty()) break;
        // A line starting with a space or tab continues the previous field and is joined to it,
        // trimmed, with one space. Such a line at the very top has nothing to continue and becomes
        // a field of its own; front() is safe because blank lines already ended the loop.
        bool continuation = (line.front() == ' ' || line.front() == '\t') && !fields.empty();
        if (continuation)
            fields.back() += " " + std::string(Trim(line));
        else
            fields.push_back(line);
    }
    CollectedHeader header;
    bool haveFrom = false, haveSubject = false;
    for (const auto& field : fields) {
        auto colon = field.find(':');
        if (colon == std::string::npos) continue;
        std::string_view name = Trim(std::string_view(field).substr(0, colon));
        std::string value = DecodeHeaderWords(Trim(std::string_view(field).substr(colon + 1)));
        // Any later From or Subject field is ignored, and fields without a colon were skipped
        // above.
        if (!haveFrom && EqualsNoCase(name, "From")) {
            header.sender = AddressPart(value);
            haveFrom = true;
        } else if (!haveSubject && EqualsNoCase(name, "Subject")) {
            header.subject = std::string(Trim(value));
            haveSubject = true;
        }
    }
    return header;
}

}  // namespace orvex
