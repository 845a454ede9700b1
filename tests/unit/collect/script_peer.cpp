/*
 * Starts a Python script as a child process with its standard output on a pipe. It reads the port
 * the script prints on its first line, then closes the pipe. The destructor ends the child with
 * SIGTERM and reaps it. ReadLines loads a text file line by line.
 */
#include "tests/unit/collect/script_peer.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

extern char** environ;

namespace orvex::test {

ScriptPeer::ScriptPeer(const std::string& script, const std::vector<std::string>& args) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    // The script runs under a fixed interpreter path, and its file is looked up in the folder that
    // ORVEX_COLLECT_TEST_DIR names at build time.
    std::vector<std::string> argv{"/usr/bin/python3", std::string(ORVEX_COLLECT_TEST_DIR) + "/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    // posix_spawn takes a null-terminated array of mutable char pointers; these point into argv's
    // strings, so argv must stay alive until the spawn returns.
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout becomes the pipe's write end, and the child drops the read end.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    int rc = posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end at once, so that read sees end of file when the child exits
    // without a newline instead of blocking.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        throw std::runtime_error("cannot start " + script);
    }
    std::string first;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') first += c;
    close(out[0]);
    // A child that exits before printing leaves first empty. std::stoi throws on text that does
    // not start with a number.
    if (first.empty()) throw std::runtime_error(script + " printed no port");
    port_ = static_cast<std::uint16_t>(std::stoi(first));
}

ScriptPeer::~ScriptPeer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Reaping the child keeps it from lingering as a zombie between tests.
        waitpid(pid_, nullptr, 0);
    }
}

std::vector<std::string> ReadLines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    // A file that failed to open makes getline fail at once, so a missing file gives an empty
    // vector; line ends are not kept.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace orvex::test
