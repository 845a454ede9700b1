/*
 * Holds an exclusive flock on a lock file named after the caption's UIDL file, for as long as the
 * object lives. The constructor opens or creates the file and takes the lock without waiting. The
 * destructor closes the descriptor, and closing it releases the lock.
 */
#include "store/collect/inet_box_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "store/collect/pop_mail_worker.h"
#include "store/sqlite_db.h"

namespace orvex {

std::string InetBoxLock::FileName(std::string_view caption) { return UidlFileName(caption) + "%lock"; }

InetBoxLock::InetBoxLock(const std::filesystem::path& msgDir, std::string_view caption) {
    std::filesystem::path file = msgDir / FileName(caption);
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    if (fd_ < 0) throw StoreError("Cannot open the lock file " + file.string() + ": " + std::strerror(errno));
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK, which is reported as InetBoxBusy.
    // An interrupted call is retried. Any failure closes the file and resets fd_ to -1 before
    // throwing.
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        int error = errno;
        ::close(fd_);
        fd_ = -1;
        if (error == EWOULDBLOCK)
            throw InetBoxBusy("The external mailbox \"" + std::string(caption) +
                              "\" is being collected by another program; skipped.");
        throw StoreError("Cannot lock " + file.string() + ": " + std::strerror(error));
    }
}

InetBoxLock::~InetBoxLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

}  // namespace orvex
