// BlockingPool: threads for work that blocks (store calls waiting for the disk or a
// database lock), awaited from coroutines:
//
//   T v = co_await pool.Run([&] { return store.Call(); });
//
// The coroutine resumes on its own executor; an exception travels back to it. A
// service may keep separate pools for work that waits on different things, so that
// one kind of wait cannot take every thread from the other.
#pragma once

#include <asio.hpp>

#include <type_traits>

namespace orvex::service {

class BlockingPool {
public:
    explicit BlockingPool(unsigned threads) : pool_(threads ? threads : 1) {}
    ~BlockingPool() { Stop(); }
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    template <class F>
    asio::awaitable<std::invoke_result_t<F&>> Run(F f) {
        using Result = std::invoke_result_t<F&>;
        co_return co_await asio::co_spawn(
            pool_.get_executor(), [f = std::move(f)]() mutable -> asio::awaitable<Result> { co_return f(); },
            asio::use_awaitable);
    }

    // Lets running work finish and drops work not yet begun; call after the I/O threads
    // that would resume the callers have stopped.
    void Stop() {
        pool_.stop();
        pool_.join();
    }

private:
    asio::thread_pool pool_;
};

}  // namespace orvex::service
