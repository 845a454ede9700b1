// The scripted POP3 server of pop3_script_server.py, started for one test case.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/unit/collect/script_peer.h"

namespace orvex::test {

class Pop3Script {
public:
    // script: the JSON script described in pop3_script_server.py.
    explicit Pop3Script(const std::string& script);
    ~Pop3Script();

    std::uint16_t Port() const { return peer_->Port(); }
    // Everything the server received so far: "CONNECT", then each command line.
    std::vector<std::string> Log() const { return ReadLines(dir_ / "log"); }
    // How many messages the server holds now (asked in a session of its own, without DELE).
    std::int64_t MessageCount() const;
    // A loopback port on which nothing listens.
    static std::uint16_t UnusedPort();
    const std::filesystem::path& Dir() const { return dir_; }

private:
    std::filesystem::path dir_;
    std::unique_ptr<ScriptPeer> peer_;
};

}  // namespace orvex::test
