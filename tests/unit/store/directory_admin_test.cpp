/*
 * Tests DirectoryAdmin on a TvkMailServer in a temporary install. It covers saving, reading and
 * deleting mailboxes, domains, groups and group members, the watch list, and checked table and
 * column names. Refusals are exceptions whose messages the tests compare as text through ErrorOf.
 * Each test gets a new install, store and admin.
 */
#include <gtest/gtest.h>

#include <functional>

#include "store/directory_admin.h"
#include "tests/support/temp_install.h"

namespace orvex {
namespace {

using Strings = std::vector<std::string>;

class Admin : public ::testing::Test {
protected:
    // Runs the action and returns the message of any std::exception it throws, or an empty string
    // if it throws none.
    std::string ErrorOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "";
    }
    std::int64_t Count(const char* sql) { return test::QueryInt(store, sql); }

    // Member order matters: the install is built before the store that opens its root, and the
    // store before the admin that takes it.
    test::TempInstall install;
    TvkMailServer store{install.Root()};
    DirectoryAdmin admin{store};
};

TEST_F(Admin, MailBoxSaveReadAndDelete) {
    MailBoxRecord box;
    // Padding spaces are trimmed from the address parts and password but kept in personal fields
    // such as the name.
    box.localBox = " Ann ";
    box.domain = " Office.Example ";
    box.password = " s3cret ";
    box.name = " Ann Lee ";
    box.size = 7;
    admin.SaveMailBox(box);
    // The listed address keeps its typed case, while the password check matches the address in
    // lower case.
    EXPECT_EQ(admin.ListMailBoxes(), Strings{"Ann@Office.Example"});
    EXPECT_TRUE(store.CheckPassword("ann@office.example", "s3cret"));

    auto read = admin.ReadMailBox("ANN@office.example");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->mailBox, "Ann@Office.Example");
    EXPECT_EQ(read->localBox, "Ann");
    EXPECT_EQ(read->domain, "Office.Example");
    EXPECT_EQ(read->password, "s3cret");
    EXPECT_EQ(read->name, " Ann Lee ") << "personal fields are stored as typed";
    EXPECT_EQ(read->size, 7);
    // A new box defaults to sendOut and male, with dontBackup, locked and admin off. passDate has
    // 19 characters, the length of "2000-01-01 00:00:00".
    EXPECT_TRUE(read->sendOut);
    EXPECT_FALSE(read->dontBackup || read->locked || read->admin);
    EXPECT_TRUE(read->male);
    EXPECT_EQ(read->passDate.size(), 19u);
    EXPECT_FALSE(admin.ReadMailBox("nobody@office.example"));

    // Saving again updates the same row; the password is enciphered again.
    read->locked = true;
    read->dontBackup = true;
    read->sendOut = false;
    read->localBox = "ann";  // another letter case of the same address
    // passDate is set old and ForwardMail to 'x' so the next save can be seen to refresh one and
    // clear the other.
    store.Db().ExecScript("UPDATE aLocalBox SET tPassDate = '2000-01-01 00:00:00', ForwardMail = 'x'");
    admin.SaveMailBox(*read);
    // Still one row: the lower-case box name matched the existing address instead of adding a
    // second mailbox.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM aLocalBox"), 1);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM aLocalBox WHERE tPassDate > '2000-01-01 00:00:00' AND ForwardMail = ''"), 1);
    EXPECT_TRUE(store.IsLocked("ann@office.example"));
    EXPECT_FALSE(store.BackupAllowed("ann@office.example"));
    EXPECT_FALSE(store.CanSendOut("ann@office.example"));
    EXPECT_TRUE(store.CheckPassword("ann@office.example", "s3cret"));

    // Deleting takes the internet mailboxes collected into it, its backup entry and its
    // line in every group, so that routing stores nothing more for it; its mail stays.
    store.Db().ExecScript(
        "INSERT INTO aInetBox (tCaption, tLocalBox) VALUES ('isp', 'ANN@office.example'), ('other', 'x@y');"
        "INSERT INTO aWatch (tMail) VALUES ('ann@office.example'), ('boss@office.example');"
        "INSERT INTO aMailGroup (tMailGroup, tMail) VALUES"
        " ('team@office.example', 'bob@office.example' || char(13,10) || 'Ann@Office.example' || char(13,10)),"
        " ('solo@office.example', 'ann@office.example' || char(13,10)),"
        " ('other@office.example', 'joann@office.example' || char(13,10));"
        "INSERT INTO aLocalMsg (tMsgID, tRcpt) VALUES ('m1', 'ann@office.example');");
    // Group members are stored as one text of CRLF-ended lines. Only a whole line matching the
    // address in any case is removed, so joann stays and solo is left with an empty text.
    // aLocalMsg keeps its row.
    admin.DeleteMailBox("ann@OFFICE.example");
    EXPECT_TRUE(admin.ListMailBoxes().empty());
    EXPECT_EQ(Count("SELECT COUNT(*) FROM aInetBox"), 1);
    EXPECT_EQ(store.WatchList(), Strings{"boss@office.example"});
    auto members = [&](std::string_view group) { return admin.ListDistinct("aMailGroup", "tMail", "tMailGroup", group); };
    EXPECT_EQ(members("team@office.example"), Strings{"bob@office.example\r\n"});
    EXPECT_EQ(members("solo@office.example"), Strings{""});
    EXPECT_EQ(members("other@office.example"), Strings{"joann@office.example\r\n"});
    EXPECT_EQ(Count("SELECT COUNT(*) FROM aLocalMsg"), 1);
    // Deleting again reports the address as typed in the call.
    EXPECT_EQ(ErrorOf([&] { admin.DeleteMailBox("ann@office.example"); }),
              "The LocalMailBox \"ann@office.example\" doesn't exist.");
}

// Size must be 1 to 200 inclusive, and names blank after trimming are refused. None of the refused
// cases stores a row.
TEST_F(Admin, MailBoxInputRefused) {
    struct Case {
        const char* what;
        std::string box, domain;
        std::int64_t size;
        std::string error;
    } cases[] = {
        {"size 0", "a", "d", 0, "The box size must be 1 to 200 MB."},
        {"size 201", "a", "d", 201, "The box size must be 1 to 200 MB."},
        {"blank name", "  ", "d", 2, "The mailbox name is empty."},
        {"blank domain", "a", " ", 2, "The domain is empty."},
    };
    for (const auto& c : cases) {
        MailBoxRecord box;
        box.localBox = c.box;
        box.domain = c.domain;
        box.size = c.size;
        EXPECT_EQ(ErrorOf([&] { admin.SaveMailBox(box); }), c.error) << c.what;
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM aLocalBox"), 0);
    // Both ends of the size range are accepted.
    for (std::int64_t size : {1, 200}) {
        MailBoxRecord box;
        box.localBox = "s" + std::to_string(size);
        box.domain = "d";
        box.size = size;
        EXPECT_NO_THROW(admin.SaveMailBox(box));
    }
}

TEST_F(Admin, Domains) {
    // SaveDomain(name, old): an empty or blank old name adds, an existing old name matched in any
    // case renames in place, and an unknown one adds. So the list reads office, new, third, with
    // new in old's position.
    admin.SaveDomain("office.example", "");
    admin.SaveDomain("old.example", "  ");
    admin.SaveDomain("new.example", "OLD.example");        // rename
    admin.SaveDomain("third.example", "not-there.example");  // unknown old name: added
    EXPECT_EQ(admin.ListDomains(), (Strings{"office.example", "new.example", "third.example"}));
    // A name that differs from an existing one only in letter case throws StoreError.
    EXPECT_THROW(admin.SaveDomain("OFFICE.example", ""), StoreError) << "names are unique in any case";
    admin.DeleteDomain("THIRD.example");
    EXPECT_EQ(ErrorOf([&] { admin.DeleteDomain("third.example"); }), "The domain \"third.example\" doesn't exist.");
    // The quoted text is matched as a literal value, so no row is found and nothing is deleted.
    EXPECT_EQ(ErrorOf([&] { admin.DeleteDomain("x' OR '1'='1"); }), "The domain \"x' OR '1'='1\" doesn't exist.");
    EXPECT_EQ(admin.ListDomains().size(), 2u);
}

TEST_F(Admin, GroupsAndMembers) {
    admin.SaveGroup("sales@office.example", "");
    admin.SaveGroup("team@office.example", "new group");
    EXPECT_EQ(admin.ListGroups(), (Strings{"sales@office.example", "team@office.example"}));
    // A new group lists one empty member text.
    EXPECT_EQ(admin.ListDistinct("aMailGroup", "tMail", "tMailGroup", "SALES@office.example"), Strings{""});

    // AddGroupMember returns false only for an exact line in any case. ann is added although
    // "annabel" contains it, and the members text keeps insertion order.
    EXPECT_TRUE(admin.AddGroupMember("sales@office.example", "annabel@office.example"));
    EXPECT_TRUE(admin.AddGroupMember("sales@office.example", "ann@office.example")) << "contained in another";
    EXPECT_FALSE(admin.AddGroupMember("SALES@office.example", "ANN@office.example")) << "same in another case";
    EXPECT_EQ(admin.ListDistinct("aMailGroup", "tMail", "tMailGroup", "sales@office.example"),
              Strings{"annabel@office.example\r\nann@office.example\r\n"});

    struct Failure {
        std::function<void()> action;
        std::string error;
    } failures[] = {
        {[&] { admin.AddGroupMember("none@office.example", "a@b"); }, "MailGroup none@office.example doesn't exist!"},
        {[&] { admin.RemoveGroupMember("none@office.example", "a@b"); },
         "MailGroup none@office.example doesn't exist!"},
        {[&] { admin.RemoveGroupMember("sales@office.example", "zed@office.example"); },
         "zed@office.example is not a member of MailGroup sales@office.example."},
        {[&] { admin.DeleteGroup("none@office.example"); }, "The MailGroup \"none@office.example\" doesn't exist."},
    };
    for (const auto& f : failures) EXPECT_EQ(ErrorOf(f.action), f.error);

    // Removal matches in any case. Once both are gone the group lists an empty text and
    // GroupMembers returns no addresses.
    admin.RemoveGroupMember("sales@office.example", "ANNABEL@office.example");
    admin.RemoveGroupMember("sales@office.example", "ann@office.example");
    EXPECT_EQ(store.GroupMembers("sales@office.example"), Strings{});
    EXPECT_EQ(admin.ListDistinct("aMailGroup", "tMail", "tMailGroup", "sales@office.example"), Strings{""});

    // Renaming keeps the members; deleting takes the group's internet mailboxes.
    admin.AddGroupMember("sales@office.example", "bob@office.example");
    // Renaming carries the member list over. Deleting matches the name in any case and also
    // removes the aInetBox row collected into the group.
    admin.SaveGroup("deals@office.example", "sales@office.example");
    EXPECT_EQ(store.GroupMembers("deals@office.example"), Strings{"bob@office.example"});
    store.Db().ExecScript("INSERT INTO aInetBox (tCaption, tLocalBox) VALUES ('isp', 'deals@office.example')");
    admin.DeleteGroup("Deals@office.example");
    EXPECT_EQ(admin.ListGroups(), Strings{"team@office.example"});
    EXPECT_EQ(Count("SELECT COUNT(*) FROM aInetBox"), 0);
}

TEST_F(Admin, NamesOfTablesAndColumnsAreChecked) {
    // Table and column names must name real ones, so an appended statement or an unknown column
    // throws StoreError instead of running.
    EXPECT_THROW(admin.ListDistinct("aMailGroup; DROP TABLE aDomain", "tMail"), StoreError);
    EXPECT_THROW(admin.ListDistinct("aMailGroup", "tMail", "nope", "x"), StoreError);
    EXPECT_THROW(admin.DeleteByKey("aNoSuchTable", "x", "y"), StoreError);
    admin.SaveDomain("office.example", "");
    // A missing key value gives a message quoting it; the delete that follows matches the key in
    // any case.
    EXPECT_EQ(ErrorOf([&] { admin.DeleteByKey("aDomain", "tDomain", "nope"); }), "The value \"nope\" doesn't exist.");
    admin.DeleteByKey("aDomain", "tDomain", "OFFICE.EXAMPLE");
    EXPECT_TRUE(admin.ListDomains().empty());
}

TEST_F(Admin, WatchList) {
    // AddWatch returns false for a duplicate in any case, and RemoveWatch returns false when the
    // address is absent. The list keeps insertion order.
    EXPECT_TRUE(admin.AddWatch("boss@office.example"));
    EXPECT_FALSE(admin.AddWatch("BOSS@office.example"));
    EXPECT_TRUE(admin.AddWatch("audit@office.example"));
    EXPECT_EQ(store.WatchList(), (Strings{"boss@office.example", "audit@office.example"}));
    EXPECT_TRUE(admin.RemoveWatch("Boss@Office.Example"));
    EXPECT_FALSE(admin.RemoveWatch("boss@office.example"));
    EXPECT_EQ(store.WatchList(), Strings{"audit@office.example"});
}

}  // namespace
}  // namespace orvex
