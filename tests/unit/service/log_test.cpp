// Under systemd the log goes to standard error only, with the journal's priority prefix;
// elsewhere each line names the program and its level.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "service/log.h"
#include "service/mail_log.h"

namespace orvex::service {
namespace {

std::string StreamOfStderr() {
    struct stat st {};
    EXPECT_EQ(fstat(2, &st), 0);
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

TEST(ServiceLog, JournalStreamGetsPriorityPrefixedLines) {
    testing::internal::CaptureStderr();
    setenv("JOURNAL_STREAM", StreamOfStderr().c_str(), 1);
    LogInit("orvex-test");
    LogWarning("to the journal");
    MailLogLoginFailed("192.0.2.7", "ann\r\nforged: line");
    std::string journal = testing::internal::GetCapturedStderr();
    EXPECT_EQ(journal, "<4>to the journal\n<4>192.0.2.7: login failed: ann??forged: line\n");

    testing::internal::CaptureStderr();
    setenv("JOURNAL_STREAM", "1:2", 1);  // another stream: standard error is no journal
    LogInit("orvex-test");
    LogInfo("to syslog and standard error");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "orvex-test: info: to syslog and standard error\n");
    unsetenv("JOURNAL_STREAM");
}

}  // namespace
}  // namespace orvex::service
