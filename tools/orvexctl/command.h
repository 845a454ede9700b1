// orvexctl's command table. Each command file registers one top-level command:
//   static const orvexctl::Registration reg{{"para", "read and write server parameters", &RunPara}};
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvexctl {

// What every command gets: the install directory option and its own arguments.
struct Context {
    std::optional<std::string> rootFlag;  // --root DIR, when given
    std::vector<std::string> args;        // the words after the command name
    std::filesystem::path Root() const;   // --root, ORVEX_ROOT, /etc/orvex/orvex.conf, default
};

// A usage or input error: printed as one line on standard error, exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Command {
    const char* name;
    const char* summary;
    int (*run)(const Context&);  // returns the exit status; throws for errors
};

struct Registration {
    explicit Registration(Command command);
};

const std::vector<Command>& Commands();

// True when the arguments ask for help (-h or --help anywhere).
bool WantsHelp(const std::vector<std::string>& args);

// Reads the first line of standard input without echo when it is a terminal.
std::string ReadSecretLine(const std::string& prompt);

// A new password: the first line of standard input; on a terminal asked twice. Refuses
// an empty one and two that differ.
std::string ReadNewPassword();

}  // namespace orvexctl
