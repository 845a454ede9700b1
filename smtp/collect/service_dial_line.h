// The SMTP service's dial-up line: its dial-up component (blocking mode), the online
// gate over the dial schedule, the rule that a work timer dials before it works, the
// dial events, and the hang-up at stop. Every call runs on the service's main thread.
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "smtp/outbound/online_gate.h"
#include "store/dial/dial.h"
#include "store/mail_server.h"

namespace orvex {

class ServiceDialLine {
public:
    struct Settings {
        bool useDial = false;  // UseDial is "Y"
        std::string entry;     // DialName
        std::string user;      // DialUser
        std::string password;  // DialPass, deciphered
    };

    // Every status text of the dial-up component becomes a dial event in root's Mail.dat.
    ServiceDialLine(std::filesystem::path root, std::shared_ptr<DialBackend> backend, Settings settings,
                    const TvkMailServer::DialSchedule& schedule);
    ServiceDialLine(const ServiceDialLine&) = delete;
    ServiceDialLine& operator=(const ServiceDialLine&) = delete;

    // The work done once when this service's own dial succeeds, before the dial returns.
    std::function<void()> OnConnected;

    // The gate of every work timer, reading this line's state; valid while the line lives.
    const OnlineGate& Gate() const { return gate_; }
    // 0 not connected, 1 dialling, 2 connected.
    int State() { return dial_.RasConnected(); }
    // Dials unless a line exists; true when the line is up afterwards. A failed dial is
    // hung up.
    bool DialFirst();
    // A work timer's tick: nothing while the gate is closed; the work when a line exists;
    // else a dial, whose on-connected work does the work once the line is up.
    void Tick(std::time_t now, const std::function<void()>& work);
    // The address of the single dial-up link; empty when there is none or more than one.
    std::string LinkAddress() { return dial_.LinkAddress(); }
    // Service stop.
    void HangUp() { dial_.HangUp(); }

private:
    const std::filesystem::path root_;
    const Settings settings_;
    TvkDial dial_;
    OnlineGate gate_;
};

}  // namespace orvex
