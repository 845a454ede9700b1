// The arguments of one IMAP command, read from the command as the client sent it
// (literals inline: "{n}" or "{n+}", CR LF, then n octets). Each read takes one
// argument and the blank before it; a read that finds no such argument returns nullopt
// and the command is answered BAD.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex::imap {

// The most octets a whole command's lines may carry, without its literals (each line
// is held to the connection's 4096).
inline constexpr std::size_t kMaxCommandLine = 8192;
// The largest literal of a command other than APPEND.
inline constexpr std::int64_t kMaxLiteral = 65536;
// How many literals one command may carry (an APPEND of many messages counts each).
inline constexpr int kMaxLiterals = 100;

// A literal announced at the end of a line: its size and whether the client waits for
// the server's "+" (a synchronising literal) or sends it at once (LITERAL+).
struct LiteralMark {
    std::int64_t size = 0;
    bool nonSync = false;
};
// The literal mark that ends the line; nullopt when there is none.
std::optional<LiteralMark> LiteralAtEnd(std::string_view line);

class CommandParser {
public:
    explicit CommandParser(std::string_view command) : rest_(command) {}

    // The tag and the command name, both atoms, the name in capitals.
    std::optional<std::string> Tag();
    std::optional<std::string> Word();  // one atom (command name, UID's command), in capitals

    std::optional<std::string> Atom();
    // An atom, a quoted string or a literal.
    std::optional<std::string> AString();
    // A literal whose octets wait outside the command (the reader spooled them): its mark
    // and CR LF end the command, with none of its octets after them. Its size.
    std::optional<std::int64_t> SpooledLiteral();
    // A quoted string or a literal; NIL reads as nullopt with isNil set.
    std::optional<std::string> NString(bool& isNil);
    // A parenthesised list of atoms (flags, status items); the parentheses are required.
    std::optional<std::vector<std::string>> AtomList();
    // A list's content up to its closing parenthesis, as raw text (FETCH items); the
    // caller knows the list's own grammar.
    std::optional<std::string> Parenthesised();
    // Whether the next argument starts with c (without taking it).
    bool Next(char c) const;
    // Nothing left but the end of the command.
    bool AtEnd() const { return rest_.empty(); }
    std::string_view Rest() const { return rest_; }

private:
    bool Blank();  // takes the single blank before an argument (none before the tag)
    std::optional<std::string> Quoted();
    std::optional<std::string> Literal();
    std::string_view rest_;
    bool started_ = false;
};

}  // namespace orvex::imap
