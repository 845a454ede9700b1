// Runs loopback_peers.py (a DNS server and receiving SMTP servers on loopback) for
// one test, and writes the install's System.snm so that delivery talks only to them.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_certificates.h"

namespace orvex::test {

class LoopbackPeers {
public:
    // configJson: the configuration of loopback_peers.py without "spool" and
    // "query_log", which the fixture adds.
    explicit LoopbackPeers(const std::string& configJson);
    ~LoopbackPeers();
    LoopbackPeers(const LoopbackPeers&) = delete;
    LoopbackPeers& operator=(const LoopbackPeers&) = delete;

    int DnsPort() const { return dnsPort_; }
    int SmtpPort() const { return smtpPort_; }
    std::string DnsServer() const { return "127.0.0.1:" + std::to_string(dnsPort_); }

    struct Received {
        std::map<std::string, std::string> envelope;  // server, mail_from, rcpt, login, helo
        std::string data;
    };
    std::vector<Received> Messages() const;
    // The DNS questions asked so far, "name TYPE" each.
    std::vector<std::string> Queries() const;

private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int dnsPort_ = 0;
    int smtpPort_ = 0;
};

// A bare TCP listener on a loopback address for what no SMTP server does on purpose:
// Silent accepts and never answers; Reset accepts and resets the connection at once.
class RawListener {
public:
    enum class Mode { Silent, Reset };
    RawListener(const std::string& ip, int port, Mode mode);
    ~RawListener();
    RawListener(const RawListener&) = delete;
    RawListener& operator=(const RawListener&) = delete;

    int Port() const { return port_; }
    int Accepted() const { return accepted_.load(); }
    // Closes one held connection (the oldest); false when none is held.
    bool CloseOne();

private:
    void Serve();
    int fd_ = -1;
    int port_ = 0;
    Mode mode_;
    std::atomic<int> accepted_{0};
    std::mutex mutex_;
    std::deque<int> held_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
};

// Writes System.snm: the given DNS servers only (the host's are left out) and the
// outside SMTP port.
void WriteSystemSnm(const std::filesystem::path& root, const std::vector<std::string>& dnsServers, int smtpPort);

}  // namespace orvex::test
