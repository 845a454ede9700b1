// Editing the directory: mailboxes, domains, mail groups and backup mailboxes. The
// console and orvexctl share these operations; the services only read the directory
// (mail_server.h). Errors are thrown as StoreError carrying the text to show.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/mail_server.h"

namespace orvex {

// One aLocalBox row as the mailbox dialog edits it, with the dialog's defaults.
struct MailBoxRecord {
    std::string mailBox;   // box@domain, the key
    std::string localBox;  // the part before "@"
    std::string domain;
    std::string password;  // plain text; stored enciphered under the mailbox key
    std::string passDate;  // when the console last saved it (read only)
    std::int64_t size = 2;  // megabytes, kMinBoxSize..kMaxBoxSize
    std::string name, tel, mobil, depart, position;
    bool sendOut = true;      // "Can Relay Mail:"
    bool dontBackup = false;  // "Don't Backup" (column Forward)
    bool male = true;         // column Gender
    bool locked = false;
    bool admin = false;
};

class DirectoryAdmin {
public:
    static constexpr std::int64_t kMinBoxSize = 1;
    static constexpr std::int64_t kMaxBoxSize = 200;

    explicit DirectoryAdmin(TvkMailServer& store) : store_(store) {}

    // ---- Mailboxes ----
    std::vector<std::string> ListMailBoxes();
    // The row of the address (any letter case), its password deciphered; nullopt when absent.
    std::optional<MailBoxRecord> ReadMailBox(std::string_view address);
    // Inserts or updates the row of box@domain: box name, domain and password are trimmed,
    // the address is built from them, the password enciphered again and tPassDate set to now.
    // ForwardMail is written empty. A size outside 1..200 or an empty box name or domain is
    // refused.
    void SaveMailBox(const MailBoxRecord& box);
    // Deletes the mailbox, every internet mailbox collected into it, its backup entry and
    // its line in every group, in one transaction, so that no list keeps routing mail to
    // an address nothing reads; its stored mail stays.
    void DeleteMailBox(std::string_view address);

    // Deletes the row whose column equals the value (any letter case); throws
    // 'The value "v" doesn't exist.' when none does. Table and column must be names of
    // the schema; the value is bound.
    void DeleteByKey(std::string_view table, std::string_view column, std::string_view value);
    // The distinct values of a column, optionally where filterColumn equals filterValue.
    std::vector<std::string> ListDistinct(std::string_view table, std::string_view column,
                                          std::string_view filterColumn = {}, std::string_view filterValue = {});

    // ---- Domains (names stored as given) ----
    std::vector<std::string> ListDomains();
    // Renames the row of oldName to newName, or adds newName when oldName is blank or no
    // row carries it.
    void SaveDomain(std::string_view newName, std::string_view oldName);
    void DeleteDomain(std::string_view name);

    // ---- Mail groups ----
    std::vector<std::string> ListGroups() { return ListDistinct("aMailGroup", "tMailGroup"); }
    // Renames the group oldName, or adds newName without members when no row carries oldName.
    void SaveGroup(std::string_view newName, std::string_view oldName);
    // Adds a member line unless one equals it in any letter case; false when it was there.
    bool AddGroupMember(std::string_view group, std::string_view address);
    // Removes the member line equal to the address in any letter case; an error when none is.
    void RemoveGroupMember(std::string_view group, std::string_view address);
    // Deletes the group and every internet mailbox collected into it.
    void DeleteGroup(std::string_view group);

    // ---- Backup mailboxes (the watch list) ----
    // False when the address was listed already (any letter case).
    bool AddWatch(std::string_view address);
    // False when the address was not listed.
    bool RemoveWatch(std::string_view address);

private:
    // DeleteByKey whose every failure reads 'The <kind> "value" doesn't exist.'.
    void DeleteNamed(std::string_view kind, std::string_view table, std::string_view column, std::string_view value);
    // The member lines of a group; throws "MailGroup g doesn't exist!".
    std::vector<std::string> MemberLines(std::string_view group);
    void WriteMemberLines(std::string_view group, const std::vector<std::string>& lines);

    TvkMailServer& store_;
};

}  // namespace orvex
