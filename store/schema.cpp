#include "store/schema.h"

#include <algorithm>

#include "store/text_util.h"

namespace orvex {

namespace {

// Text columns compare without regard to case; yes/no columns hold 0/1; dates are
// local time "YYYY-MM-DD HH:MM:SS".
// The console's lists read one mailbox or one event category, newest first, a page at a
// time. The quota check at every RCPT sums one mailbox's sizes from its index alone,
// without a table read per stored message. UpgradeDatabase adds them to older files.
constexpr const char* kReadIndexes = R"sql(
CREATE INDEX IF NOT EXISTS aLocalMsg_RcptDate ON aLocalMsg (tRcpt, tDate);
CREATE INDEX IF NOT EXISTS aEvent_CataDate ON aEvent (tCata, tDate);
CREATE INDEX IF NOT EXISTS aLocalMsg_RcptSize ON aLocalMsg (tRcpt, tSize);
CREATE INDEX IF NOT EXISTS aEvent_Rcpt ON aEvent (tRcpt);
)sql";

// The IMAP service's folders and what it keeps per message beyond aLocalMsg. Every
// message of a folder is an aLocalMsg row of its mailbox (so the quota counts it): INBOX
// holds the rows in state 0, the mail POP3 serves; the other folders hold rows in state
// kImapFolderState, which POP3 never lists. A row gets its aImapMsg row (UID, flags,
// mod-sequence) when the IMAP service first sees it; aImapMsg rows whose aLocalMsg row is
// gone are expunged there. Folder identifiers are never reused (AUTOINCREMENT), and a
// folder's UIDs only grow (tUidNext), so a UID is never given twice within a UIDVALIDITY.
// A deleted folder's row stays under the empty mailbox name, so that its UIDVALIDITY
// is never given again. Folder names compare exactly (INBOX is kept in capitals).
// tRecentUid is the highest UID a session has taken as recent (the first session to
// select a folder after a message arrived sees it \Recent). aImapExpunged keeps the UIDs
// expunged from a folder with the mod-sequence of their removal, so that a client can
// learn what vanished since it last looked; every expunge after the folder's
// tExpungedFloor is there (older ones are pruned, raising the floor).
constexpr const char* kImapTables = R"sql(
CREATE TABLE IF NOT EXISTS aImapFolder (
  tFolderID      INTEGER PRIMARY KEY AUTOINCREMENT,
  MailBox        TEXT COLLATE NOCASE NOT NULL,
  tName          TEXT NOT NULL,
  tSpecialUse    TEXT,
  tUidValidity   INTEGER NOT NULL,
  tUidNext       INTEGER NOT NULL DEFAULT 1,
  tHighestModSeq INTEGER NOT NULL DEFAULT 1,
  tSubscribed    INTEGER NOT NULL DEFAULT 1,
  tRecentUid     INTEGER NOT NULL DEFAULT 0,
  tExpungedFloor INTEGER NOT NULL DEFAULT 0,
  UNIQUE (MailBox, tName));
CREATE TABLE IF NOT EXISTS aImapMsg (
  tMsgID    TEXT COLLATE NOCASE NOT NULL PRIMARY KEY,
  tFolderID INTEGER NOT NULL,
  tUid      INTEGER NOT NULL,
  tFlags    INTEGER NOT NULL DEFAULT 0,
  tKeywords TEXT NOT NULL DEFAULT '',
  tModSeq   INTEGER NOT NULL DEFAULT 1);
CREATE UNIQUE INDEX IF NOT EXISTS aImapMsg_FolderUid ON aImapMsg (tFolderID, tUid);
CREATE TABLE IF NOT EXISTS aImapExpunged (
  tFolderID INTEGER NOT NULL,
  tUid      INTEGER NOT NULL,
  tModSeq   INTEGER NOT NULL,
  PRIMARY KEY (tFolderID, tUid));
CREATE INDEX IF NOT EXISTS aImapExpunged_FolderModSeq ON aImapExpunged (tFolderID, tModSeq);
)sql";

// The aImapFolder columns added after the table first shipped, and how a folder that
// existed before gets its value: no message it already held is recent, and nothing
// expunged before the upgrade is known.
struct AddedImapColumn {
    const char* name;
    const char* definition;
    const char* firstValue;
};
constexpr AddedImapColumn kAddedImapColumns[] = {
    {"tRecentUid", "ALTER TABLE aImapFolder ADD COLUMN tRecentUid INTEGER NOT NULL DEFAULT 0",
     "UPDATE aImapFolder SET tRecentUid = tUidNext - 1"},
    {"tExpungedFloor", "ALTER TABLE aImapFolder ADD COLUMN tExpungedFloor INTEGER NOT NULL DEFAULT 0",
     "UPDATE aImapFolder SET tExpungedFloor = tHighestModSeq"},
};

constexpr const char* kSchema = R"sql(
CREATE TABLE aPara (
  tPara  TEXT COLLATE NOCASE NOT NULL UNIQUE,
  tValue TEXT COLLATE NOCASE);
CREATE TABLE aLocalBox (
  MailBox     TEXT COLLATE NOCASE NOT NULL UNIQUE,
  LocalBox    TEXT COLLATE NOCASE,
  tDomain     TEXT COLLATE NOCASE,
  tPassword   TEXT COLLATE NOCASE,
  tPassDate   TEXT,
  tSize       INTEGER,
  ForwardMail TEXT COLLATE NOCASE,
  Name        TEXT COLLATE NOCASE,
  Tel         TEXT COLLATE NOCASE,
  Mobil       TEXT COLLATE NOCASE,
  Depart      TEXT COLLATE NOCASE,
  tPosition   TEXT COLLATE NOCASE,
  SendOut     INTEGER NOT NULL DEFAULT 0,
  Forward     INTEGER NOT NULL DEFAULT 0,
  Gender      INTEGER NOT NULL DEFAULT 0,
  tLocked     INTEGER NOT NULL DEFAULT 0,
  tAdmin      INTEGER NOT NULL DEFAULT 0,
  tMailCount  INTEGER);
CREATE TABLE aDomain (
  tDomain TEXT COLLATE NOCASE NOT NULL UNIQUE);
CREATE TABLE aMailGroup (
  tMailGroup TEXT COLLATE NOCASE NOT NULL UNIQUE,
  tMail      TEXT COLLATE NOCASE);
CREATE TABLE aWatch (
  tMail TEXT COLLATE NOCASE NOT NULL UNIQUE);
CREATE TABLE aInetBox (
  tCaption    TEXT COLLATE NOCASE NOT NULL UNIQUE,
  tInetMail   TEXT COLLATE NOCASE,
  tPop3Server TEXT COLLATE NOCASE,
  tUser       TEXT COLLATE NOCASE,
  tPasswd     TEXT COLLATE NOCASE,
  tLocalBox   TEXT COLLATE NOCASE,
  tRemain     INTEGER NOT NULL DEFAULT 0,
  tSmtp       TEXT(50) COLLATE NOCASE,
  tUseSmtp    INTEGER NOT NULL DEFAULT 0,
  tAuth       INTEGER NOT NULL DEFAULT 0);
CREATE TABLE aTimeZone (
  tTime INTEGER NOT NULL UNIQUE,
  t1 INTEGER NOT NULL DEFAULT 0, t2 INTEGER NOT NULL DEFAULT 0, t3 INTEGER NOT NULL DEFAULT 0,
  t4 INTEGER NOT NULL DEFAULT 0, t5 INTEGER NOT NULL DEFAULT 0, t6 INTEGER NOT NULL DEFAULT 0,
  t7 INTEGER NOT NULL DEFAULT 0);
CREATE TABLE aLocalMsg (
  tMsgID    TEXT COLLATE NOCASE NOT NULL,
  tMsg      TEXT,
  tPriority INTEGER,
  tSubject  TEXT COLLATE NOCASE,
  tSender   TEXT COLLATE NOCASE,
  tRcpt     TEXT COLLATE NOCASE,
  tDate     TEXT,
  tSize     INTEGER,
  tDelete   INTEGER NOT NULL DEFAULT 0,
  tState    INTEGER NOT NULL DEFAULT 0);
CREATE TABLE aOutMsg (
  tMsgID    TEXT COLLATE NOCASE NOT NULL,
  tMsg      TEXT,
  tPriority INTEGER,
  tSubject  TEXT COLLATE NOCASE,
  tSender   TEXT COLLATE NOCASE,
  tRcpt     TEXT COLLATE NOCASE,
  tDate     TEXT,
  tSize     INTEGER,
  tSendTime INTEGER NOT NULL DEFAULT 0,
  tSending  INTEGER NOT NULL DEFAULT 0,
  tSmtp     TEXT(50) COLLATE NOCASE);
CREATE TABLE aEvent (
  ID       INTEGER PRIMARY KEY AUTOINCREMENT,
  tDate    TEXT,
  tSender  TEXT COLLATE NOCASE,
  tRcpt    TEXT COLLATE NOCASE,
  tSubject TEXT COLLATE NOCASE,
  tSuc     INTEGER NOT NULL DEFAULT 0,
  tCata    INTEGER,
  tDetail  TEXT);
-- A mailbox's list is read by recipient in insertion (rowid) order.
CREATE INDEX aLocalMsg_Rcpt ON aLocalMsg (tRcpt, tState);
CREATE UNIQUE INDEX aLocalMsg_MsgID ON aLocalMsg (tMsgID);
CREATE UNIQUE INDEX aOutMsg_MsgID ON aOutMsg (tMsgID);
CREATE INDEX aOutMsg_Date ON aOutMsg (tDate);
CREATE INDEX aEvent_Date ON aEvent (tDate);
)sql";

}  // namespace

void CreateSchema(Database& db) {
    db.ExecScript(kSchema);
    CreateReadIndexes(db);
    CreateImapTables(db);
}

void CreateImapTables(Database& db) {
    db.ExecScript(kImapTables);
    for (const auto& column : kAddedImapColumns) {
        auto& q = db.Prepare("SELECT 1 FROM pragma_table_info('aImapFolder') WHERE name = ?1");
        q.Bind({std::string_view(column.name)});
        bool have = q.Step();
        q.Reset();
        if (have) continue;
        InWriteTransaction(db, [&] {
            db.ExecScript(column.definition);
            db.ExecScript(column.firstValue);
        });
    }
}

void CreateReadIndexes(Database& db) { db.ExecScript(kReadIndexes); }

namespace {
// The first column of every row; args, when given, are bound to ?1, ?2.
std::vector<std::string> Column(Database& db, const char* sql, std::string_view arg = {},
                                std::string_view arg2 = {}) {
    auto& q = db.Prepare(sql);
    q.Bind({});
    if (!arg.empty()) q.Bind(1, arg);
    if (!arg2.empty()) q.Bind(2, arg2);
    std::vector<std::string> values;
    while (q.Step()) values.push_back(q.Text(0));
    q.Reset();
    return values;
}
}  // namespace

std::vector<std::string> ReferenceTables() {
    // The reference is the schema a new install gets, built in memory.
    Database reference(":memory:", true);
    CreateSchema(reference);
    return Column(reference, "SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'a%'");
}

std::vector<std::string> MissingSchemaParts(Database& db, std::string_view schema) {
    Database reference(":memory:", true);
    CreateSchema(reference);
    constexpr const char* kTables = "SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'a%'";
    constexpr const char* kColumns = "SELECT name FROM pragma_table_info(?1, ?2)";
    std::vector<std::string> missing;
    for (const auto& table : Column(reference, kTables)) {
        auto have = Column(db, kColumns, table, schema);
        if (have.empty()) {
            missing.push_back("table " + table);
            continue;
        }
        for (const auto& column : Column(reference, kColumns, table, "main"))
            if (std::none_of(have.begin(), have.end(), [&](const std::string& c) { return EqualsNoCase(c, column); }))
                missing.push_back("column " + table + "." + column);
    }
    return missing;
}

bool AddedByUpgrade(std::string_view part) {
    for (std::string_view added : {"column aInetBox.tSmtp", "column aInetBox.tUseSmtp", "column aInetBox.tAuth",
                                   "column aOutMsg.tSmtp", "table aImapFolder", "table aImapMsg",
                                   "table aImapExpunged", "column aImapFolder.tRecentUid",
                                   "column aImapFolder.tExpungedFloor"})
        if (EqualsNoCase(part, added)) return true;
    return false;
}

const std::vector<std::pair<std::string, std::string>>& DefaultParameters() {
    static const std::vector<std::pair<std::string, std::string>> kDefaults = {
        {"AdminCheck", "N"},        {"Administrator", "admin"},   {"Pass", ""},
        {"Auth", "Y"},              {"SenderFiltered", "Y"},      {"InFilter", "N"},
        {"SmtpMailLimit", "10000000"}, {"SmtpRcptCount", "100"},  {"SmtpCount", "10"},
        {"SmtpPort", "25"},         {"Pop3Port", "110"},          {"WebPort", "80"},
        {"MailDir", ""},            {"ExternalBackOnly", "N"},    {"MailManage", ""},
        {"FirstTry", "30"},         {"SecondTry", "60"},          {"ThirdTry", "120"},
        {"OtherTry", "240"},        {"Expired", "5760"},          {"ReceiveInterval", "10"},
        {"UseDial", "N"},           {"DialName", ""},             {"DialUser", ""},
        {"DialPass", ""},           {"HangDial", "N"},            {"UseDD", "N"},
        {"DDUser", ""},             {"DDPass", ""},               {"MTAUseSmtp", "N"},
        {"MTASmtp", ""},            {"MTAUser", ""},              {"MTAPass", ""},
        {"BootStartService", "Y"},  {"DayCount", ""},             {"SendThreadCount", ""},
        {"WebCode", ""},            {"SubmissionPort", "0"},
    };
    return kDefaults;
}

void EnsureTimeZoneRows(Database& db) {
    auto& count = db.Prepare("SELECT COUNT(*) FROM aTimeZone");
    count.Step();
    bool empty = count.Int(0) == 0;
    count.Reset();
    if (!empty) return;
    auto& insert = db.Prepare("INSERT INTO aTimeZone (tTime,t1,t2,t3,t4,t5,t6,t7) VALUES (?1,1,1,1,1,1,1,1)");
    for (std::int64_t hour = 0; hour < 24; ++hour) insert.Bind({hour}).Run();
}

void SeedNewDatabase(Database& db) {
    db.ExecScript("BEGIN");
    try {
        auto& insert = db.Prepare("INSERT INTO aPara (tPara, tValue) VALUES (?1, ?2)");
        for (const auto& [name, value] : DefaultParameters())
            insert.Bind({std::string_view(name), std::string_view(value)}).Run();
        EnsureTimeZoneRows(db);
        db.ExecScript("COMMIT");
    } catch (...) {
        db.ExecScript("ROLLBACK");
        throw;
    }
}

}  // namespace orvex
