/*
 * liborvexobj: the automation objects for the office's web pages, as a plain C
 * interface that any language's foreign-function interface can load (PHP FFI,
 * Python ctypes, Perl FFI::Platypus, ...).
 *
 * Objects. Domains, MailBox and Server are opaque handles made by ..._Create and
 * released by ..._Free (NULL when creation fails; Free accepts NULL). Creating an object
 * touches nothing; every member call finds the install directory (ORVEX_ROOT, else
 * Root= in /etc/orvex/orvex.conf), opens its own connection to Mail.dat and closes it
 * before returning. A handle may be used by one thread at a time; different handles
 * may be used by different threads at once.
 *
 * Results. Every member returns ORVEXOBJ_S_OK (0) or ORVEXOBJ_E_UNEXPECTED
 * (0x8000FFFF as a signed 32-bit number). After a failure, OrvexObj_GetErrorInfo gives
 * the error text and the source: the ProgID of the object's class ("OrvexObj.Domains",
 * "OrvexObj.MailBox" or "OrvexObj.Server"). The error stays available until the next
 * call of a member on the same thread.
 *
 * Texts are UTF-8, NUL-terminated. Texts passed in are only read during the call; NULL
 * stands for the empty text. Every text handed out through a char** is the caller's:
 * release it with OrvexObj_FreeString. Nothing is written to an out parameter when the
 * call fails.
 */
#ifndef ORVEXOBJ_H
#define ORVEXOBJ_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ORVEXOBJ_API __attribute__((visibility("default")))

#define ORVEXOBJ_S_OK ((int32_t)0)
#define ORVEXOBJ_E_UNEXPECTED ((int32_t)-2147418113) /* 0x8000FFFF */

typedef struct OrvexDomains OrvexDomains;
typedef struct OrvexMailBox OrvexMailBox;
typedef struct OrvexServer OrvexServer;

/* Texts handed out by the library; NULL is accepted. */
ORVEXOBJ_API void OrvexObj_FreeString(char* text);

/* The last failure of a member on this thread: its text and its source, each a new text
 * for OrvexObj_FreeString (both empty when the last call succeeded). */
ORVEXOBJ_API int32_t OrvexObj_GetErrorInfo(char** description, char** source);

/* ---- Domains ---- */
ORVEXOBJ_API OrvexDomains* OrvexObj_Domains_Create(void);
ORVEXOBJ_API void OrvexObj_Domains_Free(OrvexDomains* object);
/* The page's scripting context is kept from OnStartPage until OnEndPage; nothing uses it. */
ORVEXOBJ_API int32_t OrvexObj_Domains_OnStartPage(OrvexDomains* object, void* scriptingContext);
ORVEXOBJ_API int32_t OrvexObj_Domains_OnEndPage(OrvexDomains* object);
/* Every local domain in order, joined with ";" (empty when there is none). */
ORVEXOBJ_API int32_t OrvexObj_Domains_GetDomains(OrvexDomains* object, char** value);
/* Accepted and ignored. */
ORVEXOBJ_API int32_t OrvexObj_Domains_SetDomains(OrvexDomains* object, const char* value);

/* ---- MailBox ---- */
ORVEXOBJ_API OrvexMailBox* OrvexObj_MailBox_Create(void);
ORVEXOBJ_API void OrvexObj_MailBox_Free(OrvexMailBox* object);
ORVEXOBJ_API int32_t OrvexObj_MailBox_OnStartPage(OrvexMailBox* object, void* scriptingContext);
ORVEXOBJ_API int32_t OrvexObj_MailBox_OnEndPage(OrvexMailBox* object);
/* The full address (name@domain) the other members work on; empty at creation. */
ORVEXOBJ_API int32_t OrvexObj_MailBox_GetMailBoxID(OrvexMailBox* object, char** value);
ORVEXOBJ_API int32_t OrvexObj_MailBox_SetMailBoxID(OrvexMailBox* object, const char* value);
/* Changes the password; the outcome is in ExecResult:
 *   0 changed, 1 the old password was right but saving failed, 2 the old password is
 *   wrong, 3 the new password and its repetition differ (compared trimmed), -2 no such
 *   mailbox, -1 the call failed (see OrvexObj_GetErrorInfo).
 * The old password is checked, and the new one stored, exactly as given (not trimmed). */
ORVEXOBJ_API int32_t OrvexObj_MailBox_ChangePass(OrvexMailBox* object, const char* oldPass, const char* newPass,
                                                 const char* reNewPass);
/* The code of the last ChangePass, Size or PubMails as decimal text; empty at creation.
 * Writing it replaces the text and changes nothing else. */
ORVEXOBJ_API int32_t OrvexObj_MailBox_GetExecResult(OrvexMailBox* object, char** value);
ORVEXOBJ_API int32_t OrvexObj_MailBox_SetExecResult(OrvexMailBox* object, const char* value);
/* The mailbox's size limit in bytes; 0 and ExecResult 2 for an unknown mailbox,
 * ExecResult 0 otherwise. Fails (ExecResult 1) when the size does not fit in 32 bits. */
ORVEXOBJ_API int32_t OrvexObj_MailBox_GetSize(OrvexMailBox* object, int32_t* value);
/* Accepted and ignored. */
ORVEXOBJ_API int32_t OrvexObj_MailBox_SetSize(OrvexMailBox* object, int32_t value);
/* "Name,address;" for every local mailbox, ordered by owner name; ExecResult 1. */
ORVEXOBJ_API int32_t OrvexObj_MailBox_GetPubMails(OrvexMailBox* object, char** value);
/* Accepted and ignored. */
ORVEXOBJ_API int32_t OrvexObj_MailBox_SetPubMails(OrvexMailBox* object, const char* value);

/* ---- Server ---- */
ORVEXOBJ_API OrvexServer* OrvexObj_Server_Create(void);
ORVEXOBJ_API void OrvexObj_Server_Free(OrvexServer* object);
ORVEXOBJ_API int32_t OrvexObj_Server_OnStartPage(OrvexServer* object, void* scriptingContext);
ORVEXOBJ_API int32_t OrvexObj_Server_OnEndPage(OrvexServer* object);
/* The SMTP and POP3 service ports. A new port (1 to 65535) takes effect when the
 * service next starts. */
ORVEXOBJ_API int32_t OrvexObj_Server_GetSmtpPort(OrvexServer* object, int32_t* value);
ORVEXOBJ_API int32_t OrvexObj_Server_SetSmtpPort(OrvexServer* object, int32_t value);
ORVEXOBJ_API int32_t OrvexObj_Server_GetPop3Port(OrvexServer* object, int32_t* value);
ORVEXOBJ_API int32_t OrvexObj_Server_SetPop3Port(OrvexServer* object, int32_t value);

#ifdef __cplusplus
}
#endif

#endif /* ORVEXOBJ_H */
