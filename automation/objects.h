// The automation objects a web page creates: Domains, MailBox and Server. Each member
// call finds the install directory again and opens its own database connection; a
// failure is thrown to the caller (the C interface turns it into an error code, the
// error text and the object's ProgID).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "automation/automation_root.h"

namespace orvex::automation {

// What all three objects share: the page's scripting context, kept from OnStartPage
// until OnEndPage, and the way to the install directory.
class AutomationObject {
public:
    explicit AutomationObject(RootLocator locateRoot = [] { return AutomationRoot(); })
        : locateRoot_(std::move(locateRoot)) {}

    void OnStartPage(void* scriptingContext) { context_ = scriptingContext; }
    void OnEndPage() { context_ = nullptr; }
    void* ScriptingContext() const { return context_; }

protected:
    std::filesystem::path Root() const { return locateRoot_(); }

private:
    RootLocator locateRoot_;
    void* context_ = nullptr;
};

class Domains : public AutomationObject {
public:
    static constexpr const char* kProgId = "OrvexObj.Domains";
    using AutomationObject::AutomationObject;

    // Every local domain, in order, joined with ";" ("" when there is none).
    std::string GetDomains() const;
};

// ExecResult codes of ChangePass.
enum ChangePassCode : int {
    kChangePassUnfinished = -1,
    kChangePassDone = 0,
    kChangePassSaveFailed = 1,
    kChangePassWrongOldPass = 2,
    kChangePassRepeatDiffers = 3,
    kChangePassNoMailBox = -2,
};

// ExecResult codes of Size and PubMails.
enum MailBoxReadCode : int { kReadFound = 0, kReadStarted = 1, kReadNotFound = 2 };

class MailBox : public AutomationObject {
public:
    static constexpr const char* kProgId = "OrvexObj.MailBox";
    using AutomationObject::AutomationObject;

    // The full address the other members work on; empty at creation.
    const std::string& GetMailBoxID() const { return mailBoxId_; }
    void SetMailBoxID(std::string_view address) { mailBoxId_ = address; }

    // The code of the last ChangePass, Size or PubMails as text; empty at creation.
    // Writing it replaces the text and changes nothing else.
    const std::string& GetExecResult() const { return execResult_; }
    void SetExecResult(std::string_view value) { execResult_ = value; }

    // Changes the mailbox's password; the outcome is the ChangePassCode in ExecResult.
    // The new password and its repetition are compared trimmed; the old password is
    // checked and the new one stored exactly as given.
    void ChangePass(std::string_view oldPass, std::string_view newPass, std::string_view reNewPass);

    // The size limit in bytes (tSize megabytes times 1000000), 0 for an unknown mailbox.
    // Throws when the product does not fit in 32 bits.
    std::int32_t GetSize();

    // "Name,address;" for every local mailbox, ordered by owner name.
    std::string GetPubMails();

private:
    void SetCode(int code) { execResult_ = std::to_string(code); }

    std::string mailBoxId_;
    std::string execResult_;
};

class Server : public AutomationObject {
public:
    static constexpr const char* kProgId = "OrvexObj.Server";
    using AutomationObject::AutomationObject;

    std::int32_t GetSmtpPort() const;
    void SetSmtpPort(std::int32_t port) const;
    std::int32_t GetPop3Port() const;
    void SetPop3Port(std::int32_t port) const;
};

}  // namespace orvex::automation
