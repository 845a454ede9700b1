#include "store/queue_requests.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "store/file_util.h"
#include "store/text_util.h"

namespace orvex {

namespace {

constexpr const char* kFlushLine = "*";

void AppendLine(const std::filesystem::path& root, std::string line) {
    std::filesystem::path file = root / kQueueRequestFile;
    line += '\n';
    // One write with O_APPEND: lines of concurrent writers never interleave. Readable by
    // all: the service may run as another user than the administrator who asks.
    // Root may ask too, in a directory the service's account writes: never through a link.
    int fd = OpenForAppendNoFollow(file, 0644);
    ssize_t n = ::write(fd, line.data(), line.size());
    int error = errno;
    ::close(fd);
    if (n != static_cast<ssize_t>(line.size()))
        throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(error));
}

}  // namespace

bool QueueRequests::Wants(std::string_view msgId) const {
    return all || std::any_of(ids.begin(), ids.end(), [msgId](const std::string& id) { return EqualsNoCase(id, msgId); });
}

void RequestQueueFlush(const std::filesystem::path& root) { AppendLine(root, kFlushLine); }

void RequestQueueRetry(const std::filesystem::path& root, std::string_view msgId) {
    std::string id(Trim(msgId));
    if (id.empty() || id == kFlushLine || id.find_first_of("\r\n") != std::string::npos)
        throw std::runtime_error("not a message identifier: " + id);
    AppendLine(root, id);
}

bool QueueRequestWaiting(const std::filesystem::path& root) {
    return ::access((root / kQueueRequestFile).c_str(), F_OK) == 0;
}

std::optional<QueueRequests> TakeQueueRequests(const std::filesystem::path& root) {
    std::filesystem::path file = root / kQueueRequestFile;
    std::filesystem::path taken = root / (std::string(kQueueRequestFile) + ".taken");
    if (::rename(file.c_str(), taken.c_str()) != 0) return std::nullopt;
    QueueRequests requests;
    std::ifstream in(taken);
    std::string line;
    while (std::getline(in, line)) {
        std::string_view word = Trim(line);
        if (word == kFlushLine) requests.all = true;
        else if (!word.empty()) requests.ids.emplace_back(word);
    }
    in.close();
    std::remove(taken.c_str());
    return requests;
}

}  // namespace orvex
