// Group commit on Mail.dat. Connections write with
// synchronous=NORMAL (the commit reaches the WAL file but is not flushed) and then ask
// for a flush of the WAL: one fdatasync covers every commit made before it began, so
// many sessions waiting at once share one flush instead of queueing for one each. A
// message is acknowledged only after its flush: the 250 still means "on disk".
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>

#include "store/shared_flush.h"

namespace orvex {

class WalFlusher {
public:
    explicit WalFlusher(const std::filesystem::path& database);

    // The one flusher of this process for a database, so that every writer (sessions,
    // delivery workers) shares its flushes.
    static std::shared_ptr<WalFlusher> ForDatabase(const std::filesystem::path& database);

    // Returns once every transaction committed on the database before the call is on
    // disk. Throws std::runtime_error when the flush fails.
    void Flush();

private:
    void FlushWal();  // runs in the shared flush, one at a time

    std::filesystem::path wal_;
    std::filesystem::path dir_;
    ino_t walInode_ = 0;  // the WAL file whose directory entry is known to be on disk
    SharedFlush flush_{[this] { FlushWal(); }};
};

}  // namespace orvex
