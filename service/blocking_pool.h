// BlockingPool: threads for work that blocks (store calls waiting for the disk or a
// database lock), awaited from coroutines:
//
//   T v = co_await pool.Run([&] { return store.Call(); });
//
// The coroutine resumes on its own executor; an exception travels back to it. A
// service may keep separate pools for work that waits on different things, so that
// one kind of wait cannot take every thread from the other.
//
// Handing a call to a pool thread and back costs two thread wake-ups, often more than
// the call itself. A pool given InlineSlots lets the awaiting I/O thread run the call
// itself while a slot is free; the slots are fewer than the I/O threads, so some I/O
// thread always keeps serving the sockets.
#pragma once

#include <asio.hpp>

#include <atomic>
#include <type_traits>

namespace orvex::service {

// How many I/O threads may be inside blocking work at once.
class InlineSlots {
public:
    explicit InlineSlots(unsigned count) : free_(count) {}
    InlineSlots(const InlineSlots&) = delete;
    InlineSlots& operator=(const InlineSlots&) = delete;

    bool TryTake() {
        unsigned free = free_.load();
        while (free > 0 && !free_.compare_exchange_weak(free, free - 1)) {
        }
        return free > 0;
    }
    void Give() { free_.fetch_add(1); }

private:
    std::atomic<unsigned> free_;
};

class BlockingPool {
public:
    explicit BlockingPool(unsigned threads, InlineSlots* inlineSlots = nullptr)
        : pool_(threads ? threads : 1), inlineSlots_(inlineSlots) {}
    ~BlockingPool() { Stop(); }
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    template <class F>
    asio::awaitable<std::invoke_result_t<F&>> Run(F f) {
        using Result = std::invoke_result_t<F&>;
        if (inlineSlots_ && inlineSlots_->TryTake()) {
            struct Slot {
                InlineSlots& slots;
                ~Slot() { slots.Give(); }
            } slot{*inlineSlots_};
            co_return f();
        }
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
    InlineSlots* inlineSlots_;
};

}  // namespace orvex::service
