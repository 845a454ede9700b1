// The non-delivery report a sender gets after a failed delivery attempt: a plain-text
// Internet message from the administrator's mailbox, stored like collected mail, so it
// reaches the sender only when the sender is a local mailbox or mail group.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace orvex {

class TvkMailServer;

// The report sender when the administrator's mailbox (MailManage) is blank; it never
// gets a report itself.
inline constexpr std::string_view kDefaultReportSender = "MAILER-DAEMON@localhost";

struct FailedDelivery {
    std::string sender;   // the failed message's sender: the report's recipient
    std::string subject;  // the failed message's subject
    const std::vector<std::string>* lines = nullptr;  // the queued message text
};

// The sender of reports for a failed message, or "" when it gets none: an empty
// sender, or the report sender itself.
std::string ReportSender(std::string_view failedSender, std::string_view mailManage);

// The whole report as Internet message text, ending with a line holding a single ".".
std::string BuildReport(std::string_view reportSender, const FailedDelivery& failed, std::string_view reason,
                        bool givenUp, std::time_t now);

// Builds the report and stores it for the sender (and the watch list). Returns the
// store's error text, "" when stored or when no report is due.
std::string SendNonDeliveryReport(TvkMailServer& store, std::string_view mailManage, const FailedDelivery& failed,
                                  std::string_view reason, bool givenUp);

}  // namespace orvex
