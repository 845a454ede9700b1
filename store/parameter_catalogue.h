// Every server parameter the programs know: its kind, the values it may hold and what
// it does. Writers (orvexctl para, the console) check a value here before SetPara;
// `orvexctl check` checks the stored values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex {

enum class ParameterKind {
    kNumber,     // decimal integer within [min, max]
    kFlag,       // "Y" or "N"
    kText,       // free text
    kPassword,   // enciphered under the settings key (set with the plain password)
    kPort,       // TCP port 1..65535
    kDirectory,  // an existing directory, or empty for the default
};

struct ParameterDefinition {
    const char* name;
    ParameterKind kind;
    std::int64_t min = 0, max = 0;  // kNumber only
    bool blankAllowed = false;      // kNumber, kPort: the empty text has a meaning of its own
    const char* description;
};

// Every parameter, in the order of the settings table.
const std::vector<ParameterDefinition>& ParameterCatalogue();
// The parameter of that name (case-insensitive); null when the catalogue lacks it.
const ParameterDefinition* FindParameter(std::string_view name);
// "number 1..65535", "Y/N", ...: the kind as the administrator reads it.
std::string KindText(const ParameterDefinition& parameter);
// Why the value is no value of the parameter's kind (trimmed as SetPara trims it);
// nullopt when it is one. A password parameter holds its enciphered text: upper-case
// hex in blocks of 16 digits, or empty.
std::optional<std::string> ParameterValueProblem(const ParameterDefinition& parameter, std::string_view value);

}  // namespace orvex
