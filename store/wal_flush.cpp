#include "store/wal_flush.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>

namespace orvex {

namespace {
[[noreturn]] void Fail(const std::string& what, const std::filesystem::path& file) {
    throw std::runtime_error(what + " " + file.string() + ": " + std::strerror(errno));
}

void SyncPath(const std::filesystem::path& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) Fail("cannot open", path);
    int rc = ::fsync(fd);
    ::close(fd);
    if (rc != 0) Fail("cannot flush", path);
}
}  // namespace

WalFlusher::WalFlusher(const std::filesystem::path& database)
    : wal_(database.string() + "-wal"), dir_(database.parent_path().empty() ? "." : database.parent_path()) {}

std::shared_ptr<WalFlusher> WalFlusher::ForDatabase(const std::filesystem::path& database) {
    static std::mutex mutex;
    static std::map<std::filesystem::path, std::weak_ptr<WalFlusher>> flushers;
    std::lock_guard lock(mutex);
    std::filesystem::path key = std::filesystem::absolute(database).lexically_normal();
    std::shared_ptr<WalFlusher> flusher = flushers[key].lock();
    if (!flusher) {
        flusher = std::make_shared<WalFlusher>(key);
        flushers[key] = flusher;
    }
    return flusher;
}

void WalFlusher::FlushWal() {
    int fd = ::open(wal_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        // No WAL file: the last connection checkpointed it into the database file,
        // flushed that, and removed it.
        if (errno == ENOENT) return;
        Fail("cannot open", wal_);
    }
    struct stat st {};
    int rc = ::fstat(fd, &st) == 0 ? ::fdatasync(fd) : -1;
    int error = errno;
    ::close(fd);
    errno = error;
    if (rc != 0) Fail("cannot flush", wal_);
    // A WAL file made since the last flush needs its directory entry on disk too.
    if (st.st_ino != walInode_) {
        SyncPath(dir_, O_RDONLY | O_DIRECTORY);
        walInode_ = st.st_ino;
    }
}

void WalFlusher::Flush() {
    std::unique_lock lock(mutex_);
    if (!next_) next_ = std::make_shared<Round>();
    std::shared_ptr<Round> round = next_;
    while (!round->done) {
        if (running_) {
            done_.wait(lock);
            continue;
        }
        // Begin this round: it flushes after every commit of the callers that joined it.
        running_ = true;
        next_.reset();
        lock.unlock();
        std::string error;
        try {
            FlushWal();
        } catch (const std::exception& e) {
            error = e.what();
        }
        lock.lock();
        running_ = false;
        round->done = true;
        round->error = std::move(error);
        done_.notify_all();
    }
    if (!round->error.empty()) throw std::runtime_error(round->error);
}

}  // namespace orvex
