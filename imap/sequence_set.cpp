#include "imap/sequence_set.h"

#include <algorithm>

#include "store/text_util.h"

namespace orvex::imap {

namespace {

// A number (1 .. 2^32-1) or '*' (0).
std::optional<std::int64_t> SeqNumber(std::string_view text) {
    if (text == "*") return 0;
    if (text.empty() || text.size() > 10 || text[0] == '0') return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    auto n = StrictToInt(text);
    if (!n || *n > 4294967295LL) return std::nullopt;
    return n;
}

}  // namespace

std::optional<SequenceSet> SequenceSet::Parse(std::string_view text) {
    SequenceSet set;
    if (text.empty()) return std::nullopt;
    while (true) {
        std::size_t comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        std::size_t colon = item.find(':');
        auto first = SeqNumber(item.substr(0, colon));
        auto last = colon == std::string_view::npos ? first : SeqNumber(item.substr(colon + 1));
        if (!first || !last) return std::nullopt;
        set.ranges_.push_back({*first, *last});
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return set;
}

std::string SequenceSet::Text(std::vector<std::int64_t> numbers) {
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
    std::string out;
    for (std::size_t i = 0; i < numbers.size();) {
        std::size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
        if (!out.empty()) out += ',';
        out += std::to_string(numbers[i]);
        if (j > i) out += ":" + std::to_string(numbers[j]);
        i = j + 1;
    }
    return out;
}

bool SequenceSet::Contains(std::int64_t n, std::int64_t largest) const {
    if (largest == 0) return false;
    for (const auto& r : ranges_) {
        std::int64_t a = r.first == 0 ? largest : r.first;
        std::int64_t b = r.last == 0 ? largest : r.last;
        if (n >= std::min(a, b) && n <= std::max(a, b)) return true;
    }
    return false;
}

}  // namespace orvex::imap
