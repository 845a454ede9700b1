#include "tests/fuzz/fuzz_install.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace orvex::fuzz {

orvex::test::TempInstall& Install() {
    // Removed when the process ends (a crash leaves it behind for a look).
    static orvex::test::TempInstall install = [] {
        if (!std::getenv("TMPDIR") && ::access("/dev/shm", W_OK) == 0) ::setenv("TMPDIR", "/dev/shm", 0);
        return orvex::test::TempInstall();
    }();
    return install;
}

void RemoveAllMessages(TvkMailServer& store) {
    store.Db().ExecScript("DELETE FROM aLocalMsg; DELETE FROM aOutMsg;");
    for (const auto& entry : std::filesystem::directory_iterator(store.MsgDir()))
        std::filesystem::remove_all(entry.path());
}

}  // namespace orvex::fuzz
