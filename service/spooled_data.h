// The octets of one message as they arrive: the first kMemoryBytes in memory, the rest
// in a temporary file without a name (gone with the process, so a crash leaves nothing
// behind) in the spool directory. A session holds at most kMemoryBytes of a message in
// memory however large the message and however slowly it comes; at storage the whole
// data is read through a read-only mapping of the file, which the kernel pages from
// its cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvex::service {

class SpooledData {
public:
    static constexpr std::size_t kMemoryBytes = 64 * 1024;

    // spoolDir empty: everything stays in memory (for dialogues without a service).
    explicit SpooledData(std::filesystem::path spoolDir = {});
    ~SpooledData();
    SpooledData(SpooledData&& other) noexcept;
    SpooledData& operator=(SpooledData&& other) noexcept;
    SpooledData(const SpooledData&) = delete;
    SpooledData& operator=(const SpooledData&) = delete;

    // Throws std::system_error when the temporary file cannot be made or written.
    void Append(std::string_view octets);
    // Drops every octet; memory and file are given back.
    void Clear();
    std::int64_t Size() const { return fileSize_ + static_cast<std::int64_t>(memory_.size()); }
    bool empty() const { return Size() == 0; }
    // The octets of memory the data holds now.
    std::size_t MemoryHeld() const { return memory_.capacity(); }
    // All the octets, valid until the next Append, Clear or the end of this object.
    // Throws std::system_error when the file cannot be mapped.
    std::string_view View();

private:
    void WriteOut();  // memory_ to the end of the file
    void Regrow(std::size_t capacity);  // memory_ with exactly that capacity
    void Unmap();

    std::filesystem::path spoolDir_;
    std::string memory_;  // the data without a file; with one, what is not written yet
    int fd_ = -1;
    std::int64_t fileSize_ = 0;
    void* map_ = nullptr;
    std::size_t mapSize_ = 0;
};

}  // namespace orvex::service
