// The IMAP folders over the mailbox's rows: INBOX is what POP3 serves, UIDs are never
// given twice, and the other folders count for the quota but stay out of POP3's list.
#include <gtest/gtest.h>

#include <filesystem>

#include "store/imap_store.h"
#include "store/mail_server.h"
#include "store/schema.h"
#include "tests/support/temp_install.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBox = "joe@office.example";

class ImapStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        store_.Db().Prepare("INSERT INTO aLocalBox (MailBox, tSize) VALUES (?1, 2)").Bind({kBox}).Run();
        imap_.EnsureFolders(kBox);
    }

    std::string Deliver(const std::string& text) {
        return store_.StoreLocalMsg(text, "s", 0, static_cast<std::int64_t>(text.size()), "2026-01-01 10:00:00", kBox,
                                    "ann@outside.example");
    }

    ImapFolder Inbox() { return *imap_.Folder(kBox, "INBOX"); }

    // INBOX's messages after a sync, as a session would read them.
    std::vector<ImapMessage> InboxNow() {
        imap_.Sync(kBox, Inbox());
        return imap_.Messages(Inbox().id);
    }

    std::vector<std::int64_t> Uids(const std::vector<ImapMessage>& messages) {
        std::vector<std::int64_t> uids;
        for (const auto& m : messages) uids.push_back(m.uid);
        return uids;
    }

    test::TempInstall install_;
    TvkMailServer store_{install_.Root()};
    ImapStore imap_{store_};
};

TEST_F(ImapStoreTest, NewMailboxGetsInboxAndSpecialUseFolders) {
    auto folders = imap_.Folders(kBox);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& f : folders) got.emplace_back(f.name, f.specialUse);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"Drafts", "\\Drafts"}, {"INBOX", ""}, {"Junk", "\\Junk"}, {"Sent", "\\Sent"},
                       {"Trash", "\\Trash"}}));
    // A second call changes nothing.
    auto validity = Inbox().uidValidity;
    imap_.EnsureFolders(kBox);
    EXPECT_EQ(imap_.Folders(kBox).size(), 5u);
    EXPECT_EQ(Inbox().uidValidity, validity);
}

TEST_F(ImapStoreTest, InboxIsPop3MailAndUidsAreNeverReused) {
    std::string a = Deliver("Subject: a\r\n\r\na\r\n");
    std::string b = Deliver("Subject: b\r\n\r\nb\r\n");
    auto messages = InboxNow();
    ASSERT_EQ(Uids(messages), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(messages[0].msgId, a);
    // A message deleted by POP3 (row and file) is gone from INBOX; the next one gets UID 3.
    store_.MarkMailboxMessage(kBox, b);
    store_.PurgeMarkedMessages(kBox);
    Deliver("Subject: c\r\n\r\nc\r\n");
    EXPECT_EQ(Uids(InboxNow()), (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(Inbox().uidNext, 4);
    // IMAP's expunge removes it for POP3 too.
    EXPECT_EQ(imap_.Expunge(Inbox().id, {1}), (std::vector<std::int64_t>{1}));
    EXPECT_EQ(store_.MailboxMessageList(kBox).size(), 1u);
    EXPECT_FALSE(fs::exists(install_.DataDir() / a));
    Deliver("Subject: d\r\n\r\nd\r\n");
    EXPECT_EQ(Uids(InboxNow()), (std::vector<std::int64_t>{3, 4}));
}

TEST_F(ImapStoreTest, SyncWithoutChangeWritesNothing) {
    Deliver("Subject: a\r\n\r\na\r\n");
    InboxNow();
    auto before = Inbox().highestModSeq;
    InboxNow();
    EXPECT_EQ(Inbox().highestModSeq, before);
}

TEST_F(ImapStoreTest, FlagsRaiseModSeqAndHonourUnchangedSince) {
    Deliver("Subject: a\r\n\r\na\r\n");
    Deliver("Subject: b\r\n\r\nb\r\n");
    auto messages = InboxNow();
    std::int64_t start = Inbox().highestModSeq;
    auto r = imap_.ChangeFlags(Inbox().id, {1, 2, 9}, ImapStore::FlagChange::kAdd, kFlagSeen | kFlagFlagged,
                               {"$Work"}, std::nullopt);
    ASSERT_EQ(r.size(), 2u);  // UID 9 does not exist
    EXPECT_EQ(r[0].flags, kFlagSeen | kFlagFlagged);
    EXPECT_EQ(r[0].keywords, "$Work");
    EXPECT_EQ(r[0].modSeq, start + 1);
    EXPECT_EQ(Inbox().highestModSeq, start + 1);
    // Removing one flag; the keyword stays.
    r = imap_.ChangeFlags(Inbox().id, {1}, ImapStore::FlagChange::kRemove, kFlagFlagged, {}, std::nullopt);
    EXPECT_EQ(r[0].flags, kFlagSeen);
    EXPECT_EQ(r[0].keywords, "$Work");
    // UNCHANGEDSINCE below the message's mod-sequence: refused, nothing changed.
    r = imap_.ChangeFlags(Inbox().id, {1, 2}, ImapStore::FlagChange::kReplace, 0, {}, start + 1);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_TRUE(r[0].modified);
    EXPECT_FALSE(r[1].modified);
    EXPECT_EQ(imap_.Messages(Inbox().id)[0].flags, kFlagSeen);
    EXPECT_EQ(imap_.Messages(Inbox().id)[1].flags, 0u);
}

TEST_F(ImapStoreTest, OtherFoldersCountForQuotaButNotForPop3) {
    Deliver("Subject: a\r\n\r\naaaa\r\n");
    InboxNow();
    auto sent = *imap_.Folder(kBox, "Sent");
    std::string text = "Subject: mine\r\n\r\nsent text\r\n";
    EXPECT_EQ(imap_.Append(kBox, sent, text, kFlagSeen, {}, "2026-01-02 00:00:00"), 1);
    EXPECT_EQ(store_.MailboxMessageList(kBox).size(), 1u);  // POP3 sees INBOX only
    auto quota = imap_.MailboxQuota(kBox);
    EXPECT_EQ(quota.limit, 2000000);
    EXPECT_EQ(quota.used, static_cast<std::int64_t>(text.size() + std::string("Subject: a\r\n\r\naaaa\r\n").size()));
    EXPECT_EQ(store_.FreeSpace(kBox), 2000000 - quota.used);
    auto inSent = imap_.Messages(sent.id);
    ASSERT_EQ(inSent.size(), 1u);
    EXPECT_EQ(test::ReadFile(install_.DataDir() / inSent[0].msgId), text);
}

TEST_F(ImapStoreTest, CopyMakesNewFilesMoveChangesRowsOnly) {
    std::string a = Deliver("Subject: a\r\n\r\na\r\n");
    Deliver("Subject: b\r\n\r\nb\r\n");
    InboxNow();
    auto trash = *imap_.Folder(kBox, "Trash");
    auto copied = imap_.Copy(kBox, Inbox().id, {1, 2}, trash);
    EXPECT_EQ(copied, (ImapStore::UidMap{{1, 1}, {2, 2}}));
    auto inTrash = imap_.Messages(trash.id);
    ASSERT_EQ(inTrash.size(), 2u);
    EXPECT_NE(inTrash[0].msgId, a);
    EXPECT_EQ(test::ReadFile(install_.DataDir() / inTrash[0].msgId), "Subject: a\r\n\r\na\r\n");
    // Moving from INBOX takes the message out of POP3's list; back to INBOX puts it in again.
    auto moved = imap_.Move(Inbox().id, {1}, trash);
    EXPECT_EQ(moved, (ImapStore::UidMap{{1, 3}}));
    EXPECT_EQ(store_.MailboxMessageList(kBox).size(), 1u);
    EXPECT_EQ(Uids(InboxNow()), (std::vector<std::int64_t>{2}));
    moved = imap_.Move(imap_.Folder(kBox, "Trash")->id, {3}, Inbox());
    EXPECT_EQ(moved, (ImapStore::UidMap{{3, 3}}));
    EXPECT_EQ(store_.MailboxMessageList(kBox).size(), 2u);
    EXPECT_EQ(Uids(InboxNow()), (std::vector<std::int64_t>{2, 3}));  // no new UID given twice
}

TEST_F(ImapStoreTest, FolderCreateRenameDelete) {
    EXPECT_TRUE(imap_.CreateFolder(kBox, "Projects"));
    EXPECT_TRUE(imap_.CreateFolder(kBox, "Projects/2026"));
    EXPECT_FALSE(imap_.CreateFolder(kBox, "Projects"));
    auto validity = imap_.Folder(kBox, "Projects")->uidValidity;
    imap_.Append(kBox, *imap_.Folder(kBox, "Projects/2026"), "Subject: x\r\n\r\nx\r\n", 0, {}, "2026-01-01 00:00:00");
    EXPECT_TRUE(imap_.RenameFolder(kBox, "Projects", "Work"));
    EXPECT_FALSE(imap_.Folder(kBox, "Projects/2026"));
    auto child = imap_.Folder(kBox, "Work/2026");
    ASSERT_TRUE(child);
    EXPECT_EQ(imap_.Messages(child->id).size(), 1u);
    EXPECT_FALSE(imap_.RenameFolder(kBox, "Work", "INBOX"));
    auto msgId = imap_.Messages(child->id)[0].msgId;
    EXPECT_TRUE(imap_.DeleteFolder(kBox, "Work/2026"));
    EXPECT_FALSE(fs::exists(install_.DataDir() / msgId));
    EXPECT_EQ(test::QueryInt(store_, "SELECT COUNT(*) FROM aLocalMsg WHERE tState <> 0"), 0);
    // Made again, a folder has a new UIDVALIDITY.
    EXPECT_TRUE(imap_.DeleteFolder(kBox, "Work"));
    EXPECT_TRUE(imap_.CreateFolder(kBox, "Work"));
    EXPECT_GT(imap_.Folder(kBox, "Work")->uidValidity, validity);
}

TEST(ImapSchema, UpgradeAddsTheTablesToAnOlderFile) {
    test::TempInstall install;
    TvkMailServer store(install.Root());
    store.Db().ExecScript("DROP TABLE aImapMsg; DROP TABLE aImapFolder;");
    auto missing = MissingSchemaParts(store.Db());
    ASSERT_EQ(missing.size(), 2u);
    for (const auto& part : missing) EXPECT_TRUE(AddedByUpgrade(part)) << part;
    store.UpgradeDatabase();
    EXPECT_TRUE(MissingSchemaParts(store.Db()).empty());
}

}  // namespace
}  // namespace orvex
