// The install directory the session fuzz targets share: one for the whole process, since
// a fresh Mail.dat costs far more than a run.
#pragma once

#include "store/mail_server.h"
#include "tests/support/temp_install.h"

namespace orvex::fuzz {

// The process's install directory, made at the first call. It lives under /dev/shm
// when TMPDIR is not set and that exists, so that the message files' fsyncs cost nothing.
orvex::test::TempInstall& Install();

// Deletes every stored and queued message with its file.
void RemoveAllMessages(TvkMailServer& store);

}  // namespace orvex::fuzz
