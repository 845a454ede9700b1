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

}  // namespace orvex::imap
