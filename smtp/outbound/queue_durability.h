// How the delivery side commits to Mail.dat. Holding, releasing and counting rows and
// writing events are not flushed one by one (synchronous=NORMAL: a power failure may
// undo the last of them, which the next start and the next pass repair). Deleting a
// message is flushed before its file goes, so a row never outlives its file; workers
// deleting at the same moment share one flush of the log.
#pragma once

#include <string_view>

namespace orvex {

class TvkMailServer;

// Switches the store's connection to unflushed commits.
void UseUnflushedCommits(TvkMailServer& store);

// DeleteMsg of a queued message with its row deletion flushed (together with every
// earlier commit) before the file is removed.
void DeleteQueuedMsg(TvkMailServer& store, std::string_view msgId);

}  // namespace orvex
