// IMAP sequence sets ("1:4,7,10:*") over message numbers or UIDs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::imap {

class SequenceSet {
public:
    // nullopt for text that is no sequence set. "$" (the saved search result) is not
    // offered and is refused.
    static std::optional<SequenceSet> Parse(std::string_view text);

    // Whether n is in the set, with '*' standing for largest (the largest number or UID
    // in the mailbox; "*" on an empty mailbox matches nothing).
    bool Contains(std::int64_t n, std::int64_t largest) const;

    // The numbers written as a compact set, ascending: "1:3,7" ("" for none).
    static std::string Text(std::vector<std::int64_t> numbers);

private:
    struct Range {
        std::int64_t first = 0, last = 0;  // 0: '*'
    };
    std::vector<Range> ranges_;
};

// Writes a compact set from numbers given in ascending order, one at a time, so a long
// run costs no more than its two ends.
class SequenceSetWriter {
public:
    void Add(std::int64_t n);
    // The set so far: "1:3,7" ("" for none).
    std::string Text() const;

private:
    std::string done_;
    std::int64_t first_ = 0, last_ = 0;  // the open run; first_ 0: none
};

}  // namespace orvex::imap
