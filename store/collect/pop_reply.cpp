/*
 * Reads the single reply lines a POP3 server sends. PopReplyText splits the status from the text
 * and raises PopMailError for -ERR or an unknown status. The STAT, LIST, UIDL and CAPA helpers
 * then read the text it returned. Every number goes through WholeNumber, so a negative or
 * malformed field is refused instead of being used.
 */
#include "store/collect/pop_reply.h"

#include <algorithm>
#include <optional>

#include "store/text_util.h"

namespace orvex {

namespace {

// The text after the first blank; empty when there is none.
std::string_view AfterFirstBlank(std::string_view text) {
    // Only the first blank splits, so "3 abc def" gives "abc def" and an identifier keeps any
    // later blanks.
    auto blank = text.find(' ');
    return blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
}

std::optional<std::int64_t> WholeNumber(std::string_view text) {
    // A negative value is refused exactly like text that is not a number, so callers see one
    // failure case.
    auto value = StrictToInt(Trim(text));
    if (!value || *value < 0) return std::nullopt;
    return value;
}

}  // namespace

std::string PopReplyText(std::string_view line) {
    // The status is at most the first four characters, trimmed. "+OK hello" gives "+OK" with text
    // "hello", and a bare "+OK" gives empty text.
    std::string status(Trim(line.substr(0, std::min<std::size_t>(4, line.size()))));
    std::string text(line.size() > 4 ? line.substr(4) : std::string_view());
    if (EqualsNoCase(status, "+OK")) return text;
    if (EqualsNoCase(status, "-ERR")) throw PopMailError(std::string(Trim(text)));
    throw PopMailError("Unrecognized POP3 Response Header:\n\"" + text + "\"");
}

std::int64_t PopStatCount(std::string_view text) {
    std::string_view countText = Trim(text);
    // Only the first field counts: "2 320" gives 2, and the mailbox size is not read.
    countText = countText.substr(0, countText.find(' '));
    if (countText.empty()) return 0;
    auto count = WholeNumber(countText);
    if (!count) throw PopMailError("Unrecognized STAT reply: \"" + std::string(text) + "\"");
    if (*count > kMaxPopMessageCount)
        throw PopMailError("The server reports " + std::string(countText) + " messages, more than " +
                           std::to_string(kMaxPopMessageCount) + " a run takes");
    return *count;
}

// Gives -1 whenever the field after the first blank is not a whole number, for example "1 -5" or
// "1" with no size.
std::int64_t PopListSize(std::string_view text) { return WholeNumber(AfterFirstBlank(text)).value_or(-1); }

std::string PopUidl(std::string_view text) { return std::string(Trim(AfterFirstBlank(text))); }

bool PopCapabilityIsStls(std::string_view line) {
    std::string_view name = Trim(line);
    // Only the first word is compared, ignoring case, so "stls extra" still counts.
    name = name.substr(0, name.find(' '));
    return EqualsNoCase(name, "STLS");
}

}  // namespace orvex
