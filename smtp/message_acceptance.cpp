/*
 * Decides what happens to a received message. AcceptMessage stamps it with a Received line and
 * refuses it through CheckMessageLimits when it is too big or has too many recipients. Otherwise
 * it hands the data to a mail store borrowed from the session's store pool, collecting each stored
 * copy through the store's OnMsgStored observer. It then asks the shared flusher, if there is one,
 * to flush, and logs the acceptance with those copies. Any std::exception along the way, including
 * a throw for data the assembler did not keep, becomes a 451 reply and does not reach the session.
 */
#include "smtp/message_acceptance.h"

#include <exception>

#include "service/mail_log.h"
#include "smtp/integer_setting.h"
#include "store/local_time.h"
#include "store/mail_server.h"

namespace orvex::smtp {

std::string StampLine(std::string_view peerAddress, std::time_t when) {
    return "Received: from " + std::string(peerAddress) + " by " + kServerName + "; " + MailDateTime(when);
}

std::optional<Reply> CheckMessageLimits(const SessionSettings& settings, const ReceivedData& message,
                                        const std::vector<std::string>& recipients) {
    // The size test uses the octets received, not the octets kept, so a message the assembler
    // stopped holding is still measured in full here.
    if (message.size > IntegerSetting(settings.mailLimit))
        return Reply::Line(kTooLargeCode, "Your message exceeds maxinum(" + settings.mailLimit +
                                              "). This server won't accept it");
    if (static_cast<std::int64_t>(recipients.size()) > IntegerSetting(settings.rcptCount))
        return Reply::Line(kTooManyRecipientsCode,
                           "Recipients's count exceeded Server setting (" + settings.rcptCount + ")");
    return std::nullopt;
}

std::optional<Reply> AcceptMessage(const SessionSettings& settings, ReceivedData& message,
                                   const std::vector<std::string>& recipients, std::string_view from,
                                   std::string_view peerAddress, bool quarantined) {
    std::string stamp = StampLine(peerAddress, std::time(nullptr));
    try {
        // The limits are checked before the kept test, so an oversized message that was also not
        // kept gets the size or recipient refusal rather than 451.
        if (auto refusal = CheckMessageLimits(settings, message, recipients)) return refusal;
        if (!message.kept)
            throw std::runtime_error(message.lostReason.empty() ? "the message data was not kept" : message.lostReason);
        std::string_view data = message.data.View();
        std::vector<std::pair<std::string, std::string>> copies;
        settings.stores->Use([&](TvkMailServer& store) {
            // The pool's component serves other sessions next: the observer goes on every path.
            store.OnMsgStored = [&copies](std::string_view rcpt, std::string_view id) { copies.emplace_back(rcpt, id); };
            try {
                if (quarantined) store.QuarantineReceived(data, recipients, stamp, from);
                else store.DeliverReceived(data, recipients, stamp, from);
            } catch (...) {
                // The observer captures this call's copies vector by reference, so it is cleared
                // before rethrowing and cannot be called after the vector is gone.
                store.OnMsgStored = nullptr;
                throw;
            }
            store.OnMsgStored = nullptr;
        });
        // The commits may still sit unflushed in the WAL: one shared flush makes them durable.
        if (settings.flusher) settings.flusher->Flush();
        service::MailLogAccepted(peerAddress, from, recipients, message.size, copies);
        return std::nullopt;
    } catch (const std::exception& e) {
        return Reply::Line(kNotStoredCode,
                           "Your mail hasn't been accepted by this mail server. Please contact the administrator "
                           "to resolve this problem.(" +
                               std::string(e.what()) + ")");
    }
}

}  // namespace orvex::smtp
