/*
 * Collects one internet mailbox through TvkPopMail under the mailbox's lock. When messages stay at
 * the ISP, it keeps a per-mailbox UIDL file in the message directory. That file is read into
 * PriorUIDL before the run and grows by one flushed line per stored message through a wrapped
 * handler. It is rewritten from CurUIDL only after a run that reports no error.
 */
#include "store/collect/inet_box_collection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>

#include "store/collect/inet_box_lock.h"
#include "store/collect/pop_mail.h"
#include "store/file_util.h"
#include "store/mail_server.h"
#include "store/text_util.h"

namespace orvex {

std::string UidlFileName(std::string_view caption) {
    if (caption.empty()) return "%";
    // "." and ".." would name directories, so each of their dots is written as %2E.
    if (caption == "." || caption == "..") {
        std::string encoded;
        for (std::size_t i = 0; i < caption.size(); ++i) encoded += "%2E";
        return encoded;
    }
    std::string name;
    for (unsigned char c : caption) {
        // For example, "ISP/mail" becomes "ISP%2Fmail" and "50%" becomes "50%25". Encoding "%"
        // itself keeps two different captions from ever mapping to the same name.
        if (c == '/' || c == '%' || c < 0x20 || c == 0x7f) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            name += hex;
        } else {
            name += static_cast<char>(c);
        }
    }
    return name;
}

std::vector<std::string> ReadUidlFile(const std::filesystem::path& file) {
    std::vector<std::string> uidls;
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        // Lines written with CRLF come back without the carriage return, and a file that cannot be
        // opened gives an empty list.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        uidls.push_back(std::move(line));
    }
    return uidls;
}

void AppendUidl(const std::filesystem::path& file, std::string_view uidl) {
    int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0) FailFile("cannot open UIDL file", file, errno);
    struct stat st {};
    std::string line;
    // A last line without its line end gets one first.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        char last = '\n';
        if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') line = "\r\n";
    }
    line += std::string(uidl) + "\r\n";
    std::string_view rest = line;
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int error = errno;
            ::close(fd);
            FailFile("cannot write UIDL file", file, error);
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // On a write or flush failure, the descriptor is closed before the error is reported.
    if (::fsync(fd) != 0) {
        int error = errno;
        ::close(fd);
        FailFile("cannot flush UIDL file", file, error);
    }
    ::close(fd);
    // When the file was empty (normally just created), its directory is flushed as well, so the
    // new name survives a crash.
    if (st.st_size == 0) SyncDirectory(file.parent_path());
}

void CollectInetBox(TvkMailServer& store, TvkPopMail& pop, const InetBoxJob& job) {
    InetBoxLock lock(store.MsgDir(), job.caption);
    HostPort server = SplitHostPort(job.popServer, kInetBoxPop3Port);
    pop.ReserveMailOnServer = job.keep;
    pop.PriorUIDL.clear();
    pop.CurUIDL.clear();
    std::string fileName = UidlFileName(job.caption);
    const std::filesystem::path uidlFile = store.MsgDir() / fileName;
    if (job.keep) pop.PriorUIDL = ReadUidlFile(uidlFile);
    // Each stored message's UIDL is on disk before the next message is fetched; a UIDL
    // that cannot be recorded ends the run, so that no message is stored twice.
    struct RestoreHandler {
        // Restores pop's original handler on every exit from this call, including a throw. This
        // keeps the wrapper, which refers to locals here, from outliving them.
        TvkPopMail& pop;
        TvkPopMail::PopMailHandler storeMessage = pop.OnPopMail;
        ~RestoreHandler() { pop.OnPopMail = std::move(storeMessage); }
    } restore{pop};
    if (job.keep)
        pop.OnPopMail = [&restore, &uidlFile](const FetchedMessage& message, const std::string& localBox) {
            if (restore.storeMessage) restore.storeMessage(message, localBox);
            AppendUidl(uidlFile, message.uidl);
        };
    pop.ReceiveMail(server.host, job.user, server.port, job.localBox, job.password);
    // Only a run without an error replaces the file with CurUIDL. After an error, the lines
    // already appended stay in place, so those messages are not fetched again.
    if (job.keep && pop.RunError().empty()) store.SaveMsgFile(fileName, JoinCrLf(pop.CurUIDL));
}

}  // namespace orvex
