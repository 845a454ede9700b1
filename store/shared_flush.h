// SharedFlush: a flush (fsync of a file or a directory) shared by the callers that wait
// for it at the same time. A caller joins the next round; a round begins once the one
// before it has ended, and every caller that joined it before it began gets its result.
// So one fsync covers every change a caller made before calling, and many sessions
// finishing at once queue for one or two flushes instead of one each.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace orvex {

class SharedFlush {
public:
    // flush runs outside the lock, one at a time; what it throws (std::exception) is
    // the error of every caller of that round.
    explicit SharedFlush(std::function<void()> flush) : flush_(std::move(flush)) {}
    SharedFlush(const SharedFlush&) = delete;
    SharedFlush& operator=(const SharedFlush&) = delete;

    // Returns once a flush that began after the call has ended. Throws
    // std::runtime_error with that flush's error.
    void Flush();

private:
    struct Round {
        bool done = false;
        std::string error;
    };

    std::function<void()> flush_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::shared_ptr<Round> next_;  // the round new callers join; it has not begun
    bool running_ = false;
};

}  // namespace orvex
