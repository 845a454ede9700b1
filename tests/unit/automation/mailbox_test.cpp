#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "automation/objects.h"
#include "store/login_failures.h"
#include "tests/support/temp_install.h"
#include "tests/unit/automation/automation_test_util.h"

namespace orvex::automation {
namespace {

// The starting mailbox and its plain password. SetUp stores the password encrypted.
constexpr std::string_view kAnn = "ann@office.example";
constexpr std::string_view kAnnPass = "old secret";

class MailBoxTest : public ::testing::Test {
protected:
    void SetUp() override { test::AddMailBox(install.Root(), kAnn, kAnnPass, 5); }
    // Returns a fresh object on each call, so no MailBoxID or ExecResult carries over between
    // cases.
    MailBox Object() {
        return MailBox([this] { return install.Root(); });
    }
    orvex::test::TempInstall install;
};

TEST_F(MailBoxTest, ChangePassCodes) {
    struct Case {
        const char* what;
        std::optional<std::string> id;  // nullopt: MailBoxID never set
        std::string oldPass, newPass, reNewPass;
        int code;
        std::string storedPlain;  // the password afterwards
    };
    // Codes seen here: 0 changed, 2 wrong old password, 3 new password and repetition differ, -2
    // no such mailbox. The repetition is trimmed before the comparison, but the new password is
    // stored exactly as given. The old password is compared as is and with case. The last case
    // shows the repetition check comes before the mailbox lookup, since an unknown mailbox still
    // yields 3.
    const Case cases[] = {
        {"changed", std::string(kAnn), "old secret", "n3w", "n3w", 0, "n3w"},
        {"repetition with blanks around it", std::string(kAnn), "old secret", "n3w", " n3w ", 0, "n3w"},
        {"new password stored as given", std::string(kAnn), "old secret", " n3w ", "n3w", 0, " n3w "},
        {"address in other letter case", "ANN@Office.Example", "old secret", "n3w", "n3w", 0, "n3w"},
        {"repetition differs in case", std::string(kAnn), "old secret", "N3w", "n3w", 3, "old secret"},
        {"wrong old password", std::string(kAnn), "Old secret", "n3w", "n3w", 2, "old secret"},
        {"old password is not trimmed", std::string(kAnn), "old secret ", "n3w", "n3w", 2, "old secret"},
        {"unknown mailbox, empty old password", "nobody@office.example", "", "n3w", "n3w", -2, "old secret"},
        {"MailBoxID never set", std::nullopt, "", "", "", -2, "old secret"},
        {"quote in the address stays a value", std::string(kAnn) + "' OR '1'='1", "old secret", "n3w", "n3w", -2,
         "old secret"},
        {"repetition checked before the mailbox", "nobody@office.example", "", "a", "b", 3, "old secret"},
    };
    // A second mailbox whose password must stay the same in every case. This shows a change
    // touches only the row named by MailBoxID.
    test::AddMailBox(install.Root(), "other@office.example", "other");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MailBox box = Object();
        if (c.id) box.SetMailBoxID(*c.id);
        box.ChangePass(c.oldPass, c.newPass, c.reNewPass);
        EXPECT_EQ(box.GetExecResult(), std::to_string(c.code));
        // The check compares encrypted values, so the expected password goes through the same
        // EncryptText and kMailboxKey.
        EXPECT_EQ(test::StoredPassword(install.Root(), kAnn), EncryptText(c.storedPlain, kMailboxKey));
        EXPECT_EQ(test::StoredPassword(install.Root(), "other@office.example"), EncryptText("other", kMailboxKey));
        // Back to the starting password for the next case.
        TvkMailServer(install.Root())
            .Db()
            .Prepare("UPDATE aLocalBox SET tPassword = ?1 WHERE MailBox = ?2")
            .Bind({std::string_view(EncryptText(kAnnPass, kMailboxKey)), kAnn})
            .Run();
    }
}

// A wrong old password is a failed password check: an event each, counted in the
// install's shared table that the services' login brake uses.
TEST_F(MailBoxTest, WrongOldPasswordsAreCountedAndLogged) {
    LoginFailures table(install.Root());  // as a service makes it
    MailBox box = Object();
    box.SetMailBoxID(kAnn);
    for (int i = 0; i < 3; ++i) {
        box.ChangePass("guess " + std::to_string(i), "n3w", "n3w");
        EXPECT_EQ(box.GetExecResult(), "2");
    }
    box.ChangePass(kAnnPass, "n3w", "n3w");
    EXPECT_EQ(box.GetExecResult(), "0");

    auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    // Only the three wrong guesses are counted, under the key "changepass " plus the address. The
    // final correct change adds nothing.
    EXPECT_EQ(table.Count("changepass ann@office.example", now, 0), 3);
    TvkMailServer store(install.Root());
    auto& q = store.Db().Prepare("SELECT tCata, tSuc, tRcpt, tDetail FROM aEvent ORDER BY ID");
    q.Bind({});
    int events = 0;
    // Every row must be a failed system event naming the mailbox. With exactly three rows, the
    // successful change logged no event.
    while (q.Step()) {
        ++events;
        EXPECT_EQ(q.Int(0), kEventSystem);
        EXPECT_EQ(q.Int(1), 0);
        EXPECT_EQ(q.Text(2), kAnn);
        EXPECT_EQ(q.Text(3), "ChangePass: wrong old password for mailbox ann@office.example");
    }
    EXPECT_EQ(events, 3);
}

TEST_F(MailBoxTest, SaveFailureIsCodeOneAndAnEventWithoutPasswords) {
    // A trigger that aborts every password update makes the save fail after the old password check
    // has passed.
    TvkMailServer(install.Root())
        .Db()
        .ExecScript("CREATE TRIGGER frozen BEFORE UPDATE OF tPassword ON aLocalBox "
                    "BEGIN SELECT RAISE(ABORT, 'mailbox frozen'); END;");
    MailBox box = Object();
    box.SetMailBoxID(kAnn);
    box.ChangePass(kAnnPass, "brand-new", "brand-new");
    EXPECT_EQ(box.GetExecResult(), "1");
    EXPECT_EQ(test::StoredPassword(install.Root(), kAnn), EncryptText(kAnnPass, kMailboxKey));

    TvkMailServer store(install.Root());
    auto& q = store.Db().Prepare("SELECT tCata, tSuc, tRcpt, tDetail FROM aEvent");
    q.Bind({});
    ASSERT_TRUE(q.Step());
    EXPECT_EQ(q.Int(0), kEventSystem);
    EXPECT_EQ(q.Int(1), 0);
    EXPECT_EQ(q.Text(2), kAnn);
    const std::string detail = q.Text(3);
    // The event detail carries the database's error text but neither the old nor the new password.
    EXPECT_NE(detail.find("mailbox frozen"), std::string::npos) << detail;
    EXPECT_EQ(detail.find("brand-new"), std::string::npos);
    EXPECT_EQ(detail.find(kAnnPass), std::string::npos);
}

TEST_F(MailBoxTest, FailureLeavesTheStartingCode) {
    // A root callable that throws. ChangePass lets the error through and leaves ExecResult at -1,
    // while GetSize and GetPubMails leave 1.
    MailBox broken([]() -> std::filesystem::path { throw std::runtime_error(kRootMissingMessage); });
    broken.SetMailBoxID(kAnn);
    EXPECT_THROW(broken.ChangePass(kAnnPass, "x", "x"), std::runtime_error);
    EXPECT_EQ(broken.GetExecResult(), "-1");
    EXPECT_THROW(broken.GetSize(), std::runtime_error);
    EXPECT_EQ(broken.GetExecResult(), "1");
    EXPECT_THROW(broken.GetPubMails(), std::runtime_error);
    EXPECT_EQ(broken.GetExecResult(), "1");

    // A directory without Mail.dat fails the same way.
    auto empty = install.Root() / "no-install";
    // A path with no install behind it fails in the store with a StoreError, and ExecResult again
    // stays at -1.
    MailBox missing([empty] { return empty; });
    missing.SetMailBoxID(kAnn);
    EXPECT_THROW(missing.ChangePass(kAnnPass, "x", "x"), StoreError);
    EXPECT_EQ(missing.GetExecResult(), "-1");
}

TEST_F(MailBoxTest, Size) {
    struct Case {
        const char* what;
        std::string id;
        std::optional<std::int64_t> megabytes;
        std::int32_t bytes;
        const char* code;
    };
    // Sizes are megabytes times 1,000,000. So 5 gives 5000000, and 2147 gives 2147000000, the
    // largest that fits an int32 below 2147483647. A NULL size reads as 0 with code 0. An unknown
    // mailbox or unset MailBoxID reads 0 with code 2.
    const Case cases[] = {
        {"five megabytes", "five@office.example", 5, 5000000, "0"},
        {"largest that fits", "big@office.example", 2147, 2147000000, "0"},
        {"no size set", "none@office.example", std::nullopt, 0, "0"},
        {"unknown mailbox", "nobody@office.example", {}, 0, "2"},
        {"MailBoxID never set", "", {}, 0, "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the cases expected to succeed get a row. The others rely on no such mailbox
        // existing.
        if (c.code == std::string("0")) test::AddMailBox(install.Root(), c.id, "pw", c.megabytes);
        MailBox box = Object();
        if (!c.id.empty()) box.SetMailBoxID(c.id);
        EXPECT_EQ(box.GetSize(), c.bytes);
        EXPECT_EQ(box.GetExecResult(), c.code);
    }
}

TEST_F(MailBoxTest, SizeBeyondThirtyTwoBitsFails) {
    // 2148 MB is 2148000000 bytes, past INT32_MAX, and -2148 MB is below INT32_MIN. Each must
    // therefore throw range_error and leave code 1 rather than wrap around.
    for (std::int64_t megabytes : {2148LL, -2148LL, 5000000000LL}) {
        SCOPED_TRACE(megabytes);
        TvkMailServer(install.Root())
            .Db()
            .Prepare("UPDATE aLocalBox SET tSize = ?1 WHERE MailBox = ?2")
            .Bind({megabytes, kAnn})
            .Run();
        MailBox box = Object();
        box.SetMailBoxID(kAnn);
        EXPECT_THROW(box.GetSize(), std::range_error);
        EXPECT_EQ(box.GetExecResult(), "1");
    }
}

TEST_F(MailBoxTest, PubMailsListsEveryMailboxByOwnerName) {
    test::AddMailBox(install.Root(), "zed@office.example", "pw", 1, "Zed");
    test::AddMailBox(install.Root(), "amy@office.example", "pw", 1, "amy");
    test::AddMailBox(install.Root(), "anon@office.example", "pw", 1, std::nullopt);
    MailBox box = Object();
    // Each entry is name, comma, address, and ';' ends every entry. A NULL name gives an empty
    // name that sorts first. amy comes before Owner and Zed, so letter case does not decide the
    // order. A successful list leaves code 1, and an empty table lists as the empty text.
    EXPECT_EQ(box.GetPubMails(),
              ",anon@office.example;amy,amy@office.example;Owner,ann@office.example;Zed,zed@office.example;");
    EXPECT_EQ(box.GetExecResult(), "1");

    TvkMailServer(install.Root()).Db().ExecScript("DELETE FROM aLocalBox");
    EXPECT_EQ(box.GetPubMails(), "");
}

TEST_F(MailBoxTest, WritingExecResultChangesNothingElse) {
    MailBox box = Object();
    EXPECT_EQ(box.GetExecResult(), "");
    EXPECT_EQ(box.GetMailBoxID(), "");
    box.SetMailBoxID(kAnn);
    // The repetition differs, so this call fails with code 3 and the password stays. Writing
    // ExecResult afterwards replaces only that code.
    box.ChangePass(kAnnPass, "a", "b");
    box.SetExecResult("anything");
    EXPECT_EQ(box.GetExecResult(), "anything");
    EXPECT_EQ(box.GetMailBoxID(), kAnn);
    EXPECT_EQ(test::StoredPassword(install.Root(), kAnn), EncryptText(kAnnPass, kMailboxKey));
}

TEST_F(MailBoxTest, ScriptingContextIsKeptForThePage) {
    MailBox box = Object();
    int page = 0;
    // The pointer passed to OnStartPage is kept as given, and OnEndPage sets it back to null.
    EXPECT_EQ(box.ScriptingContext(), nullptr);
    box.OnStartPage(&page);
    EXPECT_EQ(box.ScriptingContext(), &page);
    box.OnEndPage();
    EXPECT_EQ(box.ScriptingContext(), nullptr);
}

}  // namespace
}  // namespace orvex::automation
