/*
 * Parses SEARCH arguments into a tree of Key nodes and evaluates that tree for each message.
 * Tokens splits the text into atoms, quoted strings, literals and parentheses. Parse removes
 * leading RETURN options and a CHARSET, then calls Parser::One repeatedly, and One recurses for
 * groups, NOT and OR. The top-level keys become children of one AND node. The parser records
 * whether MODSEQ appeared and whether size or arrival-date keys did, and these are exposed as
 * UsesModSeq and NeedsFiles. EsearchResponse formats the matching hits that the caller gathers.
 */
#include "imap/message_search.h"

#include <algorithm>
#include <vector>

#include "imap/imap_string.h"
#include "imap/message_structure.h"
#include "imap/sequence_set.h"
#include "store/text_util.h"

namespace orvex::imap {

namespace {

struct Token {
    std::string text;
    bool string = false;  // quoted or literal: never a key name or parenthesis
};

// Atoms, strings and parentheses; nullopt for a malformed string.
std::optional<std::vector<Token>> Tokens(std::string_view text) {
    std::vector<Token> tokens;
    while (!text.empty()) {
        char c = text[0];
        // Spaces only separate tokens, and any number of them is skipped.
        if (c == ' ') {
            text.remove_prefix(1);
        } else if (c == '(' || c == ')') {
            tokens.push_back({std::string(1, c)});
            text.remove_prefix(1);
        } else if (c == '"') {
            // A backslash takes the next character as it is, so "a\"b" yields a"b. A string with
            // no closing quote, including one ending in a lone backslash, makes the whole text
            // malformed.
            std::string value;
            std::size_t i = 1;
            for (; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\' && i + 1 < text.size()) ++i;
                value += text[i];
            }
            if (i >= text.size()) return std::nullopt;
            tokens.push_back({value, true});
            text.remove_prefix(i + 1);
        } else if (c == '{') {
            // A literal is {n} or the non-synchronising {n+}, then CRLF and exactly n octets taken
            // verbatim as a string token. For example, "{5}\r\nhello" yields hello.
            std::size_t close = text.find('}');
            if (close == std::string_view::npos) return std::nullopt;
            std::string_view digits = text.substr(1, close - 1);
            if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
            auto size = StrictToInt(digits);
            // The CRLF test comes first and guarantees that text.size() is at least close + 3, so
            // the subtraction that checks whether all n octets are present cannot wrap.
            if (!size || *size < 0 || text.substr(close + 1, 2) != "\r\n" ||
                static_cast<std::size_t>(*size) > text.size() - close - 3)
                return std::nullopt;
            tokens.push_back({std::string(text.substr(close + 3, static_cast<std::size_t>(*size))), true});
            text.remove_prefix(close + 3 + static_cast<std::size_t>(*size));
        } else {
            // Any other token runs to the next space or parenthesis; when none follows, it takes
            // the rest of the text.
            std::size_t end = text.find_first_of(" ()");
            tokens.push_back({std::string(text.substr(0, end))});
            text.remove_prefix(end == std::string_view::npos ? text.size() : end);
        }
    }
    return tokens;
}

bool ContainsNoCase(std::string_view haystack, std::string_view needle) {
    // An empty needle matches every haystack, so SUBJECT "" matches any message that has a Subject
    // header. Letters are compared octet by octet through std::tolower.
    if (needle.empty()) return true;
    auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    return it != haystack.end();
}

// The index plus one is the month number: "feb" sits at index 1 and becomes 02.
constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                   "jul", "aug", "sep", "oct", "nov", "dec"};

// "1-Feb-1994" as "1994-02-01"; nullopt when it is no date.
std::optional<std::string> SearchDate(std::string_view text) {
    // The first and last dashes split day, month and year, so "1-Feb-1994" gives day 1, month
    // "feb" and year 1994. With one dash or none the text is no date.
    std::size_t first = text.find('-'), second = text.rfind('-');
    if (first == std::string_view::npos || second == first) return std::nullopt;
    auto day = StrictToInt(text.substr(0, first));
    auto year = StrictToInt(text.substr(second + 1));
    std::string month = ToLower(text.substr(first + 1, second - first - 1));
    auto it = std::find_if(std::begin(kMonths), std::end(kMonths), [&](const char* m) { return month == m; });
    // The ranges keep every part at a fixed width (four digits for the year, two each for month
    // and day), so the YYYY-MM-DD strings sort by date when compared as text, which dateMatches
    // relies on.
    if (!day || !year || it == std::end(kMonths) || *day < 1 || *day > 31 || *year < 1 || *year > 9999)
        return std::nullopt;
    char out[32];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d", static_cast<int>(*year), static_cast<int>(it - std::begin(kMonths)) + 1,
                  static_cast<int>(*day));
    return out;
}

// The Date header's day as "YYYY-MM-DD" ("" when it cannot be read): "Fri, 11 Dec 2026 ...".
std::string SentDay(std::string_view message) {
    auto value = HeaderValue(message, "Date");
    if (!value) return {};
    std::string_view v = *value;
    // An optional weekday before the comma is dropped. The next three space-separated words are
    // taken as day, month and year, so " 11 Dec 2026 10:00" becomes "11-Dec-2026" and then
    // "2026-12-11".
    if (std::size_t comma = v.find(','); comma != std::string_view::npos) v.remove_prefix(comma + 1);
    v = Trim(v);
    std::size_t a = v.find(' ');
    std::size_t b = a == std::string_view::npos ? a : v.find(' ', a + 1);
    std::size_t c = b == std::string_view::npos ? b : v.find(' ', b + 1);
    // Fewer than two spaces leaves no year, so the day is unknown. When no third space follows,
    // the year runs to the end of the value.
    if (b == std::string_view::npos) return {};
    std::string dashed = std::string(v.substr(0, a)) + "-" + std::string(v.substr(a + 1, b - a - 1)) + "-" +
                         std::string(v.substr(b + 1, c == std::string_view::npos ? v.npos : c - b - 1));
    // An unreadable date becomes "", which dateMatches treats as no match.
    return SearchDate(dashed).value_or("");
}

}  // namespace

// One node of a parsed query. Which fields matter depends on kind: flag for flag keys, field and
// value for text keys, compare and value for dates, number for sizes and MODSEQ, set for sequence
// and UID sets, and children for NOT, OR and AND.
struct SearchQuery::Key {
    enum class Kind { kAll, kFlag, kNotFlag, kKeyword, kNotKeyword, kHeader, kBody, kText, kDate, kSentDate, kLarger,
                      kSmaller, kSet, kUidSet, kNot, kOr, kAnd, kModSeq, kNone, kRecent, kSaved };
    Kind kind = Kind::kAll;
    unsigned flag = 0;
    std::string field, value;  // header name, searched text, or date as YYYY-MM-DD
    int compare = 0;           // dates: -1 before, 0 on, 1 since
    std::int64_t number = 0;
    std::optional<SequenceSet> set;
    // Children are shared and const, so copying a SearchQuery shares the tree rather than
    // duplicating it.
    std::vector<std::shared_ptr<const Key>> children;

    bool Matches(SearchContext& c) const {
        const ImapMessage& m = c.message;
        // Days are compared as text: BEFORE means strictly earlier, SINCE the day itself or later,
        // and ON equal. An unknown day ("") never matches, not even for BEFORE.
        auto dateMatches = [&](const std::string& day) {
            if (day.empty()) return false;
            return compare < 0 ? day < value : compare > 0 ? day >= value : day == value;
        };
        switch (kind) {
            case Kind::kAll: return true;
            case Kind::kNone: return false;
            case Kind::kRecent: return c.recent;
            // binary_search needs saved in ascending UID order. When no result was saved, "$"
            // matches nothing.
            case Kind::kSaved: return c.saved && std::binary_search(c.saved->begin(), c.saved->end(), m.uid);
            case Kind::kFlag: return (m.flags & flag) != 0;
            case Kind::kNotFlag: return (m.flags & flag) == 0;
            case Kind::kKeyword:
            case Kind::kNotKeyword: {
                bool has = false;
                for (std::string_view rest = m.keywords; !rest.empty();) {
                    std::size_t blank = rest.find(' ');
                    if (EqualsNoCase(rest.substr(0, blank), value)) has = true;
                    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
                }
                return has == (kind == Kind::kKeyword);
            }
            case Kind::kHeader: {
                // Matches the field as stored or with its encoded words decoded, so a
                // UTF-8 string finds a subject or name written as =?charset?...?=.
                auto header = HeaderValue(c.Text(), field);
                return header && (ContainsNoCase(*header, value) || ContainsNoCase(DecodedHeaderText(*header), value));
            }
            // BODY searches only what follows the end of the header; TEXT searches the whole
            // stored message, headers included.
            case Kind::kBody: return ContainsNoCase(std::string_view(c.Text()).substr(HeaderEnd(c.Text())), value);
            case Kind::kText: return ContainsNoCase(c.Text(), value);
            // The first ten characters of m.date are compared as the arrival day.
            case Kind::kDate: return dateMatches(m.date.substr(0, 10));
            case Kind::kSentDate: return dateMatches(SentDay(c.Text()));
            case Kind::kLarger: return m.size > number;
            case Kind::kSmaller: return m.size < number;
            case Kind::kSet: return set->Contains(c.number, c.count);
            case Kind::kUidSet: return set->Contains(m.uid, c.largestUid);
            case Kind::kModSeq: return m.modSeq >= number;
            case Kind::kNot: return !children[0]->Matches(c);
            case Kind::kOr: return children[0]->Matches(c) || children[1]->Matches(c);
            case Kind::kAnd:
                return std::all_of(children.begin(), children.end(), [&](const auto& k) { return k->Matches(c); });
        }
        // Reached only for a kind not listed above.
        return false;
    }
};

namespace {

using Key = SearchQuery::Key;
using Kind = Key::Kind;

// Recursive-descent state over the tokens: at is the next token, error keeps only the first
// failure, and the two flags collect what the keys need to be evaluated.
struct Parser {
    std::vector<Token> tokens;
    std::size_t at = 0;
    std::string error;
    bool usesModSeq = false;
    bool needsFiles = false;  // a size or arrival-date key

    // Any token but an unquoted parenthesis is an argument, so a quoted "(" counts as text. The
    // position advances only on success.
    std::optional<std::string> Argument() {
        if (at >= tokens.size() || (!tokens[at].string && (tokens[at].text == "(" || tokens[at].text == ")")))
            return std::nullopt;
        return tokens[at++].text;
    }

    std::shared_ptr<const Key> Fail(std::string why) {
        // Keeping the first message means an inner failure is not overwritten as the nullptr
        // travels up through the enclosing keys.
        if (error.empty()) error = std::move(why);
        return nullptr;
    }

    // Parses one key and its arguments starting at at. It returns nullptr, with the reason
    // recorded through Fail, on any error.
    std::shared_ptr<const Key> One() {
        if (at >= tokens.size()) return Fail("Missing search key");
        Token token = tokens[at++];
        auto key = std::make_shared<Key>();
        // A parenthesised group is an AND of its keys. "()" fails as empty, and a group missing
        // its ")" fails as unbalanced.
        if (!token.string && token.text == "(") {
            key->kind = Kind::kAnd;
            while (at < tokens.size() && !(tokens[at].text == ")" && !tokens[at].string)) {
                auto child = One();
                if (!child) return nullptr;
                key->children.push_back(child);
            }
            if (at >= tokens.size() || key->children.empty()) return Fail("Unbalanced parentheses");
            ++at;
            return key;
        }
        // Key names are matched without case, so "unseen" works like "UNSEEN".
        std::string name = ToUpper(token.text);
        struct FlagKey {
            const char* name;
            unsigned flag;
            bool set;
        };
        static const FlagKey kFlagKeys[] = {
            {"ANSWERED", kFlagAnswered, true},    {"DELETED", kFlagDeleted, true},   {"FLAGGED", kFlagFlagged, true},
            {"SEEN", kFlagSeen, true},            {"DRAFT", kFlagDraft, true},       {"UNANSWERED", kFlagAnswered, false},
            {"UNDELETED", kFlagDeleted, false},   {"UNFLAGGED", kFlagFlagged, false}, {"UNSEEN", kFlagSeen, false},
            {"UNDRAFT", kFlagDraft, false}};
        for (const auto& f : kFlagKeys)
            if (name == f.name) {
                key->kind = f.set ? Kind::kFlag : Kind::kNotFlag;
                key->flag = f.flag;
                return key;
            }
        // ALL keeps the default kind, kAll.
        if (name == "ALL") return key;
        if (name == "RECENT") {
            key->kind = Kind::kRecent;
            return key;
        }
        // OLD and NEW are rewritten into simpler keys: OLD as NOT RECENT, and NEW as RECENT and
        // UNSEEN together.
        if (name == "OLD" || name == "NEW") {
            auto recent = std::make_shared<Key>();
            recent->kind = Kind::kRecent;
            if (name == "OLD") {
                key->kind = Kind::kNot;
                key->children = {recent};
            } else {
                auto unseen = std::make_shared<Key>();
                unseen->kind = Kind::kNotFlag;
                unseen->flag = kFlagSeen;
                key->kind = Kind::kAnd;
                key->children = {recent, unseen};
            }
            return key;
        }
        if (name == "KEYWORD" || name == "UNKEYWORD") {
            auto word = Argument();
            if (!word) return Fail(name + " needs a keyword");
            key->kind = name == "KEYWORD" ? Kind::kKeyword : Kind::kNotKeyword;
            key->value = *word;
            return key;
        }
        for (const char* header : {"FROM", "TO", "CC", "BCC", "SUBJECT"})
            if (name == header) {
                auto value = Argument();
                if (!value) return Fail(name + " needs a string");
                key->kind = Kind::kHeader;
                key->field = name;
                key->value = *value;
                return key;
            }
        if (name == "HEADER") {
            auto field = Argument();
            // The value is read only when the field was found, so one failure message covers both
            // arguments.
            auto value = field ? Argument() : std::nullopt;
            if (!value) return Fail("HEADER needs a field name and a string");
            key->kind = Kind::kHeader;
            key->field = *field;
            key->value = *value;
            return key;
        }
        if (name == "BODY" || name == "TEXT") {
            auto value = Argument();
            if (!value) return Fail(name + " needs a string");
            key->kind = name == "BODY" ? Kind::kBody : Kind::kText;
            key->value = *value;
            return key;
        }
        struct DateKey {
            const char* name;
            Kind kind;
            int compare;
        };
        static const DateKey kDateKeys[] = {{"BEFORE", Kind::kDate, -1},        {"ON", Kind::kDate, 0},
                                            {"SINCE", Kind::kDate, 1},          {"SENTBEFORE", Kind::kSentDate, -1},
                                            {"SENTON", Kind::kSentDate, 0},     {"SENTSINCE", Kind::kSentDate, 1}};
        for (const auto& d : kDateKeys)
            if (name == d.name) {
                auto text = Argument();
                auto day = text ? SearchDate(*text) : std::nullopt;
                if (!day) return Fail(name + " needs a date");
                key->kind = d.kind;
                // Only arrival-date keys set needsFiles; the SENT keys read the Date header from
                // the message text instead.
                if (d.kind == Kind::kDate) needsFiles = true;
                key->compare = d.compare;
                key->value = *day;
                return key;
            }
        if (name == "LARGER" || name == "SMALLER" || name == "MODSEQ") {
            auto text = Argument();
            auto n = text ? StrictToInt(*text) : std::nullopt;
            // Negative or non-numeric arguments fail, so LARGER -1 is refused.
            if (!n || *n < 0) return Fail(name + " needs a number");
            key->kind = name == "LARGER" ? Kind::kLarger : name == "SMALLER" ? Kind::kSmaller : Kind::kModSeq;
            key->number = *n;
            // MODSEQ marks the query as using mod-sequences; LARGER and SMALLER read the size, so
            // they set needsFiles.
            if (name == "MODSEQ") usesModSeq = true;
            else needsFiles = true;
            return key;
        }
        // "$" on its own, or UID followed by an unquoted "$", names the saved result. The second
        // form also consumes the "$".
        if (name == "$" || (name == "UID" && at < tokens.size() && tokens[at].text == "$" && !tokens[at].string)) {
            if (name == "UID") ++at;
            key->kind = Kind::kSaved;
            return key;
        }
        if (name == "UID") {
            auto text = Argument();
            key->set = text ? SequenceSet::Parse(*text) : std::nullopt;
            if (!key->set) return Fail("UID needs a UID set");
            key->kind = Kind::kUidSet;
            return key;
        }
        if (name == "NOT") {
            auto child = One();
            if (!child) return nullptr;
            key->kind = Kind::kNot;
            key->children.push_back(child);
            return key;
        }
        if (name == "OR") {
            auto a = One();
            // The second operand is read only when the first parsed. A failure in either returns
            // nullptr with the inner reason already recorded.
            auto b = a ? One() : nullptr;
            if (!b) return nullptr;
            key->kind = Kind::kOr;
            key->children = {a, b};
            return key;
        }
        // An unquoted token that matched no key name is tried as a message sequence set, such as
        // "1:5,7"; a quoted token never is.
        if (!token.string) {
            key->set = SequenceSet::Parse(token.text);
            if (key->set) {
                key->kind = Kind::kSet;
                return key;
            }
        }
        return Fail("Unknown search key " + token.text);
    }
};

}  // namespace

// The order is fixed: RETURN (...) can only be the first token, CHARSET may follow it, and one or
// more keys come last.
std::optional<SearchQuery> SearchQuery::Parse(std::string_view keys, std::string& error) {
    auto tokens = Tokens(keys);
    if (!tokens) {
        error = "Malformed search string";
        return std::nullopt;
    }
    Parser parser;
    parser.tokens = std::move(*tokens);
    std::optional<SearchReturn> returns;
    if (!parser.tokens.empty() && !parser.tokens[0].string && EqualsNoCase(parser.tokens[0].text, "RETURN")) {
        auto& t = parser.tokens;
        if (t.size() < 2 || t[1].string || t[1].text != "(") {
            error = "RETURN needs a list of options";
            return std::nullopt;
        }
        returns.emplace();
        bool any = false;
        std::size_t at = 2;
        for (; at < t.size() && (t[at].string || t[at].text != ")"); ++at) {
            std::string option = ToUpper(t[at].text);
            // Each option sets one flag of SearchReturn; a quoted option or an unknown name fails.
            bool* flag = option == "MIN" ? &returns->min
                         : option == "MAX" ? &returns->max
                         : option == "ALL" ? &returns->all
                         : option == "COUNT" ? &returns->count
                         : option == "SAVE"  ? &returns->save
                                             : nullptr;
            if (!flag || t[at].string) {
                error = "Unknown RETURN option " + t[at].text;
                return std::nullopt;
            }
            *flag = any = true;
        }
        // Running out of tokens before ")" means the option list never closed.
        if (at >= t.size()) {
            error = "Unbalanced parentheses";
            return std::nullopt;
        }
        // RETURN () with no options means ALL.
        if (!any) returns->all = true;
        parser.at = at + 1;
    }
    // CHARSET takes the next token as its name, matched without case. "utf-8" is accepted, while
    // any other name gets the BADCHARSET response code.
    if (std::size_t at = parser.at; parser.tokens.size() >= at + 2 && !parser.tokens[at].string &&
                                       EqualsNoCase(parser.tokens[at].text, "CHARSET")) {
        std::string charset = ToUpper(parser.tokens[at + 1].text);
        if (charset != "US-ASCII" && charset != "UTF-8") {
            error = "[BADCHARSET (US-ASCII UTF-8)] Unsupported charset";
            return std::nullopt;
        }
        parser.at = at + 2;
    }
    // The top-level keys become children of one AND node, so "SEEN FROM x" needs both to match.
    auto all = std::make_shared<Key>();
    all->kind = Kind::kAnd;
    while (parser.at < parser.tokens.size()) {
        auto key = parser.One();
        if (!key) {
            error = parser.error.empty() ? "Invalid search" : parser.error;
            return std::nullopt;
        }
        all->children.push_back(key);
    }
    // Having no keys at all fails, including after a lone RETURN list or CHARSET.
    if (all->children.empty()) {
        error = "SEARCH needs a key";
        return std::nullopt;
    }
    SearchQuery query;
    query.root_ = all;
    query.usesModSeq_ = parser.usesModSeq;
    query.needsFiles_ = parser.needsFiles;
    query.returns_ = returns;
    return query;
}

bool SearchQuery::Matches(SearchContext& context) const { return root_->Matches(context); }

std::string EsearchResponse(std::string_view tag, bool uid, const SearchReturn& options,
                            const std::vector<SearchHit>& hits, bool withModSeq) {
    // The tag goes through ImapString, so it is quoted or sent as a literal as its text requires.
    std::string out = "* ESEARCH (TAG " + ImapString(tag) + ")";
    if (uid) out += " UID";
    std::int64_t modSeq = 0;
    if (!hits.empty()) {
        if (options.min) {
            // hits ascend, so MIN is the first hit and MAX the last. For ids 3, 4 and 9 with
            // mod-sequences 10, 30 and 20, MIN and MAX alone report MODSEQ 20, while ALL or COUNT
            // raises it to 30.
            out += " MIN " + std::to_string(hits.front().id);
            modSeq = std::max(modSeq, hits.front().modSeq);
        }
        if (options.max) {
            out += " MAX " + std::to_string(hits.back().id);
            modSeq = std::max(modSeq, hits.back().modSeq);
        }
    }
    // COUNT is written even when nothing was found, as COUNT 0.
    if (options.count) out += " COUNT " + std::to_string(hits.size());
    if (!hits.empty() && options.all) {
        std::vector<std::int64_t> ids;
        ids.reserve(hits.size());
        for (const auto& hit : hits) ids.push_back(hit.id);
        out += " ALL " + SequenceSet::Text(std::move(ids));
    }
    // MIN and MAX alone name their messages' mod-sequence; ALL and COUNT every one's.
    if ((options.all || options.count) && !hits.empty())
        for (const auto& hit : hits) modSeq = std::max(modSeq, hit.modSeq);
    // MODSEQ is left out when it is not wanted, or when no named message has a mod-sequence above
    // zero, which includes an empty result.
    if (withModSeq && modSeq > 0) out += " MODSEQ " + std::to_string(modSeq);
    return out + "\r\n";
}

}  // namespace orvex::imap
