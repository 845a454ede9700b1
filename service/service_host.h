// ServiceHost: what a service daemon runs on.
//
//   ServiceHost host("orvex-smtpd");
//   return host.Run([&](int attempt) { /* one start attempt; throw to fail it */ },
//                   [&] { /* stop: close listeners, end timers */ });
//
// - An io_context served by a few I/O threads (one per core): sockets, timers and the
//   sessions' coroutines run there and must never block.
// - A separate pool for blocking work (store calls, file writes): from a coroutine,
//   `T v = co_await host.Blocking([&] { return store.Call(); });` runs the call there and
//   resumes the coroutine on its own executor; an exception travels back to it. While
//   one call waits for the database, every other session keeps being served. A service
//   may add pools of its own (BlockingPool) for work that waits on something else; given
//   IoInlineSlots(), they share the host's slots. All but one I/O thread may run such a
//   call themselves instead of handing it over (see BlockingPool).
// - SIGTERM and SIGINT are the stop request; SIGHUP asks a started service to reload
//   its settings (the reload call runs on the thread that called Run, never on an I/O
//   thread; an error escaping it is logged and the service goes on).
// - Run makes the start attempts (RunStartAttempts): after the last failed one it
//   writes the error to the log and returns 1; once started it serves until the stop
//   request, then calls stop, ends the I/O threads and returns 0.
#pragma once

#include <asio.hpp>

#include <atomic>

#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "service/blocking_pool.h"
#include "service/start_attempts.h"
#include "service/stop_signal.h"

namespace orvex::service {

struct HostOptions {
    unsigned ioThreads = 0;         // 0: one per core
    unsigned blockingThreads = 32;  // store calls waiting on the disk or a database lock
    StartPolicy start;
};

class ServiceHost {
public:
    explicit ServiceHost(std::string program, HostOptions options = {});
    ~ServiceHost();
    ServiceHost(const ServiceHost&) = delete;
    ServiceHost& operator=(const ServiceHost&) = delete;

    asio::io_context& Io() { return io_; }
    InlineSlots& IoInlineSlots() { return inlineSlots_; }

    // Runs f on the host's blocking pool, or on this I/O thread while an inline slot is
    // free; the awaiting coroutine resumes on its own executor.
    template <class F>
    asio::awaitable<std::invoke_result_t<F&>> Blocking(F f) {
        return blocking_.Run(std::move(f));
    }

    // Starts a coroutine on ex; an error escaping it is logged, the service keeps running.
    template <class Executor>
    void Spawn(const Executor& ex, asio::awaitable<void> work) {
        asio::co_spawn(ex, std::move(work), [](std::exception_ptr error) { LogUnhandled(error); });
    }

    int Run(const std::function<void(int attempt)>& startAttempt, const std::function<void()>& stop,
            const std::function<void()>& reload = {});

    // The stop request, as SIGTERM makes it.
    void RequestStop() { stop_.Request(); }

private:
    static void LogUnhandled(std::exception_ptr error);
    void WaitForSignals(asio::signal_set& signals);
    void JoinThreads();

    std::string program_;
    HostOptions options_;
    asio::io_context io_;
    service::InlineSlots inlineSlots_;
    BlockingPool blocking_;
    StopSignal stop_;
    std::atomic<bool> reloadRequested_{false};
    std::vector<std::thread> ioThreads_;
};

}  // namespace orvex::service
