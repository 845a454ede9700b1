// The library's C interface as a web page's script uses it: handles, texts handed out
// and freed, the failure code with its text and source.
#include <gtest/gtest.h>

#include <cstdlib>

#include "automation/orvexobj.h"
#include "tests/support/temp_install.h"
#include "tests/unit/automation/automation_test_util.h"

// Defined in the C file built with these tests. Calling it shows the header compiles and links as
// plain C.
extern "C" int32_t orvexobj_header_check(void);

namespace {

// Takes ownership of a text handed out by the library.
std::string Take(char* text) {
    // A null result shows as "(null)" so the test compares text instead of dereferencing null. The
    // pointer is handed to OrvexObj_FreeString either way.
    std::string value = text ? text : "(null)";
    OrvexObj_FreeString(text);
    return value;
}

struct Error {
    std::string description, source;
};
// Fetches the description and source of the last failure and takes ownership of both texts.
// GetErrorInfo itself must succeed.
Error LastError() {
    char* d = nullptr;
    char* s = nullptr;
    EXPECT_EQ(OrvexObj_GetErrorInfo(&d, &s), ORVEXOBJ_S_OK);
    return {Take(d), Take(s)};
}

class CApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("ORVEX_ROOT", install.Root().c_str(), 1);
        orvex::automation::test::AddMailBox(install.Root(), "ann@office.example", "old", 5, "Ann");
    }
    void TearDown() override { unsetenv("ORVEX_ROOT"); }
    orvex::test::TempInstall install;
};

// The failure code must have exactly the 32-bit value 0x8000FFFF.
TEST_F(CApiTest, FailureCodeValue) { EXPECT_EQ(static_cast<uint32_t>(ORVEXOBJ_E_UNEXPECTED), 0x8000FFFFu); }

TEST_F(CApiTest, CallableFromC) { EXPECT_EQ(orvexobj_header_check(), ORVEXOBJ_S_OK); }

TEST_F(CApiTest, MailBoxMembers) {
    OrvexMailBox* box = OrvexObj_MailBox_Create();
    ASSERT_NE(box, nullptr);
    int page = 0;
    EXPECT_EQ(OrvexObj_MailBox_OnStartPage(box, &page), ORVEXOBJ_S_OK);

    char* text = nullptr;
    ASSERT_EQ(OrvexObj_MailBox_GetExecResult(box, &text), ORVEXOBJ_S_OK);
    EXPECT_EQ(Take(text), "");
    ASSERT_EQ(OrvexObj_MailBox_SetMailBoxID(box, "ann@office.example"), ORVEXOBJ_S_OK);
    ASSERT_EQ(OrvexObj_MailBox_GetMailBoxID(box, &text), ORVEXOBJ_S_OK);
    EXPECT_EQ(Take(text), "ann@office.example");

    // The repetition has a leading blank and still matches. What gets stored is the new password
    // without that blank.
    EXPECT_EQ(OrvexObj_MailBox_ChangePass(box, "old", "Neu ü", " Neu ü"), ORVEXOBJ_S_OK);
    ASSERT_EQ(OrvexObj_MailBox_GetExecResult(box, &text), ORVEXOBJ_S_OK);
    EXPECT_EQ(Take(text), "0");
    EXPECT_EQ(orvex::automation::test::StoredPassword(install.Root(), "ann@office.example"),
              orvex::EncryptText("Neu ü", orvex::kMailboxKey));
    // NULL texts stand for the empty text.
    EXPECT_EQ(OrvexObj_MailBox_ChangePass(box, nullptr, nullptr, ""), ORVEXOBJ_S_OK);
    ASSERT_EQ(OrvexObj_MailBox_GetExecResult(box, &text), ORVEXOBJ_S_OK);
    // Null old and new texts and an empty repetition compare as equal empty values. The empty old
    // password then fails its check, giving 2.
    EXPECT_EQ(Take(text), "2");

    int32_t size = -1;
    ASSERT_EQ(OrvexObj_MailBox_GetSize(box, &size), ORVEXOBJ_S_OK);
    EXPECT_EQ(size, 5000000);
    ASSERT_EQ(OrvexObj_MailBox_GetPubMails(box, &text), ORVEXOBJ_S_OK);
    EXPECT_EQ(Take(text), "Ann,ann@office.example;");

    // Writes that are accepted and change nothing.
    EXPECT_EQ(OrvexObj_MailBox_SetSize(box, 1), ORVEXOBJ_S_OK);
    EXPECT_EQ(OrvexObj_MailBox_SetPubMails(box, "x"), ORVEXOBJ_S_OK);
    ASSERT_EQ(OrvexObj_MailBox_GetSize(box, &size), ORVEXOBJ_S_OK);
    // The size write was ignored, so the size is still 5000000 bytes.
    EXPECT_EQ(size, 5000000);
    EXPECT_EQ(OrvexObj_MailBox_SetExecResult(box, "42"), ORVEXOBJ_S_OK);
    ASSERT_EQ(OrvexObj_MailBox_GetExecResult(box, &text), ORVEXOBJ_S_OK);
    // ExecResult alone takes the written value, exactly as given.
    EXPECT_EQ(Take(text), "42");

    EXPECT_EQ(OrvexObj_MailBox_OnEndPage(box), ORVEXOBJ_S_OK);
    OrvexObj_MailBox_Free(box);
}

TEST_F(CApiTest, DomainsAndServer) {
    orvex::TvkMailServer(install.Root()).Db().ExecScript("INSERT INTO aDomain (tDomain) VALUES ('office.example')");
    OrvexDomains* domains = OrvexObj_Domains_Create();
    char* text = nullptr;
    ASSERT_EQ(OrvexObj_Domains_GetDomains(domains, &text), ORVEXOBJ_S_OK);
    EXPECT_EQ(Take(text), "office.example");
    // SetDomains reports success, but the list still comes from aDomain.
    EXPECT_EQ(OrvexObj_Domains_SetDomains(domains, "ignored"), ORVEXOBJ_S_OK);
    ASSERT_EQ(OrvexObj_Domains_GetDomains(domains, &text), ORVEXOBJ_S_OK);
    EXPECT_EQ(Take(text), "office.example");
    EXPECT_EQ(OrvexObj_Domains_OnStartPage(domains, nullptr), ORVEXOBJ_S_OK);
    EXPECT_EQ(OrvexObj_Domains_OnEndPage(domains), ORVEXOBJ_S_OK);
    OrvexObj_Domains_Free(domains);

    OrvexServer* server = OrvexObj_Server_Create();
    EXPECT_EQ(OrvexObj_Server_OnStartPage(server, nullptr), ORVEXOBJ_S_OK);
    ASSERT_EQ(OrvexObj_Server_SetSmtpPort(server, 2525), ORVEXOBJ_S_OK);
    ASSERT_EQ(OrvexObj_Server_SetPop3Port(server, 1110), ORVEXOBJ_S_OK);
    int32_t port = 0;
    ASSERT_EQ(OrvexObj_Server_GetSmtpPort(server, &port), ORVEXOBJ_S_OK);
    EXPECT_EQ(port, 2525);
    ASSERT_EQ(OrvexObj_Server_GetPop3Port(server, &port), ORVEXOBJ_S_OK);
    EXPECT_EQ(port, 1110);
    // Port 0 is refused with E_UNEXPECTED, and the error source names the Server object.
    EXPECT_EQ(OrvexObj_Server_SetSmtpPort(server, 0), ORVEXOBJ_E_UNEXPECTED);
    EXPECT_EQ(LastError().source, "OrvexObj.Server");
    EXPECT_EQ(OrvexObj_Server_OnEndPage(server), ORVEXOBJ_S_OK);
    OrvexObj_Server_Free(server);
}

TEST_F(CApiTest, FailuresCarryTextAndSource) {
    unsetenv("ORVEX_ROOT");  // and no /etc/orvex/orvex.conf on a test machine
    // A system configuration file would let the root be found, so the failures below could not
    // happen and the test is skipped.
    if (std::filesystem::exists("/etc/orvex/orvex.conf")) GTEST_SKIP() << "/etc/orvex/orvex.conf exists here";
    // The fixed description the library gives when no root can be found. It is compared byte for
    // byte.
    const std::string message = "系统注册表损坏，重新安装软件可以解决此问题。";

    OrvexMailBox* box = OrvexObj_MailBox_Create();
    OrvexObj_MailBox_SetMailBoxID(box, "ann@office.example");
    EXPECT_EQ(OrvexObj_MailBox_ChangePass(box, "old", "n", "n"), ORVEXOBJ_E_UNEXPECTED);
    Error e = LastError();
    EXPECT_EQ(e.description, message);
    EXPECT_EQ(e.source, "OrvexObj.MailBox");
    char* text = nullptr;
    ASSERT_EQ(OrvexObj_MailBox_GetExecResult(box, &text), ORVEXOBJ_S_OK);
    // ChangePass failed before any check, so ExecResult keeps its starting -1.
    EXPECT_EQ(Take(text), "-1");
    // A successful call clears the error info.
    e = LastError();
    EXPECT_EQ(e.description, "");
    EXPECT_EQ(e.source, "");

    int32_t size = 77;
    EXPECT_EQ(OrvexObj_MailBox_GetSize(box, &size), ORVEXOBJ_E_UNEXPECTED);
    // A failed call leaves the out value untouched. GetSize's failure also sets code 1, unlike
    // ChangePass.
    EXPECT_EQ(size, 77);
    ASSERT_EQ(OrvexObj_MailBox_GetExecResult(box, &text), ORVEXOBJ_S_OK);
    EXPECT_EQ(Take(text), "1");
    OrvexObj_MailBox_Free(box);

    OrvexDomains* domains = OrvexObj_Domains_Create();
    text = nullptr;
    EXPECT_EQ(OrvexObj_Domains_GetDomains(domains, &text), ORVEXOBJ_E_UNEXPECTED);
    // On failure the text out pointer stays null, so there is nothing to free.
    EXPECT_EQ(text, nullptr);
    e = LastError();
    EXPECT_EQ(e.description, message);
    EXPECT_EQ(e.source, "OrvexObj.Domains");
    OrvexObj_Domains_Free(domains);

    OrvexServer* server = OrvexObj_Server_Create();
    int32_t port = 0;
    EXPECT_EQ(OrvexObj_Server_GetPop3Port(server, &port), ORVEXOBJ_E_UNEXPECTED);
    EXPECT_EQ(LastError().source, "OrvexObj.Server");
    OrvexObj_Server_Free(server);
}

// Null handles and null out pointers give E_UNEXPECTED and set the error info. The free functions
// accept null.
TEST_F(CApiTest, NullHandlesAndOutPointersAreErrorsNotCrashes) {
    EXPECT_EQ(OrvexObj_MailBox_ChangePass(nullptr, "a", "b", "b"), ORVEXOBJ_E_UNEXPECTED);
    EXPECT_EQ(LastError().source, "OrvexObj.MailBox");
    EXPECT_EQ(OrvexObj_Server_GetSmtpPort(nullptr, nullptr), ORVEXOBJ_E_UNEXPECTED);
    OrvexMailBox* box = OrvexObj_MailBox_Create();
    EXPECT_EQ(OrvexObj_MailBox_GetPubMails(box, nullptr), ORVEXOBJ_E_UNEXPECTED);
    EXPECT_NE(LastError().description, "");
    // GetErrorInfo with null out pointers fails rather than writing through them.
    EXPECT_EQ(OrvexObj_GetErrorInfo(nullptr, nullptr), ORVEXOBJ_E_UNEXPECTED);
    OrvexObj_MailBox_Free(box);
    OrvexObj_MailBox_Free(nullptr);
    OrvexObj_FreeString(nullptr);
}

}  // namespace
