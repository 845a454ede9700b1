/*
 * Collects a message's octets in memory_ up to kMemoryBytes, then spills into an unnamed file in
 * spoolDir_, written in whole kMemoryBytes blocks. View writes out the remainder and maps the file
 * read-only. Append and Clear drop that mapping, so a view does not outlive the next Append or
 * Clear. The move operations hand over the descriptor and the mapping and leave the source empty
 * with fd_ at -1. With an empty spoolDir_, everything stays in memory with no limit.
 */
#include "service/spooled_data.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace orvex::service {

namespace {
// Reads errno when called, so it must come straight after the failing system call.
[[noreturn]] void Fail(const std::string& what) { throw std::system_error(errno, std::generic_category(), what); }

// A file without a name in dir: O_TMPFILE, or where the file system lacks it a named
// file that is unlinked at once.
int OpenUnnamed(const std::filesystem::path& dir) {
    // O_TMPFILE opens the directory itself and creates a file with no name in it.
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string name = (dir / ".orvex-tmp-data-XXXXXX").string();
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) Fail("cannot make a temporary file in " + dir.string());
    ::unlink(name.c_str());
    return fd;
}
}  // namespace

SpooledData::SpooledData(std::filesystem::path spoolDir) : spoolDir_(std::move(spoolDir)) {}

SpooledData::~SpooledData() { Clear(); }

SpooledData::SpooledData(SpooledData&& other) noexcept
    : spoolDir_(std::move(other.spoolDir_)),
      memory_(std::move(other.memory_)),
      fd_(std::exchange(other.fd_, -1)),
      fileSize_(std::exchange(other.fileSize_, 0)),
      map_(std::exchange(other.map_, nullptr)),
      mapSize_(std::exchange(other.mapSize_, 0)) {
    // A moved-from string's contents are unspecified; clearing it makes the source's Size() 0.
    other.memory_.clear();
}

SpooledData& SpooledData::operator=(SpooledData&& other) noexcept {
    if (this != &other) {
        // Releases this object's own file and mapping before taking over other's.
        Clear();
        spoolDir_ = std::move(other.spoolDir_);
        memory_ = std::move(other.memory_);
        other.memory_.clear();
        fd_ = std::exchange(other.fd_, -1);
        fileSize_ = std::exchange(other.fileSize_, 0);
        map_ = std::exchange(other.map_, nullptr);
        mapSize_ = std::exchange(other.mapSize_, 0);
    }
    return *this;
}

void SpooledData::Unmap() {
    if (map_) ::munmap(map_, mapSize_);
    map_ = nullptr;
    mapSize_ = 0;
}

void SpooledData::Clear() {
    Unmap();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    fileSize_ = 0;
    // Swapping with a fresh string gives back the capacity, which clear() would keep; MemoryHeld()
    // is then 0.
    std::string().swap(memory_);
}

void SpooledData::Regrow(std::size_t capacity) {
    // A fresh string's reserve takes exactly what it is asked for.
    std::string grown;
    grown.reserve(capacity);
    grown.append(memory_);
    memory_.swap(grown);
}

void SpooledData::WriteOut() {
    std::string_view rest = memory_;
    while (!rest.empty()) {
        // Writes at offset fileSize_, so each block lands at the end of the file. Partial writes
        // loop and EINTR retries.
        ssize_t written = ::pwrite(fd_, rest.data(), rest.size(), fileSize_);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) Fail("cannot write the message's temporary file");
        fileSize_ += written;
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    // Keeps the capacity so the buffer is reused for the next block.
    memory_.clear();
}

void SpooledData::Append(std::string_view octets) {
    // A mapping covers only the file size at mapping time, so it is dropped before the data grows.
    Unmap();
    if (spoolDir_.empty()) {
        memory_.append(octets);
        return;
    }
    if (std::size_t needed = memory_.size() + octets.size(); needed <= kMemoryBytes) {
        // Grown as a string grows, but never past the buffer.
        if (needed > memory_.capacity()) Regrow(std::min(kMemoryBytes, std::max(needed, 2 * memory_.capacity())));
        memory_.append(octets);
        return;
    }
    if (fd_ < 0) fd_ = OpenUnnamed(spoolDir_);
    if (memory_.capacity() < kMemoryBytes) Regrow(kMemoryBytes);
    // Fill the buffer, write it out whole, and so on: one write per kMemoryBytes.
    while (!octets.empty()) {
        // With memory 60000 and 10000 incoming, room is 5536: the buffer fills to 65536 and is
        // written out, and 4464 octets stay in memory.
        std::size_t room = kMemoryBytes - memory_.size();
        memory_.append(octets.substr(0, room));
        octets.remove_prefix(std::min(room, octets.size()));
        if (memory_.size() == kMemoryBytes) WriteOut();
    }
}

std::string_view SpooledData::View() {
    if (fd_ < 0) return memory_;
    if (!memory_.empty()) WriteOut();
    // mmap refuses length 0; an empty file returns {nullptr, 0}.
    if (!map_ && fileSize_ > 0) {
        void* map = ::mmap(nullptr, static_cast<std::size_t>(fileSize_), PROT_READ, MAP_PRIVATE, fd_, 0);
        if (map == MAP_FAILED) Fail("cannot read the message's temporary file");
        map_ = map;
        mapSize_ = static_cast<std::size_t>(fileSize_);
    }
    return {static_cast<const char*>(map_), mapSize_};
}

}  // namespace orvex::service
