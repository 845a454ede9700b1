/*
 * Checks that ServiceDialBackend returns the pppd backend by default, and a scripted backend once
 * System.snm's [Dial] section names a Script file. The script text shows the format: comment
 * lines, entry lines with an address, fail lines with an error code and text, and an internet
 * flag.
 */
#include "store/dial/dial_backend_choice.h"

#include <gtest/gtest.h>

#include <fstream>

#include "store/dial/dial_pppd.h"
#include "store/dial/dial_scripted.h"
#include "tests/support/temp_install.h"

namespace orvex {
namespace {

TEST(DialBackendChoice, BackendIsPppdUnlessSystemSnmNamesADialScript) {
    test::TempInstall install;
    EXPECT_NE(std::dynamic_pointer_cast<PppdDialBackend>(ServiceDialBackend(install.Root())), nullptr);
    auto script = install.Root() / "dial.script";
    // Entry and fail lines both add entries, in file order. A fail line's code maps to its text
    // through ErrorText.
    std::ofstream(script) << "# a test line\nentry Office 10.9.8.7\nfail Busy 676 The line is busy.\ninternet no\n";
    std::ofstream(install.Root() / "System.snm") << "[Dial]\nScript=" << script.string() << "\n";
    auto backend = std::dynamic_pointer_cast<ScriptedDialBackend>(ServiceDialBackend(install.Root()));
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(backend->Entries(), (std::vector<std::string>{"Office", "Busy"}));
    EXPECT_EQ(backend->ErrorText(676), "The line is busy.");
}


}  // namespace
}  // namespace orvex
