// The dial backend over pppd. The phone-book entries are the peer files of
// /etc/ppp/peers; dialling runs "pon ENTRY" and hanging up "poff ENTRY". The link of an
// entry is the ppp interface named in pppd's pid file for that link; its address is the
// interface's IPv4 address; the machine counts as connected while it has a default route.
//
// The user name and password reach pppd through an options file on an inherited pipe
// (pppd's "file /dev/fd/3"), never on a command line that other users can read.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "store/dial/dial_backend.h"

namespace orvex {

class PppdDialBackend : public DialBackend {
public:
    // Codes of our own, beside pppd's exit statuses (1 to 21).
    static constexpr int kNoSuchEntry = 100;
    static constexpr int kCannotStart = 101;
    static constexpr int kStoppedBySignal = 102;

    struct Paths {
        std::string peersDir = "/etc/ppp/peers";
        std::string runDir = "/run";  // where pppd writes ppp-LINK.pid
        std::string pon = "/usr/bin/pon";
        std::string poff = "/usr/bin/poff";
        std::string routes = "/proc/net/route";
        std::string routes6 = "/proc/net/ipv6_route";
    };

    PppdDialBackend() = default;
    explicit PppdDialBackend(Paths paths) : paths_(std::move(paths)) {}
    ~PppdDialBackend() override;

    std::vector<std::string> Entries() override;
    int ActiveConnections(std::vector<DialConnection>& connections) override;
    int Dial(const DialRequest& request, std::string& handle, ReportSink sink) override;
    void HangUp(const std::string& handle) override;
    std::string ErrorText(int code) override;
    std::string LinkAddress(const DialConnection& connection) override;
    bool InternetConnected() override;

private:
    bool IsEntry(const std::string& name);
    // Runs pon for the request and waits for it: 0 once the link is up, else a code.
    int RunPon(const DialRequest& request);

    Paths paths_;
    std::mutex threadsMutex_;
    std::vector<std::thread> dialThreads_;
};

}  // namespace orvex
