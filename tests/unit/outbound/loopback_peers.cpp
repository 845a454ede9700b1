/*
 * Runs an external Python script as a DNS and SMTP peer process, built from a JSON config to which
 * a spool directory and a query log are added. The script's first output line reports its ports.
 * Messages reads the spooled mail back, one ".env" key=value file and one ".eml" body for each
 * message. Closing the script's stdin stops it, and the temporary directory is then removed.
 * RawListener accepts TCP connections on a background thread, and either resets each one or holds
 * it open until CloseOne. WriteSystemSnm writes the INI file the code under test reads.
 */
#include "tests/unit/outbound/loopback_peers.h"

#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "store/text_util.h"
#include "tests/support/temp_install.h"

namespace orvex::test {

namespace {
// Finds `"key":` and parses the number after it. For example, with key dns_port in `{"dns_port":
// 5353}`, `at + 8 + 3` lands on the space, and stoi skips it to read 5353. A missing key, such as
// from empty output, throws.
int JsonInt(const std::string& json, const std::string& key) {
    size_t at = json.find("\"" + key + "\":");
    if (at == std::string::npos) throw std::runtime_error("peers did not start: " + json);
    return std::stoi(json.substr(at + key.size() + 3));
}
}  // namespace

LoopbackPeers::LoopbackPeers(const std::string& configJson) {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvex-peers-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    std::string config = configJson;
    // The extra keys go just before the last '}', so they join the top-level object.
    size_t close = config.rfind('}');
    config.insert(close, ", \"spool\": \"" + (dir_ / "spool").string() + "\", \"query_log\": \"" +
                             (dir_ / "queries.log").string() + "\"");
    std::ofstream(dir_ / "config.json") << config;

    // toChild becomes the script's stdin and fromChild its stdout. The parent keeps only the write
    // end of stdin, so the script runs until that end is closed.
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        ::close(toChild[1]);
        ::close(fromChild[0]);
        std::string script = ORVEX_PEERS_SCRIPT;
        std::string file = (dir_ / "config.json").string();
        execl(ORVEX_PYTHON, ORVEX_PYTHON, script.c_str(), file.c_str(), static_cast<char*>(nullptr));
        // Reached only if exec fails. 127 is the usual exit code for a command that cannot be run.
        _exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    stdinFd_ = toChild[1];
    std::string line;
    char c;
    while (::read(fromChild[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(fromChild[0]);
    dnsPort_ = JsonInt(line, "dns_port");
    smtpPort_ = JsonInt(line, "smtp_port");
}

LoopbackPeers::~LoopbackPeers() {
    if (stdinFd_ >= 0) ::close(stdinFd_);
    if (pid_ > 0) {
        int status = 0;
        // The peers stop when their input closes; a hung one is ended after a while.
        for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(50000);
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

// Sorting by path orders the messages by file name. Lines without '=' are skipped, and a missing
// spool directory gives an empty list.
std::vector<LoopbackPeers::Received> LoopbackPeers::Messages() const {
    std::vector<std::filesystem::path> envs;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "spool", ec))
        if (entry.path().extension() == ".env") envs.push_back(entry.path());
    std::sort(envs.begin(), envs.end());
    std::vector<Received> out;
    for (const auto& env : envs) {
        Received r;
        for (const auto& line : SplitLines(ReadFile(env))) {
            size_t eq = line.find('=');
            if (eq != std::string::npos) r.envelope[line.substr(0, eq)] = line.substr(eq + 1);
        }
        r.data = ReadFile(std::filesystem::path(env).replace_extension(".eml"));
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<std::string> LoopbackPeers::Queries() const { return SplitLines(ReadFile(dir_ / "queries.log")); }

// Port 0 gets an ephemeral port, which is read back into port_. The thread starts last, once the
// socket is listening.
RawListener::RawListener(const std::string& ip, int port, Mode mode) : mode_(mode) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip.c_str(), &addr.sin_addr);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 64) != 0)
        throw std::runtime_error("cannot listen on " + ip);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

// Serve polls with a 50 ms timeout, so it sees stopping_ soon. The listening socket is closed only
// after the join, so the thread never touches a closed descriptor.
RawListener::~RawListener() {
    stopping_ = true;
    thread_.join();
    ::close(fd_);
    for (int fd : held_) ::close(fd);
}

void RawListener::Serve() {
    while (!stopping_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        int client = accept(fd_, nullptr, nullptr);
        if (client < 0) continue;
        // Linger on with a zero timeout makes close send a reset instead of a normal shutdown.
        if (mode_ == Mode::Reset) {
            linger reset{1, 0};
            setsockopt(client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            ::close(client);
        } else {
            std::lock_guard lock(mutex_);
            held_.push_back(client);
        }
        // Counts every accepted connection in both modes.
        ++accepted_;
    }
}

// Closes the oldest held connection and returns false when none are held.
bool RawListener::CloseOne() {
    std::lock_guard lock(mutex_);
    if (held_.empty()) return false;
    ::close(held_.front());
    held_.pop_front();
    return true;
}

// Truncates any earlier file. Each DNS server is written as "address=1" under its section.
void WriteSystemSnm(const std::filesystem::path& root, const std::vector<std::string>& dnsServers, int smtpPort) {
    std::ofstream out(root / "System.snm");
    out << "[DNS Server]\n";
    for (const auto& server : dnsServers) out << server << "=1\n";
    out << "[Resolver]\nHostServers=N\n[Delivery]\nSmtpPort=" << smtpPort << "\n";
}

}  // namespace orvex::test
