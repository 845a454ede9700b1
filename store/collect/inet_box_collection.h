// One collection of one internet mailbox, as the SMTP service's worker and the console
// both run it: under the mailbox's lock, and in keep mode with the mailbox's own UIDL
// file, so that no mailbox is ever checked against the ids another ISP gave its mail.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace orvex {

class TvkMailServer;
class TvkPopMail;

// The port of an internet mailbox whose POP3 server names none ("host:port" names one).
inline constexpr std::uint16_t kInetBoxPop3Port = 110;

// The name of an internet mailbox's UIDL file in the message directory: the caption
// itself when it is a plain file name; otherwise the caption with "%", "/" and control
// characters written as %XX (and "." or ".." as "%2E", "%2E%2E", the empty caption as
// "%"), so that no caption reaches outside the message directory.
std::string UidlFileName(std::string_view caption);

// The UIDLs listed in the file, one a line; none when it cannot be read.
std::vector<std::string> ReadUidlFile(const std::filesystem::path& file);

struct InetBoxJob {
    std::string caption;
    std::string popServer;  // host, or host:port
    std::string user;
    std::string password;  // deciphered
    std::string localBox;
    bool keep = false;  // keep the messages at the ISP
};

// Adds one UIDL as the file's last line and flushes it to disk before returning.
// Throws StoreError.
void AppendUidl(const std::filesystem::path& file, std::string_view uidl);

// Runs pop.ReceiveMail for the mailbox while holding its lock (InetBoxLock; InetBoxBusy
// is thrown when another collection holds it). In keep mode both UIDL lists start
// empty, PriorUIDL is read from the mailbox's UIDL file, each message's UIDL is added
// to the file as soon as pop's handler has stored it, and after a completed run the
// file is replaced by CurUIDL (atomically, like a message file). A failed run keeps
// the UIDLs of the messages it stored: none of them is fetched again.
void CollectInetBox(TvkMailServer& store, TvkPopMail& pop, const InetBoxJob& job);

}  // namespace orvex
