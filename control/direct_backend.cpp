#include "control/direct_backend.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "control/service_units.h"
#include "store/file_util.h"
#include "store/sqlite_db.h"
#include "store/text_util.h"

namespace orvex::service {

namespace {

std::string ReadWhole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// True when /proc shows pid as a live (not zombie) run of exe with "--root root".
bool IsOurProcess(pid_t pid, const std::filesystem::path& exe, const std::filesystem::path& root) {
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    auto running = std::filesystem::read_symlink(proc / "exe", ec);
    if (ec) return false;
    std::string path = running.string();
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
    if (std::filesystem::path(path).filename() != exe.filename()) return false;
    std::string stat = ReadWhole(proc / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') return false;
    // argv: program, then --root and the directory.
    std::string cmdline = ReadWhole(proc / "cmdline");
    std::vector<std::string> args;
    for (std::size_t start = 0; start < cmdline.size();) {
        std::size_t end = cmdline.find('\0', start);
        if (end == std::string::npos) end = cmdline.size();
        args.emplace_back(cmdline.substr(start, end - start));
        start = end + 1;
    }
    for (std::size_t i = 1; i + 1 < args.size(); ++i)
        if (args[i] == "--root") return std::filesystem::weakly_canonical(args[i + 1], ec) == root;
    return false;
}

// The install directory is writable by the services' account and this may run as root:
// the temporary file is made new (whatever was planted at its name is removed, never
// followed), and the rename replaces the name itself, not what a link there points to.
void WritePidFile(const std::filesystem::path& file, pid_t pid) {
    std::filesystem::path temp = file;
    temp += ".tmp";
    int fd = -1;
    try {
        fd = CreateNewNoFollow(temp, 0644);
    } catch (const StoreError& e) {
        throw ServiceError(kErrFailed, std::string("StartService() ") + e.what());
    }
    std::string text = std::to_string(pid) + "\n";
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written || ::rename(temp.c_str(), file.c_str()) != 0) {
        ::unlink(temp.c_str());
        throw ServiceError(kErrFailed, "StartService() cannot write " + file.string());
    }
}

// The service's log, opened for appending without following a link at its name.
int OpenLog(const std::filesystem::path& log) {
    try {
        return OpenForAppendNoFollow(log, 0640);
    } catch (const StoreError& e) {
        throw ServiceError(kErrFailed, std::string("StartService() ") + e.what());
    }
}

}  // namespace

DirectBackend::DirectBackend(std::filesystem::path root, std::filesystem::path binDir)
    : root_(std::filesystem::weakly_canonical(root)), binDir_(std::move(binDir)) {}

std::string DirectBackend::Program(const std::string& service, const char* call) const {
    auto program = ProgramOf(service);
    if (!program)
        throw ServiceError(kErrNoSuchService,
                           std::string(call) + "() The service " + service + " is not run without systemd.");
    return *program;
}

std::filesystem::path DirectBackend::PidFile(const std::string& program) const { return root_ / (program + ".pid"); }

std::optional<pid_t> DirectBackend::RunningPid(const std::string& program) const {
    auto pid = StrictToInt(Trim(ReadWhole(PidFile(program))));
    if (!pid || *pid <= 1 || *pid > std::numeric_limits<pid_t>::max()) return std::nullopt;
    if (!IsOurProcess(static_cast<pid_t>(*pid), binDir_ / program, root_)) return std::nullopt;
    return static_cast<pid_t>(*pid);
}

void DirectBackend::OpenService(const std::string& service) {
    std::string program = Program(service, "OpenService");
    if (::access((binDir_ / program).c_str(), X_OK) != 0)
        throw ServiceError(kErrNoSuchService, "OpenService() " + (binDir_ / program).string() + ": " +
                                                  std::strerror(errno));
}

ServiceStatus DirectBackend::Query(const std::string& service) {
    ServiceStatus status;
    status.state = RunningPid(Program(service, "QueryServiceStatus")) ? kRunning : kStopped;
    return status;
}

void DirectBackend::Start(const std::string& service) {
    std::string program = Program(service, "StartService");
    if (RunningPid(program))
        throw ServiceError(kErrAlreadyRunning, "StartService() An instance of the service is already running.");
    std::filesystem::path exe = binDir_ / program;
    // Opened here, where a refusal can be reported; the grandchild takes it as its output.
    int logFd = OpenLog(root_ / (program + ".log"));
    std::string rootArg = root_.string();

    // The service is started by a grandchild, so that it belongs to no console or
    // orvexctl process: it outlives them and is reaped by the system. The pipe carries
    // its pid, then an exec failure's errno (closed without one when exec worked).
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        int err = errno;
        ::close(logFd);
        throw ServiceError(kErrFailed, std::string("StartService() pipe: ") + std::strerror(err));
    }
    pid_t child = ::fork();
    if (child < 0) {
        int err = errno;
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ::close(logFd);
        throw ServiceError(kErrFailed, std::string("StartService() fork: ") + std::strerror(err));
    }
    if (child == 0) {
        ::close(pipeFds[0]);
        ::setsid();
        pid_t grandchild = ::fork();
        if (grandchild != 0) {
            if (grandchild > 0) (void)!::write(pipeFds[1], &grandchild, sizeof grandchild);
            ::_exit(grandchild > 0 ? 0 : 1);
        }
        int in = ::open("/dev/null", O_RDONLY);
        if (in >= 0) ::dup2(in, STDIN_FILENO);
        ::dup2(logFd, STDOUT_FILENO);  // dup2 clears close-on-exec on the copies
        ::dup2(logFd, STDERR_FILENO);
        ::execl(exe.c_str(), exe.c_str(), "--root", rootArg.c_str(), static_cast<char*>(nullptr));
        int err = errno;
        (void)!::write(pipeFds[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    ::close(logFd);
    int status = 0;
    ::waitpid(child, &status, 0);
    pid_t pid = 0;
    int err = 0;
    ssize_t got = ::read(pipeFds[0], &pid, sizeof pid);
    ssize_t gotErr = got == sizeof pid ? ::read(pipeFds[0], &err, sizeof err) : 0;
    ::close(pipeFds[0]);
    if (got != sizeof pid) throw ServiceError(kErrFailed, "StartService() fork failed");
    if (gotErr == sizeof err)
        throw ServiceError(kErrFailed, "StartService() " + exe.string() + ": " + std::strerror(err));
    WritePidFile(PidFile(program), pid);
}

bool DirectBackend::Stop(const std::string& service, ServiceStatus& after) {
    auto pid = RunningPid(Program(service, "ControlService"));
    if (!pid) return false;
    if (::kill(*pid, SIGTERM) != 0) {
        if (errno == ESRCH) return false;
        throw ServiceError(errno == EPERM ? kErrAccessDenied : kErrFailed,
                           std::string("ControlService() ") + std::strerror(errno));
    }
    after.state = kStopPending;
    after.waitHintMs = kDirectStopHintMs;
    return true;
}

}  // namespace orvex::service
