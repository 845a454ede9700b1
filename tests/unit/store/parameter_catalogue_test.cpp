/*
 * Checks the parameter catalogue, where FindParameter looks up a definition by name and
 * ParameterValueProblem returns an empty optional for an acceptable value or a problem otherwise.
 * One test runs a table of name and value pairs against the expected verdict. The other opens a
 * fresh store and requires every parameter row it seeds to have a definition and to pass that
 * definition's check. Together they tie the seeded defaults to the catalogue, so a change to
 * either must keep both tests passing.
 */
#include <gtest/gtest.h>

#include "store/cipher.h"
#include "store/mail_server.h"
#include "store/parameter_catalogue.h"
#include "tests/support/temp_install.h"

namespace orvex {
namespace {

// Each row pairs a value with whether it should pass. Ports are trimmed before parsing, so " 25 "
// passes. SmtpPort must lie in 1..65535, while SubmissionPort also takes 0 or empty. Flags take
// exactly upper-case Y or N. Lookup ignores the case of the name, since "auth" must be found.
TEST(ParameterCatalogue, ValuesOfEachKind) {
    test::TempInstall install;
    const std::string dir = install.Root().string();
    // MTAPass must hold text encrypted with kSettingsKey, so the encrypted form passes and the
    // same word in plain text fails.
    const std::string cipher = EncryptText("secret", kSettingsKey);
    struct Case {
        const char* name;
        std::string value;
        bool good;
    } cases[] = {
        {"SmtpPort", "2525", true},        {"SmtpPort", " 25 ", true},       {"SmtpPort", "abc", false},
        {"SmtpPort", "0", false},          {"SmtpPort", "65536", false},     {"Pop3Port", "", false},
        {"SubmissionPort", "0", true},     {"SubmissionPort", "", true},     {"SubmissionPort", "587", true},
        {"SubmissionPort", "65536", false},
        {"Auth", "Y", true},               {"auth", "N", true},              {"Auth", "maybe", false},
        {"Auth", "y", false},              {"SmtpMailLimit", "1", true},     {"SmtpMailLimit", "-5", false},
        {"SmtpMailLimit", "10MB", false},  {"SmtpMailLimit", "", false},     {"Expired", "", true},
        {"Expired", "0", false},           {"FirstTry", "0", true},          {"FirstTry", "soon", false},
        {"ReceiveInterval", "99999", false}, {"MailDir", dir, true},         {"MailDir", "", true},
        {"MailDir", dir + "/none", false}, {"MTAPass", cipher, true},        {"MTAPass", "", true},
        {"MTAPass", "secret", false},      {"MailManage", "anything at all", true},
    };
    for (const auto& c : cases) {
        const ParameterDefinition* parameter = FindParameter(c.name);
        ASSERT_NE(parameter, nullptr) << c.name;
        // has_value() means a problem was found, so its negation is the acceptance compared with
        // the case's expectation.
        EXPECT_EQ(!ParameterValueProblem(*parameter, c.value).has_value(), c.good) << c.name << "=" << c.value;
    }
    // An unknown name yields null rather than some fallback definition.
    EXPECT_EQ(FindParameter("NoSuchThing"), nullptr);
}

TEST(ParameterCatalogue, CoversEveryRowOfANewDatabaseWithAGoodValue) {
    test::TempInstall install;
    TvkMailServer store(install.Root());
    // AllParameters reads the rows the constructor seeded, so a new default without a catalogue
    // entry stops the test at the ASSERT below.
    for (const auto& [name, value] : store.AllParameters()) {
        const ParameterDefinition* parameter = FindParameter(name);
        ASSERT_NE(parameter, nullptr) << name;
        EXPECT_FALSE(ParameterValueProblem(*parameter, value)) << name << "=" << value;
    }
}

}  // namespace
}  // namespace orvex
