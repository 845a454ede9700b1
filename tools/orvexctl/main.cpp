// orvexctl: command-line administration of an Orvex install directory.
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "orvex_version.h"
#include "store/install_root.h"
#include "store/sqlite_db.h"
#include "store/text_util.h"
#include "tools/orvexctl/command.h"

namespace orvexctl {

namespace {
// Keeps the command table that each command file's Registration fills, parses the global options,
// and runs the named command. It turns the command's exceptions into exit statuses: UsageError
// gives 2 and any other std::exception gives 1. Table is a function-local static, so it already
// exists when another file's Registration runs during static initialisation, whatever the order of
// files. ReadSecretLine and ReadNewPassword read a password from standard input and hide the echo
// on a terminal.
std::vector<Command>& Table() {
    static std::vector<Command> table;
    return table;
}

void PrintUsage(std::ostream& out) {
    out << "usage: orvexctl [--root DIR] COMMAND [ARGS...]\n"
           "       orvexctl --version\n\n"
           "The install directory is --root, else $ORVEX_ROOT, else Root= in /etc/orvex/orvex.conf,\n"
           "else /var/lib/orvex.\n\ncommands:\n";
    // The table is copied, so sorting by name leaves the registration order in the table
    // untouched.
    auto commands = Commands();
    std::sort(commands.begin(), commands.end(),
              [](const Command& a, const Command& b) { return std::string_view(a.name) < b.name; });
    for (const auto& c : commands) {
        out << "  " << c.name;
        // Names are padded to ten columns; a name of ten or more characters gets no space before
        // its summary.
        for (size_t i = std::string_view(c.name).size(); i < 10; ++i) out << ' ';
        out << c.summary << '\n';
    }
    out << "\n'orvexctl COMMAND --help' describes a command.\n";
}
}  // namespace

std::filesystem::path Context::Root() const { return orvex::ResolveInstallRoot(rootFlag); }

Registration::Registration(Command command) { Table().push_back(command); }

const std::vector<Command>& Commands() { return Table(); }

bool WantsHelp(const std::vector<std::string>& args) {
    return std::any_of(args.begin(), args.end(), [](const std::string& a) { return a == "-h" || a == "--help"; });
}

std::string ReadSecretLine(const std::string& prompt) {
    // Only on a terminal is a prompt written and echo switched off. Piped input is read as it is.
    bool tty = isatty(STDIN_FILENO);
    termios saved{};
    if (tty) {
        std::cerr << prompt << std::flush;
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string line;
    bool got = static_cast<bool>(std::getline(std::cin, line));
    if (tty) {
        // The saved terminal settings are restored before the possible throw below, so a failed
        // read still leaves echo on.
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::cerr << '\n';
    }
    if (!got) throw UsageError("no password on standard input");
    // A trailing carriage return from CRLF input is dropped.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::string ReadNewPassword() {
    std::string password = ReadSecretLine("Password: ");
    // The repeat is asked for only on a terminal. Both entries are compared trimmed, so 'pw' and
    // 'pw ' match, but the returned password is the untrimmed first one.
    if (isatty(STDIN_FILENO) && orvex::Trim(ReadSecretLine("Repeat password: ")) != orvex::Trim(password))
        throw UsageError("the two passwords differ");
    if (orvex::Trim(password).empty()) throw UsageError("the password is empty");
    return password;
}

}  // namespace orvexctl

int main(int argc, char** argv) {
    using namespace orvexctl;
    Context ctx;
    std::vector<std::string> words(argv + 1, argv + argc);
    size_t i = 0;
    // Global options count only before the command name; the first other word is the command. A
    // later --root therefore belongs to the command's own arguments. A --root with no following
    // word ends the loop and is taken as the command name.
    for (; i < words.size(); ++i) {
        if (words[i] == "--root" && i + 1 < words.size()) {
            ctx.rootFlag = words[++i];
        } else if (words[i].rfind("--root=", 0) == 0) {
            ctx.rootFlag = words[i].substr(7);
        } else if (words[i] == "-h" || words[i] == "--help") {
            PrintUsage(std::cout);
            return 0;
        } else if (words[i] == "--version") {
            std::cout << "orvexctl " << ORVEX_VERSION << '\n';
            return 0;
        } else {
            break;
        }
    }
    // With no command word, the usage goes to standard error and the exit status is 2.
    if (i == words.size()) {
        PrintUsage(std::cerr);
        return 2;
    }
    const std::string& name = words[i];
    ctx.args.assign(words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
    for (const auto& c : Commands()) {
        if (name != c.name) continue;
        try {
            return c.run(ctx);
        } catch (const UsageError& e) {
            std::cerr << "orvexctl " << name << ": " << e.what() << '\n';
            return 2;
        } catch (const std::exception& e) {
            std::cerr << "orvexctl " << name << ": " << e.what() << '\n';
            return 1;
        }
    }
    std::cerr << "orvexctl: unknown command '" << name << "' (try 'orvexctl --help')\n";
    return 2;
}
