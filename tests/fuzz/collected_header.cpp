// Fuzzes the header reader of collected mail: the input is a fetched message's lines
// (LF ends a line, a CR before it is dropped), as the collector hands them over. The
// sender and subject come back without blanks around them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/collect/collected_header.h"
#include "tests/fuzz/require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    while (!input.empty()) {
        auto end = input.find('\n');
        std::string_view line = input.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        input.remove_prefix(end + 1);
    }
    orvex::CollectedHeader header = orvex::ParseCollectedHeader(lines);
    for (const std::string* value : {&header.sender, &header.subject})
        orvex::fuzz::Require(value->empty() || (value->front() != ' ' && value->back() != ' '),
                             "no blanks around the sender or subject", *value);
    return 0;
}
