/*
 * Implements DialBackend with pon, poff and pppd. Phone-book entries are the files in the peers
 * directory. Active connections come from pppd's pid files in the run directory plus any ppp
 * interface that is up. The internet check reads the IPv4 and IPv6 route tables. Dialling runs pon
 * with the entry as its linkname and passes the user and password through an inherited pipe rather
 * than the command line. A non-blocking dial runs the same blocking pon on a thread of its own,
 * kept until destruction, which reports through the sink.
 */
#include "store/dial/dial_pppd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "store/text_util.h"

extern char** environ;

namespace orvex {

namespace {

// A peer name that pon and the shell inside it take as one plain word.
bool SafeEntryName(std::string_view name) {
    // A leading '-' would be read as an option, and a leading '.' would admit "." and "..".
    if (name.empty() || name.front() == '.' || name.front() == '-') return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '_' || c == '-' || c == '+';
    });
}

// A word of a pppd options file: quoted, with backslash escapes.
std::string QuotedOption(std::string_view value) {
    std::string out = "\"";
    // Quotes and backslashes get a backslash, and control bytes become three-digit octal escapes:
    // a tab becomes "\011". Bytes from 0x80 up pass through unchanged.
    for (unsigned char c : value) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Runs a program with the given arguments and waits for it; with options, they are
// readable by the program at /dev/fd/3 and nowhere else. Returns its exit status, or a
// negative value when it could not run or was killed.
int RunAndWait(const std::vector<std::string>& argv, const std::string* options) {
    int pipeFds[2] = {-1, -1};
    // Both ends are close-on-exec, so only the copy duplicated onto descriptor 3 reaches the
    // child.
    if (options && pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    std::vector<char*> raw;
    for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdin reads /dev/null.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (options) posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 3);
    // Nothing else of this process (listeners, database files) reaches pppd.
    posix_spawn_file_actions_addclosefrom_np(&actions, options ? 4 : 3);
    pid_t pid = -1;
    // posix_spawn does no PATH search, so argv[0] must be a path to the program.
    int rc = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (options) {
        // The parent's read end is closed at once. The write end is closed after writing, so the
        // child sees end of file right after the options.
        close(pipeFds[0]);
        if (rc == 0) {
            // A few hundred bytes fit in the pipe's buffer: the write never waits.
            ssize_t ignored = write(pipeFds[1], options->data(), options->size());
            (void)ignored;
        }
        close(pipeFds[1]);
    }
    if (rc != 0) return -1;
    int status = 0;
    // Retries a wait interrupted by a signal; any other failure gives -1.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // -2 marks an abnormal end, which RunPon maps to kStoppedBySignal rather than kCannotStart.
    return -2;
}

// A hexadecimal field of the kernel's route tables; 0 when it is not one.
unsigned long HexField(const std::string& text) {
    unsigned long value = 0;
    // The field is parsed as hexadecimal: a flags field of "0003" gives 3.
    std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return value;
}

bool ProcessAlive(const std::string& pidText) {
    auto pid = StrictToInt(Trim(pidText));
    if (!pid || *pid <= 0) return false;
    // Signal 0 only probes. EPERM means the process exists under another user, so it counts as
    // alive.
    return kill(static_cast<pid_t>(*pid), 0) == 0 || errno == EPERM;
}

// Names of the ppp interfaces that are up.
std::vector<std::string> PppInterfaces() {
    std::vector<std::string> names;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return names;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        std::string name = a->ifa_name ? a->ifa_name : "";
        // getifaddrs lists an interface once per address, so a name already collected is skipped.
        if (name.rfind("ppp", 0) == 0 && (a->ifa_flags & IFF_UP) &&
            std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
    freeifaddrs(list);
    return names;
}

}  // namespace

PppdDialBackend::~PppdDialBackend() {
    // Destruction waits for every pon run still going.
    std::lock_guard lock(threadsMutex_);
    for (auto& t : dialThreads_) t.join();
}

std::vector<std::string> PppdDialBackend::Entries() {
    std::vector<std::string> names;
    std::error_code ec;
    // A missing peers directory sets ec and yields an empty list instead of throwing.
    for (const auto& file : std::filesystem::directory_iterator(paths_.peersDir, ec)) {
        std::string name = file.path().filename().string();
        if (file.is_regular_file(ec) && SafeEntryName(name)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool PppdDialBackend::IsEntry(const std::string& name) {
    // Lists the directory afresh each call, so an entry added or removed counts at once.
    auto names = Entries();
    return std::find(names.begin(), names.end(), name) != names.end();
}

int PppdDialBackend::ActiveConnections(std::vector<DialConnection>& connections) {
    // pppd writes ppp-LINK.pid for a link dialled with "linkname LINK": its pid, and
    // the interface once the link has one.
    std::error_code ec;
    for (const auto& file : std::filesystem::directory_iterator(paths_.runDir, ec)) {
        std::string name = file.path().filename().string();
        // Takes files named ppp-NAME.pid with a non-empty NAME: "ppp-isp.pid" gives the entry
        // "isp".
        if (name.size() <= 8 || name.rfind("ppp-", 0) != 0 || !name.ends_with(".pid")) continue;
        std::ifstream in(file.path());
        std::string pid, device;
        std::getline(in, pid);
        std::getline(in, device);
        // Pid files whose process is gone are skipped. The device is the second line, empty until
        // the link has an interface.
        if (ProcessAlive(pid)) connections.push_back({name.substr(4, name.size() - 8), std::string(Trim(device))});
    }
    // A link brought up some other way still counts, without an entry name.
    for (const auto& device : PppInterfaces()) {
        // An interface already tied to an entry by its pid file is not listed a second time.
        bool known = std::any_of(connections.begin(), connections.end(),
                                 [&device](const DialConnection& c) { return c.device == device; });
        if (!known) connections.push_back({"", device});
    }
    // Always 0: an unreadable run directory only yields fewer connections.
    return 0;
}

int PppdDialBackend::RunPon(const DialRequest& request) {
    // Checks both the characters and that the file exists before the name reaches pon's command
    // line.
    if (!SafeEntryName(request.entry) || !IsEntry(request.entry)) return kNoSuchEntry;
    std::string options;
    // A user a"b becomes the line: user "a\"b". A field that is empty writes no line.
    if (!request.user.empty()) options += "user " + QuotedOption(request.user) + "\n";
    if (!request.password.empty()) options += "password " + QuotedOption(request.password) + "\n";
    // With updetach, pppd returns only once the link is up or has failed, so this wait is the
    // blocking dial and the exit status is its result. "file /dev/fd/3" reads the options from the
    // pipe.
    int status = RunAndWait({paths_.pon, request.entry, "linkname", request.entry, "updetach", "file", "/dev/fd/3"},
                            &options);
    // These codes stay apart from the exit statuses pon returns, which are 0 or above.
    if (status == -1) return kCannotStart;
    if (status < 0) return kStoppedBySignal;
    return status;
}

int PppdDialBackend::Dial(const DialRequest& request, std::string& handle, ReportSink sink) {
    // Set before any check, so the handle is filled in even when the dial fails.
    handle = request.entry;
    if (!sink) return RunPon(request);
    // Checked on the caller's thread, so a bad entry returns its code at once instead of through
    // the sink.
    if (!SafeEntryName(request.entry) || !IsEntry(request.entry)) return kNoSuchEntry;
    std::lock_guard lock(threadsMutex_);
    // The thread holds its own copies of request and sink. It reports the open-port state first,
    // then Connected or Disconnected with RunPon's code.
    dialThreads_.emplace_back([this, request, sink = std::move(sink)] {
        sink({kDialStateOpenPort, 0});
        int code = RunPon(request);
        if (code == 0)
            sink({kDialStateConnected, 0});
        else
            sink({kDialStateDisconnected, code});
    });
    return 0;
}

void PppdDialBackend::HangUp(const std::string& handle) {
    // Only a known, safely named entry is hung up. A link without an entry name is left alone.
    if (SafeEntryName(handle) && IsEntry(handle)) RunAndWait({paths_.poff, handle}, nullptr);
}

std::string PppdDialBackend::ErrorText(int code) {
    // 1 to 19 are exit statuses RunPon returns from pon. The named codes are this backend's own
    // failures to start or finish it.
    switch (code) {
        case 1: return "pppd met a fatal error.";
        case 2: return "The dial-up options are not valid.";
        case 3: return "pppd needs root privileges.";
        case 4: return "The kernel does not support PPP.";
        case 5: return "pppd was stopped by a signal.";
        case 6: return "The serial port could not be locked.";
        case 7: return "The serial port could not be opened.";
        case 8: return "The connect script failed.";
        case 9: return "The pty command could not be run.";
        case 10: return "The PPP negotiation failed.";
        case 11: return "The peer failed to authenticate itself.";
        case 12: return "The link was idle and was closed.";
        case 13: return "The connect time limit was reached.";
        case 14: return "Callback was negotiated.";
        case 15: return "The peer does not answer echo requests.";
        case 16: return "The modem hung up.";
        case 17: return "A serial loopback was detected.";
        case 18: return "The init script failed.";
        case 19: return "The authentication to the peer failed.";
        case kNoSuchEntry: return "The phone-book entry does not exist.";
        case kCannotStart: return "The dial program could not be started.";
        case kStoppedBySignal: return "The dial program was stopped by a signal.";
        default: return "Dial-up error " + std::to_string(code) + ".";
    }
}

std::string PppdDialBackend::LinkAddress(const DialConnection& connection) {
    // A link with no interface yet has no address.
    if (connection.device.empty()) return {};
    std::string address;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name) continue;
        if (connection.device != a->ifa_name) continue;
        char text[INET_ADDRSTRLEN];
        auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) address = text;
        // Stops at the first IPv4 address of the matching interface.
        break;
    }
    freeifaddrs(list);
    return address;
}

bool PppdDialBackend::InternetConnected() {
    constexpr unsigned kRouteUp = 0x0001;
    constexpr unsigned kRouteReject = 0x0200;
    std::ifstream routes(paths_.routes);
    std::string line;
    std::getline(routes, line);  // header
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        std::string iface, destination, gateway, flags;
        fields >> iface >> destination >> gateway >> flags;
        // An IPv4 default route counts only with the up flag set, on any interface, not only ppp
        // ones.
        if (destination == "00000000" && (HexField(flags) & kRouteUp)) return true;
    }
    std::ifstream routes6(paths_.routes6);
    // This table has no header line, so every line is read.
    while (std::getline(routes6, line)) {
        std::istringstream fields(line);
        std::string destination, length, source, sourceLength, nextHop, metric, refs, use, flags, iface;
        fields >> destination >> length >> source >> sourceLength >> nextHop >> metric >> refs >> use >> flags >> iface;
        // Loopback routes never count.
        if (iface == "lo") continue;
        unsigned long value = HexField(flags);
        // A default route here has an all-zero destination of 32 hex digits and prefix length 00.
        // It counts only when up and not marked reject.
        if (destination == std::string(32, '0') && length == "00" && (value & kRouteUp) && !(value & kRouteReject))
            return true;
    }
    return false;
}

}  // namespace orvex
