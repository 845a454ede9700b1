// Fuzzes what the collector reads from a POP3 server: each input line is taken as a
// status line, and the text of a positive one as the STAT, LIST, UIDL and CAPA replies
// would be. Nothing may be taken that the run cannot bound: a STAT count is never
// negative or above the run's limit, a LIST size is a size or -1, a UIDL has no blanks
// around it, and "+OK " hands back exactly the text after it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "store/collect/pop_reply.h"
#include "tests/fuzz/require.h"

namespace orvex::fuzz {
namespace {

void ReadReply(std::string_view line) {
    std::string text;
    try {
        text = PopReplyText(line);
    } catch (const PopMailError&) {
        return;
    }
    if (line.starts_with("+OK ")) Require(text == line.substr(4), "+OK hands back the text after it", line);
    try {
        std::int64_t count = PopStatCount(text);
        Require(count >= 0 && count <= kMaxPopMessageCount, "a STAT count the run can bound", line);
    } catch (const PopMailError&) {
    }
    std::int64_t size = PopListSize(text);
    Require(size >= -1, "a LIST size is a size or -1", line);
    std::string uidl = PopUidl(text);
    Require(uidl.empty() || (uidl.front() != ' ' && uidl.back() != ' '), "a UIDL without blanks around it", line);
    PopCapabilityIsStls(line);
}

}  // namespace
}  // namespace orvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        auto end = input.find('\n');
        std::string_view line = input.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        orvex::fuzz::ReadReply(line);
        if (end == std::string_view::npos) break;
        input.remove_prefix(end + 1);
    }
    return 0;
}
