/*
 * Reads the arguments of one IMAP command by taking them off the front of rest_, a view of the
 * command's text. Each argument read first takes the single blank before it through Blank; the
 * very first read (the tag) takes none and only sets started_. Most reads that find no argument of
 * their kind put rest_ and started_ back, so the caller can try another form. LiteralAtEnd reads
 * the "{n}" or "{n+}" mark that ends a line, both for literals held inline (Literal) and for one
 * spooled elsewhere (SpooledLiteral).
 */
#include "imap/command_parser.h"

#include <cctype>

#include "store/text_util.h"

namespace orvex::imap {

namespace {

// Octets an atom may not hold (RFC 3501 atom-specials, less ']' which FETCH items use).
bool IsAtomChar(char c) {
    // The cast makes octets from 0x80 up fail the range test even where char is signed.
    auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f && c != '(' && c != ')' && c != '{' && c != '"' && c != '\\' && c != '%' &&
           c != '*';
}

// Atoms of LIST patterns may hold % and *.
bool IsListChar(char c) { return IsAtomChar(c) || c == '%' || c == '*'; }

}  // namespace

std::optional<LiteralMark> LiteralAtEnd(std::string_view line) {
    if (line.empty() || line.back() != '}') return std::nullopt;
    std::size_t open = line.rfind('{');
    if (open == std::string_view::npos) return std::nullopt;
    // The text between the braces: for "{12+}" with open at 0, this is substr(1, 3), giving "12+".
    std::string_view inside = line.substr(open + 1, line.size() - open - 2);
    LiteralMark mark;
    if (!inside.empty() && inside.back() == '+') {
        mark.nonSync = true;
        inside.remove_suffix(1);
    }
    // "{}" and "{+}" have no size; ten digits at most keeps the value below 10^10, well within
    // std::int64_t.
    if (inside.empty() || inside.size() > 10) return std::nullopt;
    for (char c : inside)
        if (c < '0' || c > '9') return std::nullopt;
    mark.size = *StrictToInt(inside);
    return mark;
}

// No blank is expected before the first argument, only after it.
bool CommandParser::Blank() {
    if (!started_) {
        started_ = true;
        return true;
    }
    if (rest_.empty() || rest_[0] != ' ') return false;
    rest_.remove_prefix(1);
    return true;
}

std::optional<std::string> CommandParser::Tag() {
    auto tag = Atom();
    if (!tag || tag->find('+') != std::string::npos) return std::nullopt;
    return tag;
}

std::optional<std::string> CommandParser::Word() {
    auto word = Atom();
    if (!word) return std::nullopt;
    return ToUpper(*word);
}

std::optional<std::string> CommandParser::Atom() {
    // Kept so that a read that finds nothing leaves the parser as it was.
    std::string_view saved = rest_;
    bool savedStarted = started_;
    if (!Blank()) return std::nullopt;
    std::size_t n = 0;
    while (n < rest_.size() && IsListChar(rest_[n])) ++n;
    if (n == 0) {
        rest_ = saved;
        started_ = savedStarted;
        return std::nullopt;
    }
    std::string atom(rest_.substr(0, n));
    rest_.remove_prefix(n);
    return atom;
}

std::optional<std::string> CommandParser::Quoted() {
    if (rest_.empty() || rest_[0] != '"') return std::nullopt;
    std::string text;
    // Starts past the opening quote; rest_ is only shortened once the closing quote is found, so a
    // failure leaves it untouched.
    for (std::size_t i = 1; i < rest_.size(); ++i) {
        char c = rest_[i];
        if (c == '"') {
            rest_.remove_prefix(i + 1);
            return text;
        }
        if (c == '\r' || c == '\n' || c == '\0') return std::nullopt;
        if (c == '\\') {
            if (++i >= rest_.size() || (rest_[i] != '"' && rest_[i] != '\\')) return std::nullopt;
            c = rest_[i];
        }
        text += c;
    }
    return std::nullopt;
}

std::optional<std::string> CommandParser::Literal() {
    if (rest_.empty() || rest_[0] != '{') return std::nullopt;
    // E.g. "{5}\r\nhello rest": size 5, after is "hello rest", the literal is "hello" and " rest"
    // is left.
    std::size_t close = rest_.find('}');
    if (close == std::string_view::npos) return std::nullopt;
    auto mark = LiteralAtEnd(rest_.substr(0, close + 1));
    if (!mark || rest_.substr(close + 1, 2) != "\r\n") return std::nullopt;
    std::string_view after = rest_.substr(close + 3);
    if (static_cast<std::uint64_t>(mark->size) > after.size()) return std::nullopt;
    std::string text(after.substr(0, static_cast<std::size_t>(mark->size)));
    rest_ = after.substr(static_cast<std::size_t>(mark->size));
    return text;
}

std::optional<std::string> CommandParser::AString() {
    std::string_view saved = rest_;
    bool savedStarted = started_;
    if (!Blank()) return std::nullopt;
    // The state is restored before Atom because Atom takes its own blank.
    if (auto quoted = Quoted()) return quoted;
    if (auto literal = Literal()) return literal;
    rest_ = saved;
    started_ = savedStarted;
    return Atom();
}

std::optional<std::int64_t> CommandParser::SpooledLiteral() {
    std::string_view saved = rest_;
    bool savedStarted = started_;
    if (Blank() && rest_.starts_with('{')) {
        std::size_t close = rest_.find('}');
        auto mark = close == std::string_view::npos ? std::nullopt : LiteralAtEnd(rest_.substr(0, close + 1));
        // The mark and CR LF must be all that is left, since the literal's octets are not in the
        // command.
        if (mark && rest_.substr(close + 1) == "\r\n") {
            rest_ = {};
            return mark->size;
        }
    }
    rest_ = saved;
    started_ = savedStarted;
    return std::nullopt;
}

std::optional<std::string> CommandParser::NString(bool& isNil) {
    isNil = false;
    std::string_view saved = rest_;
    bool savedStarted = started_;
    if (!Blank()) return std::nullopt;
    if (auto quoted = Quoted()) return quoted;
    if (auto literal = Literal()) return literal;
    // NIL in any case reads as no string, with isNil telling it apart from a failed read.
    if (StartsWithNoCase(rest_, "NIL")) {
        rest_.remove_prefix(3);
        isNil = true;
        return std::nullopt;
    }
    rest_ = saved;
    started_ = savedStarted;
    return std::nullopt;
}

std::optional<std::vector<std::string>> CommandParser::AtomList() {
    std::string_view saved = rest_;
    bool savedStarted = started_;
    if (!Blank() || rest_.empty() || rest_[0] != '(') {
        rest_ = saved;
        started_ = savedStarted;
        return std::nullopt;
    }
    rest_.remove_prefix(1);
    std::vector<std::string> atoms;
    bool first = true;
    // After the first atom, each one needs a single blank; "()" gives an empty list.
    while (!rest_.empty() && rest_[0] != ')') {
        if (!first && rest_[0] != ' ') break;
        if (!first) rest_.remove_prefix(1);
        first = false;
        std::size_t n = 0;
        while (n < rest_.size() && (IsAtomChar(rest_[n]) || (n == 0 && rest_[n] == '\\'))) ++n;
        if (n == 0) break;
        atoms.emplace_back(rest_.substr(0, n));
        rest_.remove_prefix(n);
    }
    if (rest_.empty() || rest_[0] != ')') {
        rest_ = saved;
        started_ = savedStarted;
        return std::nullopt;
    }
    rest_.remove_prefix(1);
    return atoms;
}

std::optional<std::string> CommandParser::Parenthesised() {
    std::string_view saved = rest_;
    bool savedStarted = started_;
    if (!Blank() || rest_.empty() || rest_[0] != '(') {
        rest_ = saved;
        started_ = savedStarted;
        return std::nullopt;
    }
    // Counts nesting only, not quotes: for "(A (B)) C", depth goes back to 0 at the sixth octet,
    // leaving "A (B)" and " C".
    int depth = 0;
    for (std::size_t i = 0; i < rest_.size(); ++i) {
        if (rest_[i] == '(') ++depth;
        if (rest_[i] == ')' && --depth == 0) {
            std::string inside(rest_.substr(1, i - 1));
            rest_.remove_prefix(i + 1);
            return inside;
        }
    }
    rest_ = saved;
    started_ = savedStarted;
    return std::nullopt;
}

// Looks past the blank the way Blank would, without taking anything.
bool CommandParser::Next(char c) const {
    std::string_view r = rest_;
    if (started_) {
        if (r.empty() || r[0] != ' ') return false;
        r.remove_prefix(1);
    }
    return !r.empty() && r[0] == c;
}

}  // namespace orvex::imap
