// Small text helpers shared by the store, the services and the tools.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex {

// Removes blanks and control characters at both ends (space, tab, CR, LF).
std::string_view Trim(std::string_view s);
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view s, std::string_view prefix);

// A strict integer conversion: optional sign and decimal digits only, no blanks.
std::optional<std::int64_t> StrictToInt(std::string_view s);

// Splits into lines; CR LF, a lone CR and a lone LF each end a line. A final line end
// does not make an extra empty line.
std::vector<std::string> SplitLines(std::string_view text);
// The lines SplitLines gives, one at a time and without copying, for a reader that
// stops early (a message's head).
class LineCursor {
public:
    explicit LineCursor(std::string_view text) : rest_(text) {}
    // The next line, without its line end; nullopt after the last.
    std::optional<std::string_view> Next();

private:
    std::string_view rest_;
};
// Joins lines, each followed by CR LF.
std::string JoinCrLf(const std::vector<std::string>& lines);
// True when every line ends with CR LF and there is no lone CR or LF.
bool IsCrLfText(std::string_view text);
// The same as JoinCrLf(SplitLines(text)), without copying text that is already in that form.
std::string NormalizeCrLf(std::string text);

}  // namespace orvex
