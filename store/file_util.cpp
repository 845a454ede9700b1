/*
 * Holds the file helpers the store shares: a check that a text names one entry of a directory,
 * fsync of files and directories, a per-directory flush shared between threads, and two opens that
 * never follow a symbolic link. Every failure becomes a StoreError carrying the file's path and
 * the system's error text.
 */
#include "store/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "store/shared_flush.h"
#include "store/sqlite_db.h"

namespace orvex {

namespace fs = std::filesystem;

bool IsPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

void FailFile(const std::string& what, const fs::path& file, int error) {
    throw StoreError(what + " " + file.string() + ": " + std::strerror(error));
}

namespace {
// errno is saved before close, because close may overwrite it. The descriptor is always closed
// before anything is thrown.
void Sync(const fs::path& path, int flags, const char* what) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) FailFile(std::string("cannot open ") + what, path, errno);
    int rc = ::fsync(fd);
    int error = errno;
    ::close(fd);
    if (rc != 0) FailFile(std::string("cannot flush ") + what, path, error);
}
}  // namespace

void SyncFile(const fs::path& file) { Sync(file, O_RDONLY, "file"); }

void SyncDirectory(const fs::path& dir) { Sync(dir, O_RDONLY | O_DIRECTORY, "directory"); }

// The map only grows. Its entry for a directory keeps the path as it was spelled by the first
// caller, and that path is what the flush callback syncs.
void SyncDirectoryShared(const fs::path& dir) {
    static std::mutex mutex;
    static std::map<fs::path, std::unique_ptr<SharedFlush>> flushes;  // one per directory, kept
    SharedFlush* flush;
    {
        std::lock_guard lock(mutex);
        // The key is absolute and normalized, so "a/./b" and "a/b" share one SharedFlush.
        std::unique_ptr<SharedFlush>& entry = flushes[fs::absolute(dir).lexically_normal()];
        if (!entry) entry = std::make_unique<SharedFlush>([dir] { SyncDirectory(dir); });
        flush = entry.get();
    }
    try {
        // Flush runs outside the lock, so threads flushing different directories never wait on
        // each other for the map.
        flush->Flush();
    } catch (const std::runtime_error& e) {
        throw StoreError(e.what());
    }
}

int OpenForAppendNoFollow(const fs::path& file, unsigned mode) {
    // O_NONBLOCK: a FIFO planted at the name must not hold the opener; refused below.
    constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    // A missing file can be created by another writer between the plain open and the O_EXCL open.
    // That open then fails with EEXIST and the loop tries the plain open again, for at most 10
    // rounds.
    for (int attempt = 0; attempt < 10; ++attempt) {
        int fd = ::open(file.c_str(), kFlags);
        if (fd < 0 && errno == ENOENT) fd = ::open(file.c_str(), kFlags | O_CREAT | O_EXCL, mode);
        if (fd < 0 && errno == EEXIST) continue;  // made by another writer meanwhile
        // With O_NOFOLLOW, a symbolic link as the last path component makes open fail with ELOOP.
        if (fd < 0 && errno == ELOOP) throw StoreError("refusing to write " + file.string() + ": it is a symbolic link");
        if (fd < 0) FailFile("cannot open", file, errno);
        struct stat st {};
        // This refuses FIFOs, devices and directories (not S_ISREG), and any file that also has a
        // hard link elsewhere (st_nlink above 1).
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
            ::close(fd);
            throw StoreError("refusing to write " + file.string() + ": not a plain file of its own");
        }
        ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
        return fd;
    }
    FailFile("cannot open", file, EEXIST);
}

int CreateNewNoFollow(const fs::path& file, unsigned mode) {
    // The old entry is unlinked first so that the O_EXCL open can succeed. unlink removes a
    // symbolic link itself, never its target, and a missing name (ENOENT) is not an error.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) FailFile("cannot remove", file, errno);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) FailFile("cannot create", file, errno);
    return fd;
}

}  // namespace orvex
