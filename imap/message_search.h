// SEARCH's keys: flags, sequence and UID sets, header and text substrings, dates, sizes,
// NOT, OR, parenthesised groups and MODSEQ. A query is parsed once and then asked of
// each message; a message's text is read only for keys that need it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "store/imap_store.h"

namespace orvex::imap {

struct SearchContext {
    const ImapMessage& message;
    std::int64_t number = 0;      // message number
    std::int64_t count = 0;       // messages in the folder
    std::int64_t largestUid = 0;
    std::function<std::string()> text;  // the message as stored
    std::optional<std::string> cached{};
    const std::string& Text() {
        if (!cached) cached = text();
        return *cached;
    }
};

class SearchQuery {
public:
    struct Key;
    // The keys after SEARCH (an optional CHARSET first: only US-ASCII and UTF-8); nullopt,
    // with the reason in error, when they are none.
    static std::optional<SearchQuery> Parse(std::string_view keys, std::string& error);

    bool Matches(SearchContext& context) const;
    // Whether a MODSEQ key was given: the reply then names the highest mod-sequence.
    bool UsesModSeq() const { return usesModSeq_; }
    // Whether a key asks a message's size or arrival date.
    bool NeedsFiles() const { return needsFiles_; }

private:
    std::shared_ptr<const Key> root_;
    bool usesModSeq_ = false;
    bool needsFiles_ = false;
};

}  // namespace orvex::imap
