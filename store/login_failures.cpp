/*
 * Keeps the shared failure table in a mapped file. The constructor sizes, maps and, when needed,
 * zeroes the file under flock; after that, each Add and Count runs under the table's robust mutex.
 * FindSlot probes kProbe slots from the key's hash, and for Add it reuses the least recently used
 * one, so a new key can evict an old one. Each slot, and the table-wide ring, is a circular buffer
 * of timestamps, and CountTimes counts the entries in a window that ends at now.
 */
#include "store/login_failures.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "store/file_util.h"

namespace orvex {

namespace {

constexpr std::uint64_t kMagic = 0x4f52565842524b31;  // "ORVXBRK1"
constexpr std::size_t kKeyBytes = 56;

// Holds only plain integers and chars so it can live in the shared mapping; a change of layout
// changes sizeof(Table), and the file then starts afresh.
struct Slot {
    std::uint64_t hash;
    char key[kKeyBytes];  // the key's first bytes, NUL-padded
    std::int64_t last;    // 0: free
    std::int64_t times[LoginFailures::kKept];
    // The index in times where the next failure goes.
    std::uint32_t next;
};

// Counts the times after since and not after now.
int CountTimes(const std::int64_t* times, std::size_t n, std::int64_t now, std::int64_t since) {
    // Zero marks an unused entry, and times after now are from before a restart and are skipped.
    return static_cast<int>(std::count_if(times, times + n, [&](std::int64_t t) { return t != 0 && t > since && t <= now; }));
}

}  // namespace

// The layout of the whole file; its size is the exact file size the constructor accepts.
struct LoginFailures::Table {
    std::uint64_t magic;
    pthread_mutex_t mutex;
    std::int64_t everywhere[kEverywhere];
    std::uint32_t everywhereNext;
    Slot slots[kSlots];
};

namespace {

class TableLock {
public:
    explicit TableLock(pthread_mutex_t* mutex) : mutex_(mutex) {
        // A holder that died leaves counts at worst one failure short: carry on with them.
        if (pthread_mutex_lock(mutex_) == EOWNERDEAD) pthread_mutex_consistent(mutex_);
    }
    ~TableLock() { pthread_mutex_unlock(mutex_); }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

private:
    pthread_mutex_t* mutex_;
};

// Process-shared so every mapping can lock it, and robust so TableLock can recover it from a
// holder that died.
void InitialiseMutex(pthread_mutex_t* mutex) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

// Returns the key's slot. With make, it returns the chosen slot emptied and labelled with the key;
// without make, a miss returns null. A key is matched by its full hash together with its first
// kKeyBytes bytes.
Slot* FindSlot(Slot* slots, std::string_view key, bool make, std::int64_t now) {
    std::uint64_t hash = std::hash<std::string_view>()(key);
    std::string_view stored = key.substr(0, kKeyBytes);
    Slot* choice = nullptr;
    for (std::size_t i = 0; i < LoginFailures::kProbe; ++i) {
        Slot& slot = slots[(hash + i) % LoginFailures::kSlots];
        // A matching slot is returned at once, even when a freer one came earlier in the probe.
        if (slot.last != 0 && slot.hash == hash && std::string_view(slot.key, strnlen(slot.key, kKeyBytes)) == stored)
            return &slot;
        // Free slots first, and those last used before a restart, then the oldest.
        auto age = [now](const Slot& s) { return s.last > now ? 0 : s.last; };
        // For example, with now at 1000 and last values 0, 500 and 900, the free slot is chosen. A
        // last value of 2000 (from before a restart) also ages to 0.
        if (!choice || age(slot) < age(*choice)) choice = &slot;
    }
    if (!make) return nullptr;
    // Reusing a slot drops the previous key's history.
    std::memset(choice, 0, sizeof *choice);
    choice->hash = hash;
    std::memcpy(choice->key, stored.data(), stored.size());
    return choice;
}

}  // namespace

std::chrono::seconds LoginFailureDelay(int failures) {
    // For example, 6 failures give 1 s, 8 give 4 s and 10 give 16 s, while 11 would give 32 s and
    // is capped at 30 s.
    int beyond = failures - kFreeLoginFailures;
    if (beyond <= 0) return std::chrono::seconds::zero();
    // 1, 2, 4, ... seconds; the shift is bounded long before it could overflow.
    return std::min<std::chrono::seconds>(kFirstLoginDelay * (1LL << std::min(beyond - 1, 16)), kLongestLoginDelay);
}

LoginFailures::LoginFailures(const std::filesystem::path& root, bool create) {
    const std::filesystem::path path = root / kFileName;
    // O_NOFOLLOW refuses a symbolic link at the path.
    int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0), 0660);
    if (fd < 0) FailFile("cannot open", path, errno);
    // One program at a time sees to it that the file is a table.
    ::flock(fd, LOCK_EX);
    struct stat st {};
    // Any file that is not exactly sizeof(Table) bytes is treated as new. Truncating to 0 first
    // discards the old contents, so the regrown file reads as zeros.
    bool fresh = ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) != sizeof(Table);
    if (fresh && (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, sizeof(Table)) != 0)) {
        int error = errno;
        ::close(fd);
        FailFile("cannot size", path, error);
    }
    void* map = ::mmap(nullptr, sizeof(Table), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        int error = errno;
        ::close(fd);
        FailFile("cannot map", path, error);
    }
    table_ = static_cast<Table*>(map);
    // A file of the right size without the magic value is also reset. This happens under flock, so
    // two constructors never initialise the mutex at once.
    if (fresh || table_->magic != kMagic) {
        std::memset(static_cast<void*>(table_), 0, sizeof(Table));
        InitialiseMutex(&table_->mutex);
        table_->magic = kMagic;
    }
    ::flock(fd, LOCK_UN);
    ::close(fd);  // the mapping stays
}

LoginFailures::~LoginFailures() { ::munmap(table_, sizeof(Table)); }

LoginFailures::Counts LoginFailures::Add(std::string_view key, std::int64_t now, std::int64_t keySince,
                                         std::int64_t allSince) {
    TableLock lock(&table_->mutex);
    Slot* slot = FindSlot(table_->slots, key, true, now);
    // The modulo keeps the index in range whatever next holds in the file.
    slot->times[slot->next % kKept] = now;
    slot->next = (slot->next + 1) % kKept;
    // Setting last to now marks the slot used and makes it the newest for eviction.
    slot->last = now;
    table_->everywhere[table_->everywhereNext % kEverywhere] = now;
    table_->everywhereNext = (table_->everywhereNext + 1) % kEverywhere;
    // Both counts include the failure just added, since its time equals now.
    return {CountTimes(slot->times, kKept, now, keySince),
            static_cast<std::size_t>(CountTimes(table_->everywhere, kEverywhere, now, allSince))};
}

int LoginFailures::Count(std::string_view key, std::int64_t now, std::int64_t since) {
    TableLock lock(&table_->mutex);
    // Count never creates a slot, so an unknown key costs nothing and reads 0.
    Slot* slot = FindSlot(table_->slots, key, false, now);
    return slot ? CountTimes(slot->times, kKept, now, since) : 0;
}

}  // namespace orvex
