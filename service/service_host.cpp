#include "service/service_host.h"

#include <algorithm>
#include <csignal>

#include "service/log.h"

namespace orvex::service {

namespace {
unsigned IoThreadCount(const HostOptions& options) {
    return options.ioThreads ? options.ioThreads : std::max(1u, std::thread::hardware_concurrency());
}
}  // namespace

ServiceHost::ServiceHost(std::string program, HostOptions options)
    : program_(std::move(program)),
      options_(options),
      inlineSlots_(IoThreadCount(options) - 1),
      blocking_(options.blockingThreads ? options.blockingThreads : 1, &inlineSlots_) {
    LogInit(program_);
}

ServiceHost::~ServiceHost() { JoinThreads(); }

void ServiceHost::LogUnhandled(std::exception_ptr error) {
    if (!error) return;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        LogError(e.what());
    } catch (...) {
        LogError("unknown error");
    }
}

namespace {
// How often the thread that runs the service looks for a reload request.
constexpr std::chrono::milliseconds kReloadPoll{200};
}  // namespace

void ServiceHost::WaitForSignals(asio::signal_set& signals) {
    signals.async_wait([this, &signals](const std::error_code& ec, int number) {
        if (ec) return;
        if (number == SIGHUP) {
            reloadRequested_ = true;
            WaitForSignals(signals);
        } else {
            stop_.Request();
        }
    });
}

int ServiceHost::Run(const std::function<void(int)>& startAttempt, const std::function<void()>& stop,
                     const std::function<void()>& reload) {
    // A client that goes away while a reply is written must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    auto work = asio::make_work_guard(io_);
    // SIGHUP is caught from the start: one that comes during the start attempts must not
    // end the process either.
    asio::signal_set signals(io_, SIGTERM, SIGINT, SIGHUP);
    WaitForSignals(signals);
    unsigned threads = IoThreadCount(options_);
    for (unsigned i = 0; i < threads; ++i) ioThreads_.emplace_back([this] { io_.run(); });

    StartOutcome outcome = RunStartAttempts(startAttempt, stop_, options_.start);
    int status = 0;
    if (outcome.kind == StartOutcome::kFailed) {
        LogError("the service did not start: " + outcome.error);
        status = 1;
    } else if (outcome.kind == StartOutcome::kStarted) {
        LogInfo("started");
        while (!stop_.WaitFor(kReloadPoll)) {
            if (!reloadRequested_.exchange(false)) continue;
            if (!reload) {
                LogInfo("SIGHUP: nothing to reload");
                continue;
            }
            try {
                reload();
            } catch (const std::exception& e) {
                LogError(std::string("reload failed, the settings in use stay: ") + e.what());
            }
        }
    }
    stop();
    if (outcome.kind != StartOutcome::kFailed) LogInfo("stopped");
    signals.cancel();
    work.reset();
    JoinThreads();
    return status;
}

void ServiceHost::JoinThreads() {
    // Sessions end here: the I/O threads stop first, then running store calls finish
    // (queued ones are dropped: their clients never got a reply), and destroying the
    // io_context afterwards frees the sessions' coroutines and closes their sockets.
    io_.stop();
    for (auto& t : ioThreads_) t.join();
    ioThreads_.clear();
    blocking_.Stop();
}

}  // namespace orvex::service
