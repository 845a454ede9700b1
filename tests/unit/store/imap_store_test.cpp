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

// Every way a message leaves a folder is recorded with the mod-sequence it left at: an
// expunge, a move away, and a row deleted behind the IMAP service's back (POP3's DELE),
// which Sync finds; the last raises the folder's mod-sequence, so a client learns of it.
TEST_F(ImapStoreTest, EveryRemovalIsRecordedWithItsModSeq) {
    for (const char* s : {"a", "b", "c", "d"}) Deliver(std::string("Subject: ") + s + "\r\n\r\nx\r\n");
    auto messages = InboxNow();
    std::int64_t start = Inbox().highestModSeq;
    EXPECT_EQ(imap_.ExpungedSince(Inbox().id, start), std::vector<std::int64_t>{});

    imap_.Expunge(Inbox().id, {1});
    std::int64_t afterExpunge = Inbox().highestModSeq;
    EXPECT_GT(afterExpunge, start);
    imap_.Move(Inbox().id, {2}, *imap_.Folder(kBox, "Trash"));
    std::int64_t afterMove = Inbox().highestModSeq;
    EXPECT_GT(afterMove, afterExpunge);
    store_.MarkMailboxMessage(kBox, messages[2].msgId);
    store_.PurgeMarkedMessages(kBox);
    EXPECT_EQ(Inbox().highestModSeq, afterMove);  // not seen until a sync
    EXPECT_EQ(Uids(InboxNow()), (std::vector<std::int64_t>{4}));
    EXPECT_GT(Inbox().highestModSeq, afterMove);

    struct Case {
        std::int64_t since;
        std::vector<std::int64_t> uids;
    };
    for (const auto& c : {Case{0, {1, 2, 3}}, Case{start, {1, 2, 3}}, Case{afterExpunge, {2, 3}},
                          Case{afterMove, {3}}, Case{Inbox().highestModSeq, {}}})
        EXPECT_EQ(imap_.ExpungedSince(Inbox().id, c.since), c.uids) << "since " << c.since;
    // The folder a message moved to lost nothing.
    EXPECT_EQ(imap_.ExpungedSince(imap_.Folder(kBox, "Trash")->id, 0), std::vector<std::int64_t>{});
}

TEST_F(ImapStoreTest, RemovedUidsAreBoundedAndAskingFromBeforeThemIsUnknown) {
    // Rows made directly: this is about the bookkeeping, not the message files.
    constexpr std::int64_t kCount = ImapStore::kExpungedKept + 10;
    store_.Db()
        .Prepare("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?2)"
                 " INSERT INTO aLocalMsg (tMsgID, tRcpt, tDate, tSize, tState) SELECT 'm' || i, ?1,"
                 " '2026-01-01 10:00:00', 10, 0 FROM n")
        .Bind({kBox, kCount})
        .Run();
    InboxNow();
    std::int64_t start = Inbox().highestModSeq;
    std::vector<std::int64_t> first = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    imap_.Expunge(Inbox().id, first);
    std::int64_t afterFirst = Inbox().highestModSeq;
    ASSERT_EQ(imap_.ExpungedSince(Inbox().id, start), first);
    // The rest go at once, behind the service's back.
    store_.Db().ExecScript("DELETE FROM aLocalMsg");
    EXPECT_TRUE(InboxNow().empty());
    EXPECT_EQ(test::QueryInt(store_, "SELECT COUNT(*) FROM aImapExpunged"), ImapStore::kExpungedKept);
    EXPECT_EQ(imap_.ExpungedSince(Inbox().id, start), std::nullopt);
    auto rest = imap_.ExpungedSince(Inbox().id, afterFirst);
    ASSERT_TRUE(rest);
    EXPECT_EQ(static_cast<std::int64_t>(rest->size()), ImapStore::kExpungedKept);
    EXPECT_EQ(rest->front(), 11);
    EXPECT_EQ(rest->back(), kCount);
}

TEST_F(ImapStoreTest, RecentIsClaimedOnce) {
    Deliver("Subject: a\r\n\r\na\r\n");
    Deliver("Subject: b\r\n\r\nb\r\n");
    InboxNow();
    EXPECT_EQ(imap_.ClaimRecent(Inbox().id, 2), 0);  // UIDs 1 and 2 are the caller's
    EXPECT_EQ(imap_.ClaimRecent(Inbox().id, 2), 2);  // none for the next
    Deliver("Subject: c\r\n\r\nc\r\n");
    InboxNow();
    EXPECT_EQ(imap_.ClaimRecent(Inbox().id, 3), 2);
    EXPECT_EQ(imap_.ClaimRecent(Inbox().id, 1), 3);  // a claim never goes back
    EXPECT_EQ(Inbox().recentUid, 3);
}

// A snapshot brought up from an older one holds exactly what one read whole holds:
// flags changed, messages expunged, moved away and new ones, in every combination.
TEST_F(ImapStoreTest, SnapshotBroughtUpMatchesOneReadWhole) {
    for (int i = 0; i < 6; ++i) Deliver("Subject: " + std::to_string(i) + "\r\n\r\nbody\r\n");
    imap_.Sync(kBox, Inbox());
    auto known = imap_.Snapshot(Inbox().id, nullptr);
    ASSERT_EQ(known->uids, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(imap_.Snapshot(Inbox().id, known), known);  // nothing changed: the same one

    imap_.ChangeFlags(Inbox().id, {2, 5}, ImapStore::FlagChange::kAdd, kFlagSeen, {"$Work"}, std::nullopt);
    imap_.Expunge(Inbox().id, {3});
    imap_.Move(Inbox().id, {6}, *imap_.Folder(kBox, "Trash"));
    Deliver("Subject: new\r\n\r\nbody\r\n");
    imap_.Sync(kBox, Inbox());
    auto brought = imap_.Snapshot(Inbox().id, known);
    auto whole = imap_.Snapshot(Inbox().id, nullptr);
    EXPECT_EQ(brought->uids, (std::vector<std::int64_t>{1, 2, 4, 5, 7}));
    EXPECT_EQ(brought->uids, whole->uids);
    EXPECT_EQ(brought->flags, whole->flags);
    EXPECT_EQ(brought->modSeqs, whole->modSeqs);
    EXPECT_EQ(brought->keywords, whole->keywords);
    EXPECT_EQ(brought->Keywords(5), "$Work");
    EXPECT_EQ(brought->folder.highestModSeq, Inbox().highestModSeq);
    auto file = imap_.FileOf(Inbox().id, 7);
    ASSERT_TRUE(file);
    EXPECT_TRUE(fs::exists(store_.MsgDir() / file->msgId));
    EXPECT_FALSE(imap_.FileOf(Inbox().id, 3));
}

// The brief look at a mailbox's rows sees every change a full comparison would: a row
// added, one deleted, and the newest deleted with its rowid given to the next message.
TEST_F(ImapStoreTest, MailboxRowsSeeEveryChange) {
    Deliver("Subject: a\r\n\r\n1\r\n");
    std::string newest = Deliver("Subject: b\r\n\r\n2\r\n");
    MailboxRows before = imap_.RowsOf(kBox);
    EXPECT_EQ(before.count, 2);
    EXPECT_EQ(imap_.RowsOf(kBox), before);

    store_.DeleteMsg(newest, true);
    std::string next = Deliver("Subject: c\r\n\r\n3\r\n");
    MailboxRows after = imap_.RowsOf(kBox);
    // The case a count and a highest rowid alone would miss.
    ASSERT_EQ(after.count, before.count);
    ASSERT_EQ(after.highestRowid, before.highestRowid);
    EXPECT_NE(after, before);

    Deliver("Subject: d\r\n\r\n4\r\n");
    EXPECT_NE(imap_.RowsOf(kBox), after);
    after = imap_.RowsOf(kBox);
    store_.DeleteMsg(next, true);
    EXPECT_NE(imap_.RowsOf(kBox), after);
}

// New mail alone is told from any other change, and then only the new rows are synced.
TEST_F(ImapStoreTest, RowsAddedAloneAreSyncedAboveTheNewestKnown) {
    Deliver("Subject: a\r\n\r\n1\r\n");
    std::string second = Deliver("Subject: b\r\n\r\n2\r\n");
    imap_.Sync(kBox, Inbox());
    MailboxRows before = imap_.RowsOf(kBox);

    Deliver("Subject: c\r\n\r\n3\r\n");
    Deliver("Subject: d\r\n\r\n4\r\n");
    MailboxRows now = imap_.RowsOf(kBox);
    auto after = imap_.AddedOnlyAfter(kBox, before, now);
    ASSERT_EQ(after, before.highestRowid);
    imap_.Sync(kBox, Inbox(), after);
    EXPECT_EQ(Uids(imap_.Messages(Inbox().id)), (std::vector<std::int64_t>{1, 2, 3, 4}));

    // An older row deleted and two delivered: more rows than before, but not by new ones
    // alone; nor when the newest known row went and its rowid came back.
    before = imap_.RowsOf(kBox);
    store_.DeleteMsg(second, true);
    Deliver("Subject: e\r\n\r\n5\r\n");
    Deliver("Subject: f\r\n\r\n6\r\n");
    EXPECT_EQ(imap_.AddedOnlyAfter(kBox, before, imap_.RowsOf(kBox)), std::nullopt);
    imap_.Sync(kBox, Inbox());
    before = imap_.RowsOf(kBox);
    store_.DeleteMsg(imap_.FileOf(Inbox().id, 6)->msgId, true);
    Deliver("Subject: g\r\n\r\n7\r\n");
    Deliver("Subject: h\r\n\r\n8\r\n");
    EXPECT_EQ(imap_.AddedOnlyAfter(kBox, before, imap_.RowsOf(kBox)), std::nullopt);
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
    imap_.Append(kBox, *child, "Subject: y\r\n\r\ny\r\n", 0, {}, "2026-01-01 00:00:00");
    imap_.Expunge(child->id, {2});
    EXPECT_EQ(test::QueryInt(store_, "SELECT COUNT(*) FROM aImapExpunged"), 1);
    EXPECT_TRUE(imap_.DeleteFolder(kBox, "Work/2026"));
    EXPECT_EQ(test::QueryInt(store_, "SELECT COUNT(*) FROM aImapExpunged"), 0);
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

// A file from before \Recent and the removed UIDs were kept: the folders get the columns,
// none of their messages is recent, and nothing removed before is claimed to be known.
TEST(ImapSchema, UpgradeAddsTheRecentAndExpungedParts) {
    test::TempInstall install;
    TvkMailServer store(install.Root());
    ImapStore imap(store);
    imap.EnsureFolders("joe@office.example");
    auto inbox = *imap.Folder("joe@office.example", "INBOX");
    imap.Append("joe@office.example", inbox, "Subject: a\r\n\r\na\r\n", 0, {}, "2026-01-01 00:00:00");
    store.Db().ExecScript(
        "DROP TABLE aImapExpunged; ALTER TABLE aImapFolder DROP COLUMN tRecentUid;"
        " ALTER TABLE aImapFolder DROP COLUMN tExpungedFloor;");
    auto missing = MissingSchemaParts(store.Db());
    ASSERT_EQ(missing.size(), 3u);
    for (const auto& part : missing) EXPECT_TRUE(AddedByUpgrade(part)) << part;
    store.UpgradeDatabase();
    EXPECT_TRUE(MissingSchemaParts(store.Db()).empty());
    inbox = *imap.Folder("joe@office.example", "INBOX");
    EXPECT_EQ(inbox.recentUid, 1);
    EXPECT_EQ(imap.ExpungedSince(inbox.id, 0), std::nullopt);
    EXPECT_EQ(imap.ExpungedSince(inbox.id, inbox.highestModSeq), std::vector<std::int64_t>{});
    // A second upgrade finds the columns and writes no failure.
    store.UpgradeDatabase();
    EXPECT_EQ(test::QueryInt(store, "SELECT COUNT(*) FROM aEvent WHERE tCata = 3 AND tSuc = 0 AND tDetail LIKE '%aImap%'"),
              0);
}

}  // namespace
}  // namespace orvex
