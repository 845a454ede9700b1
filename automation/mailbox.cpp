#include <chrono>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>

#include "automation/objects.h"
#include "store/cipher.h"
#include "store/login_failures.h"
#include "store/mail_server.h"
#include "store/text_util.h"

namespace orvex::automation {

namespace {

// Stores the enciphered password. A failure is recorded as a system event (without the
// password) and reported as false, which the page sees as ExecResult 1.
bool SavePassword(TvkMailServer& store, std::string_view address, const std::string& cipherText) {
    std::string problem;
    try {
        int changed = store.Db()
                          .Prepare("UPDATE aLocalBox SET tPassword = ?1 WHERE MailBox = ?2")
                          .Bind({std::string_view(cipherText), address})
                          .Run();
        if (changed == 1) return true;
        problem = "the mailbox no longer exists";
    } catch (const StoreError& e) {
        problem = e.what();
    }
    store.WriteEvent("", address, kEventSystem, false,
                     "The new password of mailbox " + std::string(address) + " was not saved: " + problem);
    return false;
}

// A wrong old password is a failed password check like a failed login: counted per
// mailbox in the install's shared table, written as an event, and once the mailbox has
// more than the free failures in the window the answer waits.
void BrakeWrongOldPassword(TvkMailServer& store, const std::filesystem::path& root, std::string_view address) {
    store.WriteEvent("", address, kEventSystem, false,
                     "ChangePass: wrong old password for mailbox " + std::string(address));
    std::unique_ptr<LoginFailures> failures;
    try {
        failures = std::make_unique<LoginFailures>(root, /*create=*/false);
    } catch (const StoreError&) {
        return;  // no table the services made, or one this program may not open: the event stays
    }
    auto ticks = [](std::chrono::steady_clock::time_point t) { return t.time_since_epoch().count(); };
    auto now = std::chrono::steady_clock::now();
    auto counts = failures->Add("changepass " + ToLower(address), ticks(now), ticks(now - kLoginFailureWindow),
                                ticks(now - std::chrono::minutes(1)));
    std::this_thread::sleep_for(LoginFailureDelay(counts.key));
}

}  // namespace

void MailBox::ChangePass(std::string_view oldPass, std::string_view newPass, std::string_view reNewPass) {
    SetCode(kChangePassUnfinished);
    if (Trim(newPass) != Trim(reNewPass)) {
        SetCode(kChangePassRepeatDiffers);
        return;
    }
    TvkMailServer store(Root());
    auto& q = store.Db().Prepare("SELECT tPassword FROM aLocalBox WHERE MailBox = ?1");
    q.Bind({std::string_view(mailBoxId_)});
    if (!q.Step()) {
        SetCode(kChangePassNoMailBox);
        return;
    }
    const std::string stored = q.Text(0);
    q.Reset();
    // Web pages compare exactly: neither the typed nor the stored text is trimmed.
    if (EncryptText(oldPass, kMailboxKey) != stored) {
        BrakeWrongOldPassword(store, Root(), mailBoxId_);
        SetCode(kChangePassWrongOldPass);
        return;
    }
    bool saved = SavePassword(store, mailBoxId_, EncryptText(newPass, kMailboxKey));
    SetCode(saved ? kChangePassDone : kChangePassSaveFailed);
}

std::int32_t MailBox::GetSize() {
    SetCode(kReadStarted);
    TvkMailServer store(Root());
    auto& q = store.Db().Prepare("SELECT tSize FROM aLocalBox WHERE MailBox = ?1");
    q.Bind({std::string_view(mailBoxId_)});
    if (!q.Step()) {
        SetCode(kReadNotFound);
        return 0;
    }
    const std::int64_t megabytes = q.Int(0);
    q.Reset();
    constexpr std::int64_t kBytesPerMegabyte = 1000000;
    if (megabytes > std::numeric_limits<std::int32_t>::max() / kBytesPerMegabyte ||
        megabytes < std::numeric_limits<std::int32_t>::min() / kBytesPerMegabyte)
        throw std::range_error("the size of mailbox " + mailBoxId_ + " (" + std::to_string(megabytes) +
                               " MB) does not fit in a 32-bit number of bytes");
    SetCode(kReadFound);
    return static_cast<std::int32_t>(megabytes * kBytesPerMegabyte);
}

std::string MailBox::GetPubMails() {
    SetCode(kReadStarted);
    TvkMailServer store(Root());
    auto& q = store.Db().Prepare("SELECT MailBox, Name FROM aLocalBox ORDER BY Name, MailBox");
    q.Bind({});
    std::string list;
    while (q.Step()) list += q.Text(1) + "," + q.Text(0) + ";";
    return list;
}

}  // namespace orvex::automation
