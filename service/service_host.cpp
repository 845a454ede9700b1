#include "service/service_host.h"

#include <algorithm>
#include <csignal>

#include "service/log.h"

namespace orvex::service {

ServiceHost::ServiceHost(std::string program, HostOptions options)
    : program_(std::move(program)), options_(options), blocking_(options.blockingThreads ? options.blockingThreads : 1) {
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

int ServiceHost::Run(const std::function<void(int)>& startAttempt, const std::function<void()>& stop) {
    // A client that goes away while a reply is written must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    auto work = asio::make_work_guard(io_);
    asio::signal_set signals(io_, SIGTERM, SIGINT);
    signals.async_wait([this](const std::error_code& ec, int) {
        if (!ec) stop_.Request();
    });
    unsigned threads = options_.ioThreads ? options_.ioThreads : std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < threads; ++i) ioThreads_.emplace_back([this] { io_.run(); });

    StartOutcome outcome = RunStartAttempts(startAttempt, stop_, options_.start);
    int status = 0;
    if (outcome.kind == StartOutcome::kFailed) {
        LogError("the service did not start: " + outcome.error);
        status = 1;
    } else if (outcome.kind == StartOutcome::kStarted) {
        LogInfo("started");
        stop_.Wait();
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
