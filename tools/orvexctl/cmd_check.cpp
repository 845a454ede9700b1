// orvexctl check: the install directory in one look. Exit status 0 only when every
// check holds; warnings (an unknown parameter, an orphan moved aside) do not count.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <iostream>
#include <optional>

#include "store/install_check.h"
#include "store/install_root.h"
#include "store/mail_server.h"
#include "store/text_util.h"
#include "tools/orvexctl/command.h"

namespace orvexctl {
namespace {

constexpr const char* kUsage =
    "usage: orvexctl [--root DIR] check [--repair] [--user NAME] [--conf FILE]\n\n"
    "Checks the install directory: Mail.dat opens and passes its quick check, its schema\n"
    "is complete, the message directory is writable by the services' user (--user, else\n"
    "'orvex' when that user exists, else the caller), every message row has its file and\n"
    "every message file a row, System.snm and orvex.conf (--conf, else\n"
    "/etc/orvex/orvex.conf) parse without unknown keys, the SMTP, submission and POP3\n"
    "ports are free or held by Orvex's own services, and every parameter holds a value of\n"
    "its kind.\n"
    "--repair moves message files without a row into the message directory's orphans/\n"
    "(nothing is ever deleted). Exit status 0 only when every check holds.\n";

// Taken as the service user only when the system knows this name.
constexpr const char* kDefaultServiceUser = "orvex";

// What answers on 127.0.0.1:port: nullopt when nothing listens, else its first line.
std::optional<std::string> Greeting(int port) {
    // SOCK_CLOEXEC keeps the probe socket from leaking into any child process.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    // Two-second send and receive limits, so a peer that accepts but never speaks cannot hang the
    // check.
    timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    // The first line, however the peer sends it in pieces (an IMAP greeting names its
    // capabilities and runs long); 4096 octets at most.
    std::string line;
    char buffer[512];
    // Reads in 512-octet pieces until a newline, end of stream, an error or the time limit; the
    // size test comes before each read, so up to 4095 + 512 = 4607 octets can arrive.
    while (line.find('\n') == std::string::npos && line.size() < 4096) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        line.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    // Keeps the text before the first newline, or all of it when none came, trimmed.
    return std::string(orvex::Trim(line.substr(0, line.find('\n'))));
}

// fallback: the port a service takes when the parameter holds none (0: no listener).
void CheckPort(orvex::TvkMailServer& store, const char* parameter, int fallback, const char* ownGreeting,
               std::vector<orvex::CheckFinding>& out) {
    auto number = orvex::StrictToInt(store.GetPara(parameter));
    // A value outside 1..65535, or none, takes the fallback: an empty or "70000" SmtpPort probes
    // 25, while a bad SubmissionPort gives 0 and reads as off.
    int port = number && *number >= 1 && *number <= 65535 ? static_cast<int>(*number) : fallback;
    if (port == 0) {
        out.push_back({orvex::CheckFinding::kOk, std::string(parameter) + " is off"});
        return;
    }
    std::string what = std::string(parameter) + " " + std::to_string(port);
    auto greeting = Greeting(port);
    // Connecting fails: free. A listener that sends nothing gives an empty greeting, which lacks
    // ownGreeting and so is reported as another program with ''.
    if (!greeting) out.push_back({orvex::CheckFinding::kOk, what + " is free"});
    else if (greeting->find(ownGreeting) != std::string::npos)
        out.push_back({orvex::CheckFinding::kOk, what + " is served by Orvex"});
    else
        out.push_back({orvex::CheckFinding::kProblem, what + " is held by another program: '" + *greeting + "'"});
}

int RunCheck(const Context& ctx) {
    const auto& a = ctx.args;
    if (WantsHelp(a)) {
        std::cout << kUsage;
        return 0;
    }
    // Defaults: the system config file, and the 'orvex' user only when it exists; otherwise
    // serviceUser is left unset.
    orvex::InstallCheckOptions options;
    options.configFile = orvex::kSystemConfigFile;
    if (::getpwnam(kDefaultServiceUser)) options.serviceUser = kDefaultServiceUser;
    // --user and --conf consume the next word; given last without one, they fall to the
    // unknown-argument error.
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == "--repair") options.repair = true;
        else if (a[i] == "--user" && i + 1 < a.size()) options.serviceUser = a[++i];
        else if (a[i] == "--conf" && i + 1 < a.size()) options.configFile = a[++i];
        else throw UsageError("unknown argument '" + a[i] + "'; see 'orvexctl check --help'");
    }
    // Install findings come first, port findings are appended after them.
    auto findings = orvex::CheckInstall(ctx.Root(), options);
    try {
        // Opening the store throws StoreError when Mail.dat cannot be opened; CheckInstall's
        // findings already cover that.
        orvex::TvkMailServer store(ctx.Root());
        CheckPort(store, "SmtpPort", 25, "Orvex4604 ESMTP", findings);
        CheckPort(store, "SubmissionPort", 0, "ESMTP Orvex4604 Service ready", findings);
        CheckPort(store, "Pop3Port", 110, "Orvex4516 POP3", findings);
        CheckPort(store, "ImapPort", 143, "Orvex IMAP4rev1", findings);
    } catch (const orvex::StoreError&) {
        // Mail.dat does not open: already reported, and no port can be read.
    }
    // Warnings are printed but only kProblem findings count toward the exit status.
    int problems = 0;
    for (const auto& f : findings) {
        const char* tag = f.level == orvex::CheckFinding::kOk ? "ok      " : f.level == orvex::CheckFinding::kWarning ? "warning " : "PROBLEM ";
        problems += f.level == orvex::CheckFinding::kProblem;
        std::cout << tag << f.text << '\n';
    }
    std::cout << (problems ? std::to_string(problems) + " problem(s)" : std::string("all checks hold")) << '\n';
    return problems ? 1 : 0;
}

// Registers RunCheck under the name "check" with its one-line description.
const Registration reg{{"check", "check the install directory (database, files, settings)", &RunCheck}};

}  // namespace
}  // namespace orvexctl
