#include "smtp/outbound/queue_durability.h"

#include "store/mail_server.h"

namespace orvex {

void UseUnflushedCommits(TvkMailServer& store) { store.Db().ExecScript("PRAGMA synchronous=NORMAL"); }

void DeleteQueuedMsg(TvkMailServer& store, std::string_view msgId) {
    store.Db().ExecScript("PRAGMA synchronous=FULL");
    store.DeleteMsg(msgId, /*local=*/false);
    store.Db().ExecScript("PRAGMA synchronous=NORMAL");
}

}  // namespace orvex
