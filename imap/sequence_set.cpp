/*
 * Parses IMAP sequence sets into ranges in which 0 stands for '*', tests membership once the
 * caller supplies the largest number in the mailbox, and writes ascending numbers back as compact
 * runs. SequenceSet::Text sorts the numbers and feeds them one by one to SequenceSetWriter, which
 * keeps one open run and closes it into done_ when a gap appears.
 */
#include "imap/sequence_set.h"

#include <algorithm>

#include "store/text_util.h"

namespace orvex::imap {

namespace {

// A number (1 .. 2^32-1) or '*' (0).
std::optional<std::int64_t> SeqNumber(std::string_view text) {
    if (text == "*") return 0;
    // Ten digits at most and no leading zero keep the text short enough for the range check below,
    // which refuses anything above 4294967295.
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
        // An empty item, as in "1,,2" or after a trailing comma, fails here and refuses the whole
        // set.
        if (!first || !last) return std::nullopt;
        set.ranges_.push_back({*first, *last});
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return set;
}

std::string SequenceSet::Text(std::vector<std::int64_t> numbers) {
    std::sort(numbers.begin(), numbers.end());
    SequenceSetWriter writer;
    for (std::int64_t n : numbers) writer.Add(n);
    return writer.Text();
}

void SequenceSetWriter::Add(std::int64_t n) {
    // Numbers must arrive ascending and above 0, since 0 marks no open run. Example: adding 1, 2,
    // 3, 7 closes "1:3" when 7 arrives and leaves 7 open, so Text gives "1:3,7"; a repeated number
    // joins its run.
    if (first_ != 0 && (n == last_ || n == last_ + 1)) {
        last_ = n;
        return;
    }
    if (first_ != 0) {
        if (!done_.empty()) done_ += ',';
        done_ += std::to_string(first_);
        if (last_ != first_) done_ += ":" + std::to_string(last_);
    }
    first_ = last_ = n;
}

std::string SequenceSetWriter::Text() const {
    if (first_ == 0) return done_;
    std::string run = std::to_string(first_);
    if (last_ != first_) run += ":" + std::to_string(last_);
    return done_.empty() ? run : done_ + "," + run;
}

bool SequenceSet::Contains(std::int64_t n, std::int64_t largest) const {
    if (largest == 0) return false;
    for (const auto& r : ranges_) {
        // '*' becomes largest and either order of the ends counts: with largest 3, "5:*" covers 3
        // to 5.
        std::int64_t a = r.first == 0 ? largest : r.first;
        std::int64_t b = r.last == 0 ? largest : r.last;
        if (n >= std::min(a, b) && n <= std::max(a, b)) return true;
    }
    return false;
}

}  // namespace orvex::imap
