#include "store/wal_flush.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "store/file_util.h"

namespace orvex {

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
        FailFile("cannot open", wal_, errno);
    }
    struct stat st {};
    int rc = ::fstat(fd, &st) == 0 ? ::fdatasync(fd) : -1;
    int error = errno;
    ::close(fd);
    if (rc != 0) FailFile("cannot flush", wal_, error);
    // A WAL file made since the last flush needs its directory entry on disk too.
    if (st.st_ino != walInode_) {
        SyncDirectory(dir_);
        walInode_ = st.st_ino;
    }
}

void WalFlusher::Flush() { flush_.Flush(); }

}  // namespace orvex
