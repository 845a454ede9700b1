// Fuzzes what FETCH tells of a message's structure: the input is a stored message of any
// bytes. ENVELOPE and BODYSTRUCTURE must come out as one balanced parenthesised list,
// and the sections must be cut (and BINARY's decoded) from the message without reading
// past it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "imap/message_structure.h"
#include "tests/fuzz/require.h"

namespace {

// Whether the text is one parenthesised list, literals ({n} CR LF and n octets) skipped.
bool Balanced(std::string_view text) {
    int depth = 0;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            if (c == '\\') ++i;
            else if (c == '"') quoted = false;
            continue;
        }
        if (c == '"') quoted = true;
        else if (c == '(') ++depth;
        else if (c == ')' && --depth < 0) return false;
        else if (c == '{') {
            std::size_t close = text.find('}', i);
            if (close == std::string_view::npos) return false;
            i = close + 2 + std::stoul(std::string(text.substr(i + 1, close - i - 1)));
        }
        if (depth == 0 && i + 1 < text.size()) return false;
    }
    return depth == 0 && !quoted && !text.empty() && text.front() == '(';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvex::imap;
    std::string_view message(reinterpret_cast<const char*>(data), size);
    std::string structure = BodyStructure(message, true);
    orvex::fuzz::Require(Balanced(structure), "BODYSTRUCTURE is one list", structure);
    std::string envelope = Envelope(message);
    orvex::fuzz::Require(Balanced(envelope), "ENVELOPE is one list", envelope);
    for (const char* sectionName : {"1", "1.MIME", "2.1", "TEXT", "HEADER", "HEADER.FIELDS (FROM SUBJECT)", "1.HEADER"})
        SectionBytes(message, *ParseSection(sectionName));
    // BINARY decodes what the parts name as their transfer encoding.
    for (const char* sectionName : {"1", "2", "1.1", "2.1"}) BinaryBytes(message, *ParseSection(sectionName));
    return 0;
}
