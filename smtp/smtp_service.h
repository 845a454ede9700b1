// SmtpService: the SMTP service's start-up sequence and its stop request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "service/listener.h"
#include "service/service_host.h"
#include "service/tls/server_tls.h"
#include "smtp/service_state.h"
#include "smtp/service_timers.h"
#include "smtp/session_settings.h"

namespace orvex::smtp {

class SmtpService {
public:
    SmtpService(service::ServiceHost& host, const std::filesystem::path& root);

    // One start attempt; throws to fail it (the host retries).
    void StartAttempt();
    // The stop request: the timers end and the listener closes.
    void Stop();
    // SIGHUP: reads the settings again and logs what changed. New sessions get the new
    // limits and rules; the listener moves when SmtpPort changed; the timers restart
    // with the new intervals, dial schedule, relay, domain direct and System.snm
    // settings when any of those changed. A setting that would fail a start (a FirstTry that is no
    // number, a port that cannot be had) fails the reload and changes nothing.
    void Reload();

private:
    // Clears what a crash left in the message directory; one log line when it did anything.
    void SweepMessageDirectory();
    // One line per local domain: the keys its mail is signed with, or that it has none.
    void LogDkimKeys();
    void ReadStartSettings(TvkMailServer& store);
    std::shared_ptr<const SessionSettings> MakeSessionSettings() const;
    std::shared_ptr<const SessionSettings> CurrentSessionSettings() const;
    // What the implicit-TLS listener does with a connection.
    service::Listener::Accepted TlsAccepted();
    // After a reload of the TLS setup: opens, moves or closes the implicit-TLS listener
    // as the setup says; a port that cannot be had is logged and changes nothing.
    void FollowTlsPort();
    // What the submission listener does with a connection.
    service::Listener::Accepted SubmissionAccepted();

    // Leftovers of a crash are files written before this process started.
    const std::filesystem::file_time_type startedAt_ = std::filesystem::file_time_type::clock::now();
    service::ServiceHost& host_;
    ServiceState state_;
    ServiceTimers timers_;
    service::ConnectionLimit connections_{{}};  // every listener's connections
    service::Listener listener_;
    service::Listener tlsListener_;  // implicit TLS, with a certificate
    service::Listener submissionListener_;  // SubmissionPort, when not 0
    std::shared_ptr<WalFlusher> flusher_;
    std::shared_ptr<service::StorePool> stores_;
    std::shared_ptr<service::LoginBrake> brake_ = std::make_shared<service::LoginBrake>("smtp");
    // The TLS setup: read at start and on each reload.
    service::ServerTls tls_;
    mutable std::mutex settingsMutex_;
    std::shared_ptr<const SessionSettings> sessionSettings_;  // what a new session gets
    std::vector<std::pair<std::string, std::string>> loadedParameters_;  // aPara as last read
    std::vector<MilterSettings> milters_;                                    // System.snm's [Milter] as last read
    std::string systemSnm_;                                              // System.snm as last read
    // Message storage, apart from the host's pool so that deliveries waiting for the disk
    // cannot hold up RCPT's lookups. Stopped when the service object goes, after the
    // host's I/O threads have ended.
    service::BlockingPool deliveries_{32, &host_.IoInlineSlots()};
};

// The listener's port: SmtpPort when it is an integer, else 25; 0 takes a free port
// (named in the log), for tests that must own theirs. Throws when the integer is no
// TCP port.
std::uint16_t SmtpPortFrom(std::string_view smtpPort);
// The submission listener's port: 0 (none) when SubmissionPort is empty or 0. Throws
// when it is no TCP port.
std::uint16_t SubmissionPortFrom(std::string_view submissionPort);

}  // namespace orvex::smtp
