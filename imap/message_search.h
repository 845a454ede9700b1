// SEARCH's keys: flags, sequence and UID sets, header and text substrings, dates, sizes,
// NOT, OR, parenthesised groups and MODSEQ. A query is parsed once and then asked of
// each message; a message's text is read only for keys that need it. RETURN options
// before the keys ask for an ESEARCH reply; SAVE keeps the result for "$".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/imap_store.h"

namespace orvex::imap {

struct SearchContext {
    const ImapMessage& message;
    std::int64_t number = 0;      // message number
    std::int64_t count = 0;       // messages in the folder
    std::int64_t largestUid = 0;
    bool recent = false;  // \Recent in this session
    const std::vector<std::int64_t>* saved = nullptr;  // the saved result ("$"), UIDs ascending
    std::function<std::string()> text;  // the message as stored
    std::optional<std::string> cached{};
    const std::string& Text() {
        if (!cached) cached = text();
        return *cached;
    }
};

// What an ESEARCH reply gives of the messages found. RETURN () means ALL. SAVE keeps
// the result for "$" (only the MIN and MAX messages when those are all that is asked
// besides); SAVE alone asks for no ESEARCH reply.
struct SearchReturn {
    bool min = false, max = false, all = false, count = false, save = false;
    bool Answered() const { return min || max || all || count; }
};

// A message a search found: its number or UID, and its mod-sequence.
struct SearchHit {
    std::int64_t id = 0;
    std::int64_t modSeq = 0;
};

class SearchQuery {
public:
    struct Key;
    // The keys after SEARCH (RETURN options first, then an optional CHARSET: only US-ASCII
    // and UTF-8); nullopt, with the reason in error, when they are none.
    static std::optional<SearchQuery> Parse(std::string_view keys, std::string& error);

    bool Matches(SearchContext& context) const;
    // Whether a MODSEQ key was given: the reply then names the highest mod-sequence.
    bool UsesModSeq() const { return usesModSeq_; }
    // Whether a key asks a message's size or arrival date.
    bool NeedsFiles() const { return needsFiles_; }
    // The RETURN options given; nullopt when there were none (a SEARCH reply is wanted).
    const std::optional<SearchReturn>& Returns() const { return returns_; }

private:
    std::shared_ptr<const Key> root_;
    bool usesModSeq_ = false;
    bool needsFiles_ = false;
    std::optional<SearchReturn> returns_;
};

// The untagged ESEARCH line answering the command tagged `tag`: MIN, MAX, COUNT and ALL
// (a compact set) as asked, none but COUNT when nothing was found; with the highest
// mod-sequence of what it names when withModSeq. hits ascend.
std::string EsearchResponse(std::string_view tag, bool uid, const SearchReturn& options,
                            const std::vector<SearchHit>& hits, bool withModSeq);

}  // namespace orvex::imap
