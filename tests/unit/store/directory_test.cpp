/*
 * Checks the store's directory queries against a database seeded in SetUp with one local domain,
 * three mailboxes, two groups and a two-entry watch list. Every test uses the same TvkMailServer
 * over a temporary install. AddInetBox and Stored add rows for internet mailboxes and stored
 * messages. The tests cover mailbox, group, domain, lock, send and password lookups, the
 * free-space arithmetic, and how an internet mailbox is resolved for a local address.
 */
#include <gtest/gtest.h>

#include "store/cipher.h"
#include "store/mail_server.h"
#include "tests/support/temp_install.h"

namespace orvex {
namespace {

// A small office: one domain, three mailboxes, a group, an outside mailbox.
class Directory : public ::testing::Test {
protected:
    void SetUp() override {
        // The ciphertext is written with a blank on each side inside the quotes. Lookups expects "
        // s3cret " to match this row and "S3cret" not to.
        std::string pass = EncryptText("s3cret", kMailboxKey);
        // The seeded rows have these limits: Ann has tSize 5, which FreeSpace treats as 5000000
        // bytes, bob has tSize 0 and is locked, and cat has a NULL size. Group members are joined
        // by CRLF with a trailing CRLF, and the empty group has an empty member text.
        store.Db().ExecScript(
            "INSERT INTO aDomain (tDomain) VALUES ('office.example');"
            "INSERT INTO aLocalBox (MailBox, LocalBox, tDomain, tPassword, tSize, SendOut, Forward, tLocked) VALUES"
            " ('Ann@office.example', 'Ann', 'office.example', ' " + pass + " ', 5, 1, 0, 0),"
            " ('bob@office.example', 'bob', 'office.example', '', 0, 0, 1, 1),"
            " ('cat@office.example', 'cat', 'office.example', '', NULL, 1, 0, 0);"
            "INSERT INTO aMailGroup (tMailGroup, tMail) VALUES"
            " ('sales@office.example', 'Ann@office.example' || char(13,10) || 'bob@office.example' || char(13,10)),"
            " ('empty@office.example', '');"
            "INSERT INTO aWatch (tMail) VALUES ('boss@office.example'), ('audit@office.example');");
    }

    // The ISP user is fixed as 'isp-user' and tAuth is always 1. The password is stored encrypted
    // with the same key as the mailboxes, and InetSmtpLogin must hand it back as plain text.
    void AddInetBox(const std::string& caption, const std::string& localBox, const std::string& inetMail,
                    const std::string& smtp, bool useSmtp) {
        store.Db()
            .Prepare("INSERT INTO aInetBox (tCaption, tInetMail, tUser, tPasswd, tLocalBox, tSmtp, tUseSmtp, tAuth)"
                     " VALUES (?1, ?2, 'isp-user', ?3, ?4, ?5, ?6, 1)")
            .Bind({std::string_view(caption), std::string_view(inetMail),
                   std::string_view(EncryptText("isp pass", kMailboxKey)), std::string_view(localBox),
                   std::string_view(smtp), std::int64_t{useSmtp}})
            .Run();
    }

    // Each call takes the next message ID from the counter: id1, id2 and so on. Stored IDs
    // therefore never collide, even after the table is cleared.
    void Stored(const std::string& rcpt, std::int64_t size, int state = 0, int deleted = 0) {
        store.Db()
            .Prepare("INSERT INTO aLocalMsg (tMsgID, tRcpt, tSize, tState, tDelete) VALUES (?1, ?2, ?3, ?4, ?5)")
            .Bind({std::string_view("id" + std::to_string(++ids)), std::string_view(rcpt), size, std::int64_t{state},
                   std::int64_t{deleted}})
            .Run();
    }

    // Members are built in declaration order, so install exists before store is built from its
    // root.
    test::TempInstall install;
    TvkMailServer store{install.Root()};
    int ids = 0;
};

TEST_F(Directory, Lookups) {
    struct Case {
        const char* what;
        bool got, want;
    } cases[] = {
        {"mailbox, other case", store.MailBoxExists("ANN@Office.Example"), true},
        {"local domain but no mailbox", store.MailBoxExists("nobody@office.example"), false},
        {"group is not a mailbox", store.MailBoxExists("sales@office.example"), false},
        {"group", store.IsMailGroup("SALES@office.example"), true},
        {"mailbox is not a group", store.IsMailGroup("ann@office.example"), false},
        {"domain in other case", store.IsLocalDomain(" x@OFFICE.example "), true},
        {"bare domain", store.IsLocalDomain("office.example"), true},
        {"outside domain", store.IsLocalDomain("x@elsewhere.example"), false},
        {"only the whole domain", store.IsLocalDomain("x@sub.office.example"), false},
        {"locked", store.IsLocked("bob@office.example"), true},
        {"not locked", store.IsLocked("ann@office.example"), false},
        {"no such mailbox is not locked", store.IsLocked("zed@office.example"), false},
        {"may send out", store.CanSendOut("ann@office.example"), true},
        {"may not send out", store.CanSendOut("bob@office.example"), false},
        {"unknown may not send out", store.CanSendOut("zed@office.example"), false},
        {"backup allowed", store.BackupAllowed("ann@office.example"), true},
        {"Don't Backup", store.BackupAllowed("BOB@office.example"), false},
        {"password with blanks", store.CheckPassword("ann@office.example", " s3cret "), true},
        {"wrong password", store.CheckPassword("ann@office.example", "S3cret"), false},
        {"no such mailbox", store.CheckPassword("zed@office.example", "s3cret"), false},
        {"empty password does not match empty column", store.CheckPassword("bob@office.example", ""), false},
    };
    // The label is printed with each failing case, because the table cases are otherwise
    // indistinguishable.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    // The watch list comes back in insertion order.
    EXPECT_EQ(store.WatchList(), (std::vector<std::string>{"boss@office.example", "audit@office.example"}));
    // The group name matches in any case, but the members keep their stored case. The trailing
    // CRLF yields no empty member.
    EXPECT_EQ(store.GroupMembers("Sales@office.example"),
              (std::vector<std::string>{"Ann@office.example", "bob@office.example"}));
    // An empty group and an unknown group both give an empty list rather than an error.
    EXPECT_TRUE(store.GroupMembers("empty@office.example").empty());
    EXPECT_TRUE(store.GroupMembers("none@office.example").empty());
}

// Quote characters in an address are matched as plain text, so a string shaped like an SQL
// condition finds no row.
TEST_F(Directory, QuotesInAddressesAreJustText) {
    EXPECT_FALSE(store.MailBoxExists("x' OR '1'='1"));
    EXPECT_FALSE(store.CheckPassword("x' OR '1'='1", ""));
}

// Free space is the mailbox's tSize times 1000000, minus the sizes of all its stored rows,
// whatever their state or delete flag. For example, 5000000 − 4000000 − 999999 = 1. The result can
// go negative.
TEST_F(Directory, FreeSpace) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::int64_t, int>> stored;  // size, state
        std::int64_t free;
    } cases[] = {
        {"nothing stored", {}, 5000000},
        {"one byte short of full", {{4000000, 0}, {999999, 0}}, 1},
        {"exactly full", {{5000000, 0}}, 0},
        {"hidden and deleted rows count", {{1000000, 1}, {1000000, 0}}, 3000000},
        {"over the limit", {{6000000, 0}}, -1000000},
    };
    for (const auto& c : cases) {
        // The table is cleared between cases, so earlier rows don't add to later totals.
        store.Db().ExecScript("DELETE FROM aLocalMsg");
        // The state value is passed as both tState and tDelete, so a row marked 1 is both hidden
        // and deleted and still counts.
        for (const auto& [size, state] : c.stored) Stored("ann@office.example", size, state, state);
        EXPECT_EQ(store.FreeSpace("ANN@office.example"), c.free) << c.what;
    }
    // A size of 0 gives 0, not an error.
    EXPECT_EQ(store.FreeSpace("bob@office.example"), 0) << "size 0 leaves nothing";
    Stored("cat@office.example", 10);
    // With no size set and 10 bytes stored, the result is 0, not −10.
    EXPECT_EQ(store.FreeSpace("cat@office.example"), 0) << "no size set, mail stored";
    Stored("ghost@office.example", 10);
    // An address with stored rows but no mailbox row also gives 0.
    EXPECT_EQ(store.FreeSpace("ghost@office.example"), 0) << "not a mailbox, mail stored";
    // Only an address with neither a mailbox row nor stored mail throws, with this exact message.
    try {
        store.FreeSpace("zed@office.example");
        ADD_FAILURE() << "no error for an unknown mailbox";
    } catch (const StoreError& e) {
        EXPECT_STREQ(e.what(), "MailBox hasn't been specified size");
    }
}

TEST_F(Directory, FindInetBox) {
    // Nothing set up: both empty.
    auto none = store.FindInetBox("ann@office.example");
    EXPECT_EQ(none.address, "");
    EXPECT_EQ(none.smtpHost, "");

    // Through the group (member lines compare with case); the group's box has its SMTP server.
    AddInetBox("sales at isp", "sales@office.example", "sales@isp.example", "smtp.isp.example", true);
    auto viaGroup = store.FindInetBox("Ann@office.example");
    EXPECT_EQ(viaGroup.address, "sales@isp.example");
    EXPECT_EQ(viaGroup.smtpHost, "smtp.isp.example");
    // The member lines compare with case, so the lowercase form finds nothing.
    EXPECT_EQ(store.FindInetBox("ann@office.example").address, "") << "member lines compare with case";

    // An own box wins over the group's; tUseSmtp false gives an empty host.
    AddInetBox("ann at isp", "ann@office.example", "ann@isp.example", "smtp.isp.example", false);
    // Ann's own box is found in any case and wins over the group's. Because tUseSmtp is false, the
    // host is empty.
    auto own = store.FindInetBox("ANN@office.example");
    EXPECT_EQ(own.address, "ann@isp.example");
    EXPECT_EQ(own.smtpHost, "");

    // The address matches in any case, and the host must match too. The password comes back
    // decrypted.
    auto login = store.InetSmtpLogin("SALES@isp.example", "smtp.isp.example");
    EXPECT_EQ(login.user, "isp-user");
    EXPECT_EQ(login.password, "isp pass");
    EXPECT_TRUE(login.auth);
    // A host with no box gives an empty user and password and auth false, not an error.
    auto missing = store.InetSmtpLogin("sales@isp.example", "other.example");
    EXPECT_EQ(missing.user, "");
    EXPECT_EQ(missing.password, "");
    EXPECT_FALSE(missing.auth);
}

}  // namespace
}  // namespace orvex
