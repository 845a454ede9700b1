/*
 * Switches a store to synchronous=NORMAL. Deletes queued messages through the WalFlusher of their
 * database file, whose Flush runs inside DeleteMsg before the file is removed.
 */
#include "smtp/outbound/queue_durability.h"

#include "store/mail_server.h"
#include "store/wal_flush.h"

namespace orvex {

void UseUnflushedCommits(TvkMailServer& store) { store.Db().ExecScript("PRAGMA synchronous=NORMAL"); }

void DeleteQueuedMsg(TvkMailServer& store, std::string_view msgId) {
    std::shared_ptr<WalFlusher> flusher = WalFlusher::ForDatabase(store.LocalFile());
    store.DeleteMsg(msgId, /*local=*/false, [&flusher] { flusher->Flush(); });
}

}  // namespace orvex
