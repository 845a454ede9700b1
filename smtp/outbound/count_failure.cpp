/*
 * Purges the queue rows the store returns as expired for the cutoff and holder, reporting each to
 * its sender, then raises holder's failure count.
 */
#include "smtp/outbound/count_failure.h"

#include <ctime>

#include "smtp/outbound/non_delivery_report.h"
#include "smtp/outbound/outbound_settings.h"
#include "smtp/outbound/queue_durability.h"
#include "smtp/outbound/queue_durability.h"
#include "store/local_time.h"
#include "store/mail_server.h"
#include "store/text_util.h"

namespace orvex {

FailureCount CountFailure(TvkMailServer& store, const OutboundSettings& settings, std::string_view holder) {
    FailureCount result;
    // The cutoff is now minus expiredMinutes; 1440 minutes puts it one day back.
    std::string cutoff = DbDateTime(std::time(nullptr) - std::time_t{settings.expiredMinutes} * 60);
    try {
        for (const auto& row : store.ExpiredOutMsgs(cutoff, holder)) {
            // Holder's own row is deleted without a report, but flagged so its caller can report
            // it.
            if (row.msgId == holder) {
                result.expired = true;
                DeleteQueuedMsg(store, row.msgId);
                continue;
            }
            // The lines are loaded before the file is deleted, since the report is given them.
            std::vector<std::string> lines = SplitLines(store.LoadMsgFile(row.msgId));
            DeleteQueuedMsg(store, row.msgId);
            std::string reason = "Not delivered within " + std::to_string(settings.expiredMinutes) + " minutes";
            SendNonDeliveryReport(store, settings.mailManage, {row.sender, row.subject, &lines}, reason, true);
        }
    } catch (const std::exception& e) {
        result.ok = false;
        store.WriteEvent("", "", kEventSystem, false, e.what());
    }
    if (!store.AddSendFailure(holder)) result.ok = false;
    return result;
}

}  // namespace orvex
