// The process's folder snapshots: one current FolderSnapshot per folder in use, shared by
// every session that has the folder selected, and one connection that watches the
// database for commits of anyone (SMTP, POP3, the console, orvexctl, other sessions).
//
// A snapshot is taken as current without a look at its folder while no commit happened
// since it was read (the watcher's data version is the one it was read at). After one,
// the mailbox's rows are looked at in brief (MailboxRows): only when they came or went
// does ImapStore::Sync compare them whole; then the snapshot is brought up to the folder
// from its mod-sequence.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "store/imap_store.h"
#include "store/mail_server.h"

namespace orvex::imap {

class FolderSnapshots {
public:
    explicit FolderSnapshots(const std::filesystem::path& root);

    // The caller's store, asked for only when the snapshot has to be brought up to it.
    using StoreSource = std::function<TvkMailServer&()>;

    // The folder's snapshot as the store holds it now (new rows of INBOX given their UIDs
    // first); null when the folder is gone.
    std::shared_ptr<const FolderSnapshot> Current(const StoreSource& store, std::string_view mailbox,
                                                  const ImapFolder& folder);
    // Moves whenever anyone commits a change to the database.
    std::int64_t DataVersion();

private:
    struct Entry {
        std::mutex mutex;  // one refresh of the folder at a time
        std::shared_ptr<const FolderSnapshot> snapshot;
        std::int64_t version = -1;          // the data version the snapshot was taken as current at
        std::optional<MailboxRows> rows;    // the mailbox's rows when the folder was last synced
    };
    std::shared_ptr<Entry> EntryOf(std::int64_t folderId);

    std::mutex watchMutex_;
    TvkMailServer watcher_;
    std::mutex entriesMutex_;
    std::unordered_map<std::int64_t, std::shared_ptr<Entry>> entries_;
};

}  // namespace orvex::imap
