// The lock of one internet mailbox while it is collected. The SMTP service's workers and
// the console take it alike, so that no two collections of one ISP mailbox ever run at
// once (they would fetch the same mail twice, or delete at the ISP what the other has
// not stored yet). It is an advisory lock on a file beside the mailbox's UIDL file, so
// it is released when its holder ends, however it ends.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvex {

// Another collection holds the internet mailbox; what() says so.
class InetBoxBusy : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class InetBoxLock {
public:
    // Takes the lock of the caption's mailbox in the message directory without waiting.
    // Throws InetBoxBusy when another collection holds it, StoreError when the lock file
    // cannot be opened.
    InetBoxLock(const std::filesystem::path& msgDir, std::string_view caption);
    ~InetBoxLock();
    InetBoxLock(const InetBoxLock&) = delete;
    InetBoxLock& operator=(const InetBoxLock&) = delete;

    // The lock file's name: the UIDL file's name and "%lock", which no caption's UIDL
    // file name can be ("%" is always followed by two hex digits there).
    static std::string FileName(std::string_view caption);

private:
    int fd_ = -1;
};

}  // namespace orvex
