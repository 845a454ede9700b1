/*
 * Checks the order in which AutomationRoot picks the install root. A non-blank ORVEX_ROOT wins
 * first. Next comes the Root setting in the given configuration file, matched in either letter
 * case and trimmed, with comment lines passed over. Otherwise it throws a runtime_error carrying
 * kRootMissingMessage. One table of cases shares a single RootEnv, so the caller's ORVEX_ROOT
 * comes back when the test ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "automation/automation_root.h"
#include "tests/support/temp_install.h"

namespace orvex::automation {
namespace {

// Sets or clears ORVEX_ROOT for one test and restores it afterwards.
class RootEnv {
public:
    RootEnv() {
        if (const char* v = std::getenv("ORVEX_ROOT")) saved_ = v;
    }
    // A saved value is written back. When the variable was unset at the start, it is removed
    // again.
    ~RootEnv() { saved_ ? setenv("ORVEX_ROOT", saved_->c_str(), 1) : unsetenv("ORVEX_ROOT"); }
    void Set(const char* value) { value ? setenv("ORVEX_ROOT", value, 1) : unsetenv("ORVEX_ROOT"); }

private:
    // Stays empty when ORVEX_ROOT was unset at construction.
    std::optional<std::string> saved_;
};

TEST(AutomationRoot, EnvironmentThenConfigurationThenTheMessage) {
    orvex::test::TempInstall scratch;
    const auto config = scratch.Root() / "orvex.conf";
    struct Case {
        const char* what;
        const char* env;               // nullptr: unset
        std::optional<std::string> file;  // nullopt: no configuration file
        std::optional<std::string> root;  // nullopt: the message
    };
    const Case cases[] = {
        {"environment wins", "/srv/env", "Root=/srv/conf\n", "/srv/env"},
        {"configuration value trimmed", nullptr, "# install\nroot =  /srv/conf \n", "/srv/conf"},
        {"blank environment ignored", "  ", "Root=/srv/conf\n", "/srv/conf"},
        {"empty Root value", nullptr, "Root=\n", std::nullopt},
        {"no Root line", nullptr, "Other=/x\n", std::nullopt},
        {"no configuration file", nullptr, std::nullopt, std::nullopt},
    };
    RootEnv env;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        env.Set(c.env);
        // Removing the file first stops one case's file from leaking into the next. remove does
        // nothing when the file is absent.
        std::filesystem::remove(config);
        if (c.file) std::ofstream(config) << *c.file;
        if (c.root) {
            EXPECT_EQ(AutomationRoot(config), std::filesystem::path(*c.root));
        } else {
            try {
                AutomationRoot(config);
                // Reached only when AutomationRoot returns instead of throwing.
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), kRootMissingMessage);
            }
        }
    }
}

}  // namespace
}  // namespace orvex::automation
