/*
 * Splits message data into header fields and a body for the milters, then puts it back together.
 * The constructor reads fields up to the first blank line and joins continuation lines to the
 * field above with CR LF. A line without a colon is taken as the start of the body. Filter edits
 * add, insert, change, delete or replace; FoldedValue keeps a filter's value from opening a new
 * field, and Text rebuilds the message with CR LF line ends.
 */
#include "smtp/milter/milter_message.h"

#include "store/text_util.h"

namespace orvex::smtp::milter {

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A filter's text with CR LF line ends; a line that would start a field of its own
// is folded, so a value can never make a second field.
std::string FoldedValue(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 2);
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '\r') continue;
        if (c != '\n') {
            out += c;
            continue;
        }
        out += "\r\n";
        // Example: "a\nb" becomes "a\r\n\tb", while "a\n c" keeps its own space as "a\r\n c"; a
        // trailing newline still gets a tab.
        if (i + 1 >= value.size() || !IsBlank(value[i + 1])) out += '\t';
    }
    return out;
}
}  // namespace

MilterMessage::MilterMessage(std::string_view data) {
    std::size_t pos = 0;
    while (pos < data.size()) {
        auto end = data.find('\n', pos);
        std::size_t next = end == std::string_view::npos ? data.size() : end + 1;
        std::string_view line = data.substr(pos, next - pos);
        std::string_view bare = line;
        while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.remove_suffix(1);
        if (bare.empty()) {  // the blank line: the body follows
            body_ = std::string(data.substr(next));
            return;
        }
        if (IsBlank(bare.front()) && !fields_.empty()) {
            fields_.back().value += "\r\n";
            fields_.back().value += bare;
        } else {
            auto colon = bare.find(':');
            if (colon == std::string_view::npos) {  // no header field: the rest is body
                body_ = std::string(data.substr(pos));
                // Without a blank line, Text writes the body straight after the fields, as it
                // came.
                hasSeparator_ = false;
                return;
            }
            fields_.push_back({std::string(bare.substr(0, colon)), std::string(bare.substr(colon + 1))});
        }
        pos = next;
    }
    // Data that ends inside the headers gets a blank line from Text only if some field was read.
    hasSeparator_ = !fields_.empty();
}

std::string MilterMessage::FilterValue(const Field& field) {
    std::string_view value = field.value;
    while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
    std::string out;
    for (char c : value)
        if (c != '\r') out += c;
    return out;
}

MilterMessage::Field MilterMessage::MakeField(std::string_view name, std::string_view value) {
    std::string folded = FoldedValue(value);
    // One space goes after the colon unless the folded value is empty or already starts with a
    // blank.
    return {std::string(Trim(name)), (folded.empty() || IsBlank(folded.front()) ? "" : " ") + folded};
}

void MilterMessage::AddHeader(std::string_view name, std::string_view value) {
    if (Trim(name).empty()) return;
    fields_.push_back(MakeField(name, value));
    hasSeparator_ = true;
}

void MilterMessage::InsertHeader(std::size_t index, std::string_view name, std::string_view value) {
    if (Trim(name).empty()) return;
    if (index > fields_.size()) index = fields_.size();
    fields_.insert(fields_.begin() + static_cast<std::ptrdiff_t>(index), MakeField(name, value));
    hasSeparator_ = true;
}

void MilterMessage::ChangeHeader(std::size_t index, std::string_view name, std::string_view value) {
    std::size_t seen = 0;
    for (auto it = fields_.begin(); it != fields_.end(); ++it) {
        // index counts from 1 among fields whose trimmed names match ignoring case. An empty value
        // deletes the match; with no match, a non-empty value is appended.
        if (!EqualsNoCase(Trim(it->name), Trim(name)) || ++seen != index) continue;
        if (value.empty()) fields_.erase(it);
        else it->value = MakeField(name, value).value;
        return;
    }
    if (!value.empty()) AddHeader(name, value);
}

void MilterMessage::ReplaceBody(std::string body) {
    body_.clear();
    body_.reserve(body.size());
    // Line ends as the message file keeps them: CR LF.
    for (std::size_t i = 0; i < body.size(); ++i) {
        // Only a bare LF gets a CR, so CR LF input is unchanged, and a final CR LF is added when
        // the body does not end with LF.
        if (body[i] == '\n' && (i == 0 || body[i - 1] != '\r')) body_ += '\r';
        body_ += body[i];
    }
    if (!body_.empty() && body_.back() != '\n') body_ += "\r\n";
}

std::string MilterMessage::Text() const {
    std::string text;
    for (const auto& f : fields_) text.append(f.name).append(":").append(f.value).append("\r\n");
    if (hasSeparator_) text += "\r\n";
    text += body_;
    return text;
}

}  // namespace orvex::smtp::milter
