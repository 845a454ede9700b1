// A peer for the collector's tests: a Python script from this folder run as a child
// process that serves on a loopback port and prints that port on its first line.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace orvex::test {

class ScriptPeer {
public:
    // script: a file name in this folder; args follow it on the command line.
    ScriptPeer(const std::string& script, const std::vector<std::string>& args);
    ~ScriptPeer();
    ScriptPeer(const ScriptPeer&) = delete;
    ScriptPeer& operator=(const ScriptPeer&) = delete;

    std::uint16_t Port() const { return port_; }

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

// The lines of a text file; none when it does not exist.
std::vector<std::string> ReadLines(const std::filesystem::path& file);

}  // namespace orvex::test
