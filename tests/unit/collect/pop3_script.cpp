/*
 * Runs the scripted POP3 server for the collection tests. The constructor writes the JSON script
 * into a fresh temporary directory and starts pop3_script_server.py through ScriptPeer with the
 * script and log paths. MessageCount talks POP3 to the server directly, and UnusedPort finds a
 * loopback port with nothing listening on it.
 */
#include "tests/unit/collect/pop3_script.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>


namespace orvex::test {

Pop3Script::Pop3Script(const std::string& script) {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvex-pop3-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    std::ofstream(dir_ / "script.json") << script;
    peer_ = std::make_unique<ScriptPeer>("pop3_script_server.py",
                                         std::vector<std::string>{(dir_ / "script.json").string(), (dir_ / "log").string()});
}

Pop3Script::~Pop3Script() {
    // The server is stopped before its directory is removed; removal errors are ignored so that
    // the destructor does not throw.
    peer_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::int64_t Pop3Script::MessageCount() const {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(Port());
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(s);
        throw std::runtime_error("cannot reach the scripted POP3 server");
    }
    // All commands go out in one write, and the replies are read until the server closes the
    // connection after QUIT.
    const std::string commands = "USER count\r\nPASS count\r\nSTAT\r\nQUIT\r\n";
    if (write(s, commands.data(), commands.size()) != static_cast<ssize_t>(commands.size()))
        throw std::runtime_error("short write");
    std::string replies;
    char buf[512];
    for (ssize_t n; (n = read(s, buf, sizeof buf)) > 0;) replies.append(buf, static_cast<std::size_t>(n));
    close(s);
    // Greeting, USER, PASS, then "+OK count size".
    std::size_t line = 0;
    // Skips three reply lines; each find returns the position of a "\n", and adding one gives the
    // start of the next line.
    for (int i = 0; i < 3; ++i) line = replies.find('\n', line) + 1;
    // Skipping "+OK " puts the count first, and stoll stops at the space before the size: "+OK 3
    // 120" gives 3.
    return std::stoll(replies.substr(line + 4));
}

std::uint16_t Pop3Script::UnusedPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding to port 0 lets the system choose a free port. Once the socket is closed nothing
    // listens there, so connections to it are refused.
    bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    close(s);
    return ntohs(addr.sin_port);
}

}  // namespace orvex::test
