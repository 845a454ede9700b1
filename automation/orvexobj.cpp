// The C interface of liborvexobj: opaque handles around the automation objects. No
// exception leaves this file; a failure becomes ORVEXOBJ_E_UNEXPECTED plus the
// thread's error info (text and ProgID), as the objects' callers expect.
#include "automation/orvexobj.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "automation/objects.h"

// Opaque handle wrappers; Member, ReadText and ReadNumber reach the object through the field named
// object and its type's kProgId.
struct OrvexDomains {
    orvex::automation::Domains object;
};
struct OrvexMailBox {
    orvex::automation::MailBox object;
};
struct OrvexServer {
    orvex::automation::Server object;
};

namespace {

struct ErrorInfo {
    std::string description;
    std::string source;
};
// thread_local, so a failure on one thread never overwrites the error info another thread is about
// to read.
thread_local ErrorInfo lastError;

// If storing the text throws, both fields are cleared instead, so no exception escapes and the
// failure code is still returned.
int32_t Fail(const char* source, std::string description) noexcept {
    try {
        lastError.description = std::move(description);
        lastError.source = source;
    } catch (...) {
        lastError.description.clear();
        lastError.source.clear();
    }
    return ORVEXOBJ_E_UNEXPECTED;
}

// Runs one member: clears the thread's error info, checks the handle and turns any
// exception into the failure code.
template <class Handle, class Body>
int32_t Member(Handle* handle, Body&& body) noexcept {
    using Object = decltype(handle->object);
    // Cleared before anything else, so after a success GetErrorInfo reports two empty texts.
    lastError.description.clear();
    lastError.source.clear();
    // The ProgID comes from the handle's type, so even a null handle names its class as the
    // source.
    if (!handle) return Fail(Object::kProgId, "the object handle is null");
    try {
        body(handle->object);
        return ORVEXOBJ_S_OK;
    } catch (const std::exception& e) {
        // For example, a GetSize range_error reaches the caller as E_UNEXPECTED, with its what()
        // text as the description and OrvexObj.MailBox as the source.
        return Fail(Object::kProgId, e.what());
    } catch (...) {
        return Fail(Object::kProgId, "unknown error");
    }
}

// NULL becomes the empty view, so members never read through a null pointer.
std::string_view In(const char* text) { return text ? std::string_view(text) : std::string_view(); }

// A copy of text for the caller, released with OrvexObj_FreeString.
char* CopyOut(std::string_view text) {
    // malloc so that OrvexObj_FreeString can release the copy with free; the one extra byte holds
    // the terminating NUL.
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (!copy) throw std::bad_alloc();
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

// Member reads: nothing is written to the out parameter unless the read succeeds.
template <class Handle, class Read>
int32_t ReadText(Handle* handle, char** value, Read read) noexcept {
    return Member(handle, [&](auto& o) {
        // Checked inside Member so the failure carries the ProgID; *value is assigned only after
        // CopyOut succeeds, so a failed read writes nothing.
        if (!value) throw std::invalid_argument("no place for the result (null pointer)");
        *value = CopyOut(read(o));
    });
}

// Like ReadText, but for numbers: *value is set only when read returns without throwing.
template <class Handle, class Read>
int32_t ReadNumber(Handle* handle, int32_t* value, Read read) noexcept {
    return Member(handle, [&](auto& o) {
        if (!value) throw std::invalid_argument("no place for the result (null pointer)");
        *value = read(o);
    });
}

// Writes that the objects accept and ignore.
template <class Handle>
int32_t Ignore(Handle* handle) noexcept {
    // The body is empty, so only a null handle fails; the passed value is dropped.
    return Member(handle, [](auto&) {});
}

}  // namespace

// Creation, release and the page's start and end, alike for the three classes.
#define ORVEXOBJ_LIFECYCLE(Class, Handle)                                                       \
    Handle* OrvexObj_##Class##_Create(void) {                                                  \
        try {                                                                                  \
            return new Handle{};                                                               \
        } catch (...) {                                                                        \
            return nullptr;                                                                    \
        }                                                                                      \
    }                                                                                          \
    void OrvexObj_##Class##_Free(Handle* object) { delete object; }                            \
    int32_t OrvexObj_##Class##_OnStartPage(Handle* object, void* scriptingContext) {           \
        return Member(object, [&](auto& o) { o.OnStartPage(scriptingContext); });              \
    }                                                                                          \
    int32_t OrvexObj_##Class##_OnEndPage(Handle* object) {                                     \
        return Member(object, [](auto& o) { o.OnEndPage(); });                                 \
    }

extern "C" {

// free accepts NULL, which is why NULL is allowed here.
void OrvexObj_FreeString(char* text) { std::free(text); }

int32_t OrvexObj_GetErrorInfo(char** description, char** source) {
    if (!description || !source) return ORVEXOBJ_E_UNEXPECTED;
    try {
        // The description is owned by a unique_ptr until the source copy succeeds; if that copy
        // throws, it is freed and neither out pointer is written.
        std::unique_ptr<char, decltype(&std::free)> text(CopyOut(lastError.description), &std::free);
        *source = CopyOut(lastError.source);
        *description = text.release();
        // lastError is not cleared here, so the same error can be read again until the next member
        // call on this thread.
        return ORVEXOBJ_S_OK;
    } catch (...) {
        return ORVEXOBJ_E_UNEXPECTED;
    }
}

// Each expansion defines Create, Free, OnStartPage and OnEndPage; Create returns NULL rather than
// let an allocation failure cross the C boundary.
ORVEXOBJ_LIFECYCLE(Domains, OrvexDomains)
ORVEXOBJ_LIFECYCLE(MailBox, OrvexMailBox)
ORVEXOBJ_LIFECYCLE(Server, OrvexServer)

int32_t OrvexObj_Domains_GetDomains(OrvexDomains* object, char** value) {
    return ReadText(object, value, [](auto& o) { return o.GetDomains(); });
}
int32_t OrvexObj_Domains_SetDomains(OrvexDomains* object, const char*) { return Ignore(object); }

int32_t OrvexObj_MailBox_GetMailBoxID(OrvexMailBox* object, char** value) {
    return ReadText(object, value, [](auto& o) { return o.GetMailBoxID(); });
}
int32_t OrvexObj_MailBox_SetMailBoxID(OrvexMailBox* object, const char* value) {
    return Member(object, [&](auto& o) { o.SetMailBoxID(In(value)); });
}
int32_t OrvexObj_MailBox_ChangePass(OrvexMailBox* object, const char* oldPass, const char* newPass,
                                    const char* reNewPass) {
    // A NULL for any of the passwords acts as the empty text.
    return Member(object, [&](auto& o) { o.ChangePass(In(oldPass), In(newPass), In(reNewPass)); });
}
int32_t OrvexObj_MailBox_GetExecResult(OrvexMailBox* object, char** value) {
    return ReadText(object, value, [](auto& o) { return o.GetExecResult(); });
}
int32_t OrvexObj_MailBox_SetExecResult(OrvexMailBox* object, const char* value) {
    // Any text is stored as given; it need not be a number.
    return Member(object, [&](auto& o) { o.SetExecResult(In(value)); });
}
int32_t OrvexObj_MailBox_GetSize(OrvexMailBox* object, int32_t* value) {
    // On overflow GetSize throws after setting ExecResult to 1, so the caller gets E_UNEXPECTED,
    // no value and ExecResult 1.
    return ReadNumber(object, value, [](auto& o) { return o.GetSize(); });
}
int32_t OrvexObj_MailBox_SetSize(OrvexMailBox* object, int32_t) { return Ignore(object); }
int32_t OrvexObj_MailBox_GetPubMails(OrvexMailBox* object, char** value) {
    return ReadText(object, value, [](auto& o) { return o.GetPubMails(); });
}
int32_t OrvexObj_MailBox_SetPubMails(OrvexMailBox* object, const char*) { return Ignore(object); }

int32_t OrvexObj_Server_GetSmtpPort(OrvexServer* object, int32_t* value) {
    return ReadNumber(object, value, [](auto& o) { return o.GetSmtpPort(); });
}
int32_t OrvexObj_Server_SetSmtpPort(OrvexServer* object, int32_t value) {
    // A port outside 1 to 65535 throws invalid_argument in TvqMailServer and comes back as
    // E_UNEXPECTED with that text.
    return Member(object, [&](auto& o) { o.SetSmtpPort(value); });
}
int32_t OrvexObj_Server_GetPop3Port(OrvexServer* object, int32_t* value) {
    return ReadNumber(object, value, [](auto& o) { return o.GetPop3Port(); });
}
int32_t OrvexObj_Server_SetPop3Port(OrvexServer* object, int32_t value) {
    return Member(object, [&](auto& o) { o.SetPop3Port(value); });
}

}  // extern "C"
