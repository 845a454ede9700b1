/*
 * Reads and writes aInetBox rows keyed by tCaption through the store's connection, and sets single
 * cells of the weekly aTimeZone table. Save enciphers the password with EncryptText under
 * kMailboxKey and Read deciphers it with DecryptText under the same key, so rows written here hold
 * it only in enciphered form. Delete and SetAvailable report failures as StoreError.
 */
#include "store/inet_box_admin.h"

#include <array>

#include "store/cipher.h"

namespace orvex {

std::vector<std::string> InetBoxAdmin::ListCaptions() {
    std::vector<std::string> captions;
    // q is a reference held by the connection, not a local statement, so it is reset before
    // returning to leave it ready for its next use.
    auto& q = store_.Db().Prepare("SELECT tCaption FROM aInetBox ORDER BY rowid");
    q.Bind({});
    while (q.Step()) captions.push_back(q.Text(0));
    q.Reset();
    return captions;
}

InetBoxRecord InetBoxAdmin::Read(std::string_view caption) {
    InetBoxRecord box;
    box.caption = caption;
    auto& q = store_.Db().Prepare(
        "SELECT tInetMail, tPop3Server, tUser, tPasswd, tLocalBox, tRemain, tSmtp, tUseSmtp, tAuth "
        "FROM aInetBox WHERE tCaption = ?1");
    q.Bind({caption});
    // Without a matching row every field stays at its default, and the caption is still the one
    // asked for.
    if (q.Step()) {
        box.inetMail = q.Text(0);
        box.pop3Server = q.Text(1);
        box.user = q.Text(2);
        box.password = DecryptText(q.Text(3), kMailboxKey);
        box.localBox = q.Text(4);
        box.remain = q.Bool(5);
        box.smtp = q.Text(6);
        box.useSmtp = q.Bool(7);
        box.auth = q.Bool(8);
    }
    q.Reset();
    return box;
}

bool InetBoxAdmin::Exists(std::string_view caption) {
    auto& q = store_.Db().Prepare("SELECT 1 FROM aInetBox WHERE tCaption = ?1");
    q.Bind({caption});
    bool found = q.Step();
    q.Reset();
    return found;
}

void InetBoxAdmin::Save(const InetBoxRecord& box) {
    std::string password = EncryptText(box.password, kMailboxKey);
    // An upsert keyed on tCaption: a new caption inserts a row, and an existing one has every
    // other column overwritten. The bound values follow the column list, where tUseSmtp comes
    // before tSmtp, unlike the SELECT in Read.
    store_.Db()
        .Prepare(
            "INSERT INTO aInetBox (tCaption, tInetMail, tPop3Server, tUser, tPasswd, tLocalBox, tRemain, tUseSmtp, "
            "tSmtp, tAuth) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) ON CONFLICT (tCaption) DO UPDATE SET "
            "tInetMail = excluded.tInetMail, tPop3Server = excluded.tPop3Server, tUser = excluded.tUser, "
            "tPasswd = excluded.tPasswd, tLocalBox = excluded.tLocalBox, tRemain = excluded.tRemain, "
            "tUseSmtp = excluded.tUseSmtp, tSmtp = excluded.tSmtp, tAuth = excluded.tAuth")
        .Bind({std::string_view(box.caption), std::string_view(box.inetMail), std::string_view(box.pop3Server),
               std::string_view(box.user), std::string_view(password), std::string_view(box.localBox),
               std::int64_t{box.remain}, std::int64_t{box.useSmtp}, std::string_view(box.smtp),
               std::int64_t{box.auth}})
        .Run();
}

void InetBoxAdmin::Delete(std::string_view caption) {
    // Run gives the number of rows deleted, so zero means no row had that caption.
    int deleted = store_.Db().Prepare("DELETE FROM aInetBox WHERE tCaption = ?1").Bind({caption}).Run();
    if (deleted == 0) throw StoreError("The InetBoxCaption \"" + std::string(caption) + "\" doesn't exist.");
}

void InetBoxAdmin::SetAvailable(int weekday, int hour, bool available) {
    // The column is chosen from this list, never built from the caller's text.
    static const std::array<const char*, 7> kUpdates = {
        "UPDATE aTimeZone SET t1 = ?1 WHERE tTime = ?2", "UPDATE aTimeZone SET t2 = ?1 WHERE tTime = ?2",
        "UPDATE aTimeZone SET t3 = ?1 WHERE tTime = ?2", "UPDATE aTimeZone SET t4 = ?1 WHERE tTime = ?2",
        "UPDATE aTimeZone SET t5 = ?1 WHERE tTime = ?2", "UPDATE aTimeZone SET t6 = ?1 WHERE tTime = ?2",
        "UPDATE aTimeZone SET t7 = ?1 WHERE tTime = ?2"};
    // Checked before indexing kUpdates: weekday 3 selects kUpdates[2], which sets column t3.
    if (weekday < 1 || weekday > 7) throw StoreError("Timezone doesn't exists.");
    store_.LoadDialSchedule();  // makes the 24 rows of an empty table
    int changed = store_.Db()
                      .Prepare(kUpdates[static_cast<std::size_t>(weekday - 1)])
                      .Bind({std::int64_t{available}, std::int64_t{hour}})
                      .Run();
    // The hour is not range-checked here: an hour that matches no tTime changes no row and throws
    // here.
    if (changed == 0) throw StoreError("Timezone doesn't exists.");
}

}  // namespace orvex
