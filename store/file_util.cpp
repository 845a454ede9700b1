#include "store/file_util.h"

#include <fcntl.h>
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

void SyncDirectoryShared(const fs::path& dir) {
    static std::mutex mutex;
    static std::map<fs::path, std::unique_ptr<SharedFlush>> flushes;  // one per directory, kept
    SharedFlush* flush;
    {
        std::lock_guard lock(mutex);
        std::unique_ptr<SharedFlush>& entry = flushes[fs::absolute(dir).lexically_normal()];
        if (!entry) entry = std::make_unique<SharedFlush>([dir] { SyncDirectory(dir); });
        flush = entry.get();
    }
    try {
        flush->Flush();
    } catch (const std::runtime_error& e) {
        throw StoreError(e.what());
    }
}

}  // namespace orvex
