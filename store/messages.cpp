// The message store: identifiers, message files and their aLocalMsg / aOutMsg rows.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <unordered_set>

#include "store/dkim_signer.h"
#include "store/file_util.h"
#include "store/local_time.h"
#include "store/mail_server.h"
#include "store/text_util.h"

namespace orvex {

namespace {

namespace fs = std::filesystem;

// How many identifiers a new message may try before giving up; a clash needs two
// writers in the same second whose counters meet, so two tries are already rare.
constexpr int kMaxIdTries = 1000;

// A message file is written under a hidden temporary name first, then linked to its
// identifier; only a crash leaves such a file behind.
constexpr std::string_view kTempPrefix = kTempMsgPrefix;
// Where the start-up sweep puts message files that have no row.
constexpr const char* kQuarantineDir = "quarantine";

void WriteAll(int fd, std::string_view bytes, const fs::path& file) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            FailFile("cannot write message file", file, errno);
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

// A new hidden temporary file in dir holding bytes, written but not yet flushed.
struct TempFile {
    int fd;
    fs::path path;
};

TempFile WriteTempFile(const fs::path& dir, std::string_view bytes) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw StoreError("cannot create message directory " + dir.string() + ": " + ec.message());
    std::string pattern = (dir / (std::string(kTempPrefix) + "XXXXXX")).string();
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) FailFile("cannot create message file in", dir, errno);
    TempFile temp{fd, pattern};
    try {
        ::fchmod(fd, 0640);
        WriteAll(fd, bytes, temp.path);
    } catch (...) {
        ::close(fd);
        ::unlink(temp.path.c_str());
        throw;
    }
    return temp;
}

// Flushes and closes the file; on failure removes `name` (the file's name by then) and throws.
void FlushAndClose(int fd, const fs::path& name) {
    if (::fsync(fd) != 0) {
        int error = errno;
        ::close(fd);
        ::unlink(name.c_str());
        FailFile("cannot flush message file", name, error);
    }
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(name.c_str());
        FailFile("cannot write message file", name, error);
    }
}

std::string PlaceholderMessage() { return "Received: from 127.0.0.1 by Orvex2003; " + MailNow() + "\r\nabc\r\n."; }

// True when the table holds a row with this identifier.
bool RowExists(Database& db, bool local, std::string_view msgId) {
    auto& q = db.Prepare(local ? "SELECT 1 FROM aLocalMsg WHERE tMsgID = ?1 LIMIT 1"
                               : "SELECT 1 FROM aOutMsg WHERE tMsgID = ?1 LIMIT 1");
    q.Bind({msgId});
    bool found = q.Step();
    q.Reset();
    return found;
}

// The counter of identifiers, one for the whole process: a service stores many messages
// at once through components of its own, and counters kept per component meet within
// the same second until a new message runs out of tries.
std::atomic<unsigned>& ProcessMsgCounter() {
    static std::atomic<unsigned> counter{std::random_device()() % 1000};
    return counter;
}

}  // namespace

// The names NewMsgId gives: a 14-digit time stamp and a counter, a tag, ".orvex".
bool IsMsgIdName(std::string_view name) {
    constexpr std::string_view kSuffix = ".orvex";
    if (name.size() < 15 + kSuffix.size() || !name.ends_with(kSuffix)) return false;
    return std::all_of(name.begin(), name.begin() + 15, [](char c) { return c >= '0' && c <= '9'; });
}

std::string TvkMailServer::NewMsgId(std::string_view tag) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    counter_ = ++ProcessMsgCounter();
    return std::string(stamp) + std::to_string(counter_) + std::string(tag) + ".orvex";
}

fs::path TvkMailServer::MsgDir() {
    std::string dir(Trim(GetPara("MailDir")));
    if (dir.empty()) return root_ / "Data";
    return dir;
}

void TvkMailServer::SaveMsgFile(std::string_view msgId, std::string_view text) {
    if (!IsPlainFileName(msgId)) throw StoreError("bad message identifier '" + std::string(msgId) + "'");
    fs::path dir = MsgDir();
    fs::path target = dir / msgId;
    TempFile temp = WriteTempFile(dir, NormalizeCrLf(std::string(text)));
    FlushAndClose(temp.fd, temp.path);
    if (::rename(temp.path.c_str(), target.c_str()) != 0) {
        int error = errno;
        ::unlink(temp.path.c_str());
        FailFile("cannot write message file", target, error);
    }
    SyncDirectory(dir);
}

std::string TvkMailServer::CreateMsgFile(std::string_view text) { return CreateMsgFileIn(MsgDir(), text); }

std::string TvkMailServer::CreateMsgFileIn(const fs::path& dir, std::string_view text) {
    // Text in CR LF form already (as clients send it) is written as it is, without a copy.
    TempFile temp =
        IsCrLfText(text) ? WriteTempFile(dir, text) : WriteTempFile(dir, NormalizeCrLf(std::string(text)));
    // link() gives the temporary file its final name only when that name is free. The
    // name is given before the flushes, and both flushes (the directory's, then the
    // file's) are done before any row can name the file. The file's data is sent on
    // its way first, so that it is written while the directory is flushed.
    for (int attempt = 0; attempt < kMaxIdTries; ++attempt) {
        std::string id = NewMsgId();
        fs::path target = dir / id;
        if (::link(temp.path.c_str(), target.c_str()) == 0) {
            ::unlink(temp.path.c_str());
            ::sync_file_range(temp.fd, 0, 0, SYNC_FILE_RANGE_WRITE);  // a hint: fsync reports errors
            try {
                SyncDirectoryShared(dir);
            } catch (...) {
                ::close(temp.fd);
                ::unlink(target.c_str());
                throw;
            }
            FlushAndClose(temp.fd, target);
            return id;
        }
        if (errno != EEXIST) {
            int error = errno;
            ::close(temp.fd);
            ::unlink(temp.path.c_str());
            FailFile("cannot write message file", target, error);
        }
    }
    ::close(temp.fd);
    ::unlink(temp.path.c_str());
    throw StoreError("no free message identifier in " + dir.string());
}

std::ifstream TvkMailServer::OpenMsgFile(std::string_view msgId) { return OpenMsgFileIn(MsgDir(), msgId); }

std::ifstream TvkMailServer::OpenMsgFileIn(const fs::path& dir, std::string_view msgId) {
    std::ifstream in;
    if (IsPlainFileName(msgId))
        in.open(dir / msgId, std::ios::binary);
    else
        in.setstate(std::ios::failbit);
    return in;
}

std::string TvkMailServer::LoadMsgFile(std::string_view msgId) {
    std::ifstream in = OpenMsgFile(msgId);
    if (!in) return PlaceholderMessage();
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) return PlaceholderMessage();
    return NormalizeCrLf(std::move(content).str());
}

std::string TvkMailServer::CreateCopyFileIn(const fs::path& dir, const MessageCopy& copy) {
    return copy.file.empty() ? CreateMsgFileIn(dir, *copy.text) : LinkMsgFileIn(dir, copy.file);
}

std::string TvkMailServer::LinkMsgFileIn(const fs::path& dir, const fs::path& file) {
    for (int attempt = 0; attempt < kMaxIdTries; ++attempt) {
        std::string id = NewMsgId();
        fs::path target = dir / id;
        if (::link(file.c_str(), target.c_str()) == 0) {
            try {
                SyncDirectoryShared(dir);
            } catch (...) {
                ::unlink(target.c_str());
                throw;
            }
            return id;
        }
        if (errno != EEXIST) FailFile("cannot link message file", target, errno);
    }
    throw StoreError("no free message identifier in " + dir.string());
}

std::vector<std::string> TvkMailServer::StoreCopies(const std::vector<MessageCopy>& unsignedCopies) {
    const std::vector<MessageCopy> copies = SignOutgoing(unsignedCopies);
    fs::path dir = MsgDir();
    std::vector<std::string> ids;
    auto removeFiles = [&] {
        std::error_code ignored;
        for (const auto& id : ids) fs::remove(dir / id, ignored);
    };
    // Files first: a row never names a file that is not durable yet.
    try {
        for (const auto& copy : copies) ids.push_back(CreateCopyFileIn(dir, copy));
    } catch (...) {
        removeFiles();
        throw;
    }
    Database& db = Db();
    try {
        db.ExecScript("BEGIN IMMEDIATE");
        try {
            for (std::size_t i = 0; i < copies.size(); ++i) {
                const MessageCopy& copy = copies[i];
                std::string rcpt = copy.local ? ToLower(copy.rcpt) : copy.rcpt;
                SqlValue host = Trim(copy.smtpHost).empty() ? SqlValue(nullptr) : SqlValue(copy.smtpHost);
                for (int attempt = 0;; ++attempt) {
                    auto& insert =
                        copy.local
                            ? db.Prepare("INSERT INTO aLocalMsg (tMsgID, tPriority, tSubject, tSender, tRcpt, tDate,"
                                         " tSize, tDelete, tState) VALUES (?1, 2, ?2, ?3, ?4, ?5, ?6, 0, ?7)")
                            : db.Prepare("INSERT INTO aOutMsg (tMsgID, tPriority, tSubject, tSender, tRcpt, tDate,"
                                         " tSize, tSendTime, tSending, tSmtp) VALUES (?1, 2, ?2, ?3, ?4, ?5, ?6, 0,"
                                         " ?8, ?7)");
                    insert.Bind({std::string_view(ids[i]), std::string_view(copy.subject),
                                 std::string_view(copy.sender), std::string_view(rcpt), std::string_view(copy.date),
                                 copy.size});
                    insert.Bind(7, copy.local ? SqlValue(std::int64_t{copy.state}) : host);
                    if (!copy.local) insert.Bind(8, SqlValue(copy.quarantined ? kQuarantinedRow : std::int64_t{0}));
                    try {
                        insert.Run();
                        break;
                    } catch (const StoreError&) {
                        // A row left by a message whose file was removed by hand holds this
                        // identifier: the copy takes a new one.
                        if (attempt + 1 >= kMaxIdTries || !RowExists(db, copy.local, ids[i])) throw;
                        std::error_code ignored;
                        fs::remove(dir / ids[i], ignored);
                        ids[i] = CreateCopyFileIn(dir, copy);
                    }
                }
            }
            db.ExecScript("COMMIT");
        } catch (...) {
            if (!sqlite3_get_autocommit(db.Handle())) db.ExecScript("ROLLBACK");
            throw;
        }
    } catch (...) {
        removeFiles();
        throw;
    }
    bool queued = false;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        queued = queued || (!copies[i].local && !copies[i].quarantined);
        if (OnMsgStored) OnMsgStored(copies[i].local ? ToLower(copies[i].rcpt) : copies[i].rcpt, ids[i]);
    }
    if (queued && OnOutMsg) OnOutMsg();
    return ids;
}

namespace {
TvkMailServer::MessageCopy CopyOf(std::string_view text, std::string_view subject, std::int64_t size,
                                  std::string_view date, std::string_view rcpt, std::string_view sender) {
    TvkMailServer::MessageCopy copy;
    copy.text = std::make_shared<const std::string>(text);
    copy.subject = subject;
    copy.size = size;
    copy.date = date;
    copy.rcpt = rcpt;
    copy.sender = sender;
    return copy;
}
}  // namespace

std::string TvkMailServer::StoreLocalMsg(std::string_view text, std::string_view subject, int state,
                                         std::int64_t size, std::string_view date, std::string_view rcpt,
                                         std::string_view sender) {
    MessageCopy copy = CopyOf(text, subject, size, date, rcpt, sender);
    copy.state = state;
    return StoreCopies({copy}).front();
}

std::string TvkMailServer::QueueOutMsg(std::string_view text, std::string_view subject, std::int64_t size,
                                       std::string_view date, std::string_view rcpt, std::string_view sender,
                                       std::string_view smtpHost, bool quarantined) {
    MessageCopy copy = CopyOf(text, subject, size, date, rcpt, sender);
    copy.local = false;
    copy.smtpHost = smtpHost;
    copy.quarantined = quarantined;
    return StoreCopies({copy}).front();
}

std::vector<TvkMailServer::MessageCopy> TvkMailServer::SignOutgoing(const std::vector<MessageCopy>& copies) {
    std::vector<MessageCopy> result = copies;
    // Copies of one message share its text: it is signed once for all of them.
    struct Signed {
        std::shared_ptr<const std::string> text;
        std::int64_t added = 0;  // the signature fields' size
    };
    std::map<const std::string*, Signed> signedTexts;
    for (auto& copy : result) {
        // A copy linked to a collected file is never one leaving for the outside.
        if (copy.local || !copy.file.empty()) continue;
        auto [at, added] = signedTexts.try_emplace(copy.text.get());
        if (added) {
            // Signed as it will be stored and sent: with CR LF line ends.
            std::string text = NormalizeCrLf(std::string(*copy.text));
            std::string signatures = DkimSignatures(text);
            at->second = signatures.empty()
                             ? Signed{copy.text, 0}
                             : Signed{std::make_shared<const std::string>(signatures + text),
                                      static_cast<std::int64_t>(signatures.size())};
        }
        copy.text = at->second.text;
        copy.size += at->second.added;
    }
    return result;
}

std::string TvkMailServer::DkimSignatures(std::string_view text) {
    try {
        if (!Dkim) Dkim = std::make_shared<const DkimSigner>(DkimSigner::Load(root_));
        std::string domain = FromDomain(text);
        if (domain.empty() || !Dkim->Signs(domain) || !IsLocalDomain(domain)) return {};
        return Dkim->Sign(text, domain, std::time(nullptr));
    } catch (const std::exception& e) {
        // The message goes out unsigned rather than not at all.
        WriteEvent("", "", kEventSystem, false, std::string("DKIM signing failed: ") + e.what());
        return {};
    }
}

namespace {
const char* DeleteRowSql(bool local) {
    return local ? "DELETE FROM aLocalMsg WHERE tMsgID = ?1" : "DELETE FROM aOutMsg WHERE tMsgID = ?1";
}
}  // namespace

// Row first: a reader lists rows and then opens their files, so removing the file
// first would let it meet a row whose file is gone and serve the placeholder.
void TvkMailServer::DeleteMsg(std::string_view msgId, bool local, const std::function<void()>& beforeFileRemoval) {
    if (!ExecuteStatement(DeleteRowSql(local), {msgId})) return;
    RemoveMsgFile(msgId, beforeFileRemoval);
}

void TvkMailServer::DeleteMsgOrThrow(std::string_view msgId, bool local) {
    Db().Prepare(DeleteRowSql(local)).Bind({msgId}).Run();
    RemoveMsgFile(msgId, {});
}

void TvkMailServer::RemoveMsgFile(std::string_view msgId, const std::function<void()>& beforeFileRemoval) {
    if (!IsPlainFileName(msgId)) return;
    if (beforeFileRemoval) beforeFileRemoval();
    std::error_code ignored;  // a missing or undeletable file is left silently
    fs::remove(MsgDir() / msgId, ignored);
}

TvkMailServer::SweepResult TvkMailServer::SweepMsgDir(fs::file_time_type before) {
    SweepResult result;
    fs::path dir = MsgDir();
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return result;
    std::unordered_set<std::string> rows;
    for (auto& id : AllMessageIds()) rows.insert(std::move(id));

    std::vector<std::string> orphans;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        std::string name = entry.path().filename().string();
        std::error_code fileError;
        if (!entry.is_regular_file(fileError) || entry.last_write_time(fileError) >= before || fileError) continue;
        if (name.starts_with(kTempPrefix)) {
            if (fs::remove(entry.path(), fileError)) ++result.tempRemoved;
        } else if (IsMsgIdName(name) && !rows.contains(name)) {
            orphans.push_back(std::move(name));
        }
    }
    if (orphans.empty()) return result;
    fs::path quarantine = dir / kQuarantineDir;
    fs::create_directories(quarantine, ec);
    if (ec) throw StoreError("cannot create " + quarantine.string() + ": " + ec.message());
    for (const auto& name : orphans) {
        if (::rename((dir / name).c_str(), (quarantine / name).c_str()) != 0) continue;
        // A writer of another program may have committed its row meanwhile: the file
        // was on disk before the row, so it goes back.
        if (RowExists(Db(), true, name) || RowExists(Db(), false, name))
            ::rename((quarantine / name).c_str(), (dir / name).c_str());
        else
            result.quarantined.push_back(name);
    }
    SyncDirectory(dir);
    result.quarantineDir = quarantine;
    return result;
}

TvkMailServer::QueueDeletion TvkMailServer::DeleteUnheldOutMsg(std::string_view msgId) {
    // One statement decides and deletes, so a worker taking the row meanwhile wins.
    if (Db().Prepare("DELETE FROM aOutMsg WHERE tMsgID = ?1 AND tSending <> 1").Bind({msgId}).Run() == 0)
        return FindQueued(msgId) ? QueueDeletion::kHeld : QueueDeletion::kMissing;
    if (IsPlainFileName(msgId)) {
        std::error_code ignored;  // a file already gone is what was wanted
        fs::remove(MsgDir() / msgId, ignored);
    }
    return QueueDeletion::kDeleted;
}

}  // namespace orvex
