// The web service's port, kept on the "Port" line of its configuration file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "automation/tvq_mail_server.h"
#include "store/text_util.h"

namespace orvex::automation {

namespace {

// One line of the file: its text and the line end that followed it ("" for the last one).
struct Line {
    std::string text;
    // The ending as found ("\n", "\r\n" or a lone "\r"), so SetWebPort can write every untouched
    // line back byte for byte.
    std::string end;
};

// Splits on any of the three endings and keeps each one; for example, "a\r\nb" gives {"a", "\r\n"}
// and {"b", ""}.
std::vector<Line> ReadLines(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string() + ": " + std::strerror(errno));
    std::ostringstream content;
    content << in.rdbuf();
    // bad() after the copy catches a read error partway through the file, which the open check
    // cannot see.
    if (in.bad()) throw std::runtime_error("cannot read " + file.string());
    const std::string data = content.str();
    std::vector<Line> lines;
    size_t start = 0;
    for (size_t i = 0; i < data.size(); ++i) {
        if (data[i] != '\r' && data[i] != '\n') continue;
        // A \r directly followed by \n is one two-byte ending; the bounds check keeps a final \r
        // from reading past the data.
        size_t endLength = data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n' ? 2 : 1;
        lines.push_back({data.substr(start, i - start), data.substr(i, endLength)});
        i += endLength - 1;
        start = i + 1;
    }
    // Text after the last ending becomes a line with an empty end; a file that ends in a line end
    // adds no empty line.
    if (start < data.size()) lines.push_back({data.substr(start), ""});
    return lines;
}

// Writes through a temporary file in the same directory and renames it over the
// original, so a failed write never leaves a truncated configuration behind.
void ReplaceFile(const std::filesystem::path& file, const std::string& content) {
    // A symlink is resolved so the rename replaces the file it points to rather than the link
    // itself.
    std::filesystem::path target = std::filesystem::is_symlink(file) ? std::filesystem::canonical(file) : file;
    struct stat original {};
    // The old permission bits are copied onto the temporary file; when stat fails, it keeps the
    // mode mkstemp gave it.
    bool haveMode = ::stat(target.c_str(), &original) == 0;
    std::string temp = target.string() + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) throw std::runtime_error("cannot write " + target.string() + ": " + std::strerror(errno));
    auto fail = [&](const char* what) {
        std::string message = std::string("cannot write ") + target.string() + " (" + what + "): " + std::strerror(errno);
        ::close(fd);
        ::unlink(temp.c_str());
        throw std::runtime_error(message);
    };
    if (haveMode && ::fchmod(fd, original.st_mode & 07777) != 0) fail("mode");
    for (size_t done = 0; done < content.size();) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        // An interrupted write is retried, and a short write carries on from where it stopped.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("write");
        done += static_cast<size_t>(n);
    }
    // Synced before the rename so the new content is on disk before it replaces the old file.
    if (::fsync(fd) != 0) fail("sync");
    if (::close(fd) != 0) {
        ::unlink(temp.c_str());
        throw std::runtime_error("cannot write " + target.string() + ": " + std::strerror(errno));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        std::string message = "cannot replace " + target.string() + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        throw std::runtime_error(message);
    }
}

// Case-sensitive and anchored at the first character, so an indented or commented Port line does
// not match, while a longer word such as Ports does.
bool IsPortLine(std::string_view text) { return text.starts_with("Port"); }

}  // namespace

std::string_view NthWord(std::string_view line, int n) {
    for (int i = 1; i < n; ++i) {
        size_t blank = line.find(' ');
        if (blank == std::string_view::npos) return {};
        line.remove_prefix(blank + 1);
    }
    // For example, NthWord("Port 8080", 2) is "8080" and NthWord("Port  80", 2) is "".
    return line.substr(0, line.find(' '));
}

std::int32_t TvqMailServer::GetWebPort() const {
    const auto file = WebConfigFile();
    for (const auto& line : ReadLines(file)) {
        if (!IsPortLine(line.text)) continue;
        auto port = StrictToInt(NthWord(line.text, 2));
        if (!port || *port < std::numeric_limits<std::int32_t>::min() ||
            *port > std::numeric_limits<std::int32_t>::max())
            throw std::runtime_error("the line \"" + line.text + "\" of " + file.string() +
                                     " does not name a port");
        return static_cast<std::int32_t>(*port);
    }
    return 0;
}

void TvqMailServer::SetWebPort(std::int32_t port) const {
    if (port < 1 || port > 65535)
        throw std::invalid_argument("the web port must be from 1 to 65535, not " + std::to_string(port));
    const auto file = WebConfigFile();
    auto lines = ReadLines(file);
    for (auto& line : lines) {
        if (!IsPortLine(line.text)) continue;
        // Only the first Port line changes; its ending is kept, and any words after the old port
        // are dropped.
        line.text = "Port " + std::to_string(port);
        break;
    }
    std::string content;
    for (const auto& line : lines) content += line.text + line.end;
    ReplaceFile(file, content);
}

}  // namespace orvex::automation
