#include "imap/folder_snapshots.h"

namespace orvex::imap {

namespace {

// Beyond this many folders, those no session holds are let go.
constexpr std::size_t kKeptFolders = 256;

}  // namespace

FolderSnapshots::FolderSnapshots(const std::filesystem::path& root) : watcher_(root) {}

std::int64_t FolderSnapshots::DataVersion() {
    std::lock_guard lock(watchMutex_);
    try {
        return watcher_.DataVersion();
    } catch (const std::exception&) {
        watcher_.CloseDatabase();
        throw;
    }
}

std::shared_ptr<FolderSnapshots::Entry> FolderSnapshots::EntryOf(std::int64_t folderId) {
    std::lock_guard lock(entriesMutex_);
    auto& entry = entries_[folderId];
    if (!entry) {
        if (entries_.size() > kKeptFolders)
            std::erase_if(entries_, [&](const auto& item) {
                const auto& [id, e] = item;
                return id != folderId && e.use_count() == 1 && (!e->snapshot || e->snapshot.use_count() == 1);
            });
        entry = std::make_shared<Entry>();
    }
    return entry;
}

std::shared_ptr<const FolderSnapshot> FolderSnapshots::Current(const StoreSource& source, std::string_view mailbox,
                                                               const ImapFolder& folder) {
    // Read first: a commit after this point moves the version past it and is looked at
    // by the next call.
    std::int64_t version = DataVersion();
    auto entry = EntryOf(folder.id);
    std::lock_guard lock(entry->mutex);
    if (entry->snapshot && entry->version == version) return entry->snapshot;
    ImapStore store(source());
    MailboxRows rows = store.RowsOf(mailbox);
    if (entry->rows != rows) {
        // New mail alone (the common change) is looked for above the newest row known;
        // anything else is compared whole.
        auto addedAfter = entry->rows ? store.AddedOnlyAfter(mailbox, *entry->rows, rows) : std::nullopt;
        store.Sync(mailbox, folder, addedAfter);
        entry->rows = std::move(rows);
    }
    entry->snapshot = store.Snapshot(folder.id, entry->snapshot);
    entry->version = version;
    return entry->snapshot;
}

}  // namespace orvex::imap
