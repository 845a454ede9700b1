/*
 * Decides one RCPT address against the store inside a single Use call. Any exception from the
 * store becomes a 451 refusal that carries the exception's text.
 */
#include "smtp/recipient_rules.h"

#include <exception>

namespace orvex::smtp {

namespace {
RecipientVerdict Accept() { return {true, {}}; }
RecipientVerdict Refuse(Reply reply) { return {false, std::move(reply)}; }

Reply AuthenticationRequired(std::string_view from) {
    return Reply::Raw("553 You are not authorized to send mail as <mail from:<" + std::string(from) +
                      ">>, authentication is required. Or Recipient Address doesn't exists.");
}

RecipientVerdict Decide(TvkMailServer& store, const SessionSettings& settings, std::string_view addr,
                        std::string_view from, bool authenticated) {
    // Under the incoming filter, an address is not accepted just for being a mail group.
    bool accept = !settings.inFilter && store.IsMailGroup(addr);
    bool mailbox = store.MailBoxExists(addr);
    if (mailbox) {
        std::string box(addr);
        // Quota and lock are checked before any authentication rule, so a full or locked local
        // mailbox is refused even to a logged-in sender. Free space of zero or less gives 552.
        if (store.FreeSpace(addr) <= 0)
            return Refuse(Reply::Line(kMailboxFullCode, "The space of this mailbox(" + box + ") has been used out."));
        if (store.IsLocked(addr)) return Refuse(Reply::Line(kMailboxLockedCode, "Mailbox(" + box + ") has been locked"));
        accept = true;
    }
    // With auth "Y", the sender filter and local-domain checks below are never reached.
    if (settings.auth == "Y") {
        // Outside addresses, and local mailboxes under the incoming filter, need a login.
        if (!mailbox || settings.inFilter) return authenticated ? Accept() : Refuse(AuthenticationRequired(from));
        return Accept();
    }
    if (accept) return Accept();
    // This point is reached only for an address that is neither an accepted group nor a local
    // mailbox. A filtered sender that may not send out gets 501, and an unknown address in a local
    // domain gets 550. Any other address is accepted for relaying.
    if (settings.senderFiltered == "Y" && !store.CanSendOut(from))
        return Refuse(Reply::Raw("501 Bad From/Recipient Address."));
    if (store.IsLocalDomain(addr)) return Refuse(Reply::Raw("550 " + std::string(addr) + ": Invalid MailBox."));
    return Accept();
}
}  // namespace

RecipientVerdict DecideRecipient(const SessionSettings& settings, std::string_view addr, std::string_view from,
                                 bool authenticated) {
    try {
        return settings.stores->Use(
            [&](TvkMailServer& store) { return Decide(store, settings, addr, from, authenticated); });
    } catch (const std::exception& e) {
        return Refuse(Reply::Line(kLocalErrorCode, e.what()));
    }
}

}  // namespace orvex::smtp
