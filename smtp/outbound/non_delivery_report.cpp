/*
 * Builds and stores the report for a failed delivery. ReportSender decides whether a report is due
 * and who sends it. BuildReport writes the headers, then the reason, the subject, whether delivery
 * was given up and the message's top lines. SendNonDeliveryReport hands the text to the store as
 * collected mail addressed to the failed sender.
 */
#include "smtp/outbound/non_delivery_report.h"

#include <atomic>
#include <random>

#include "store/local_time.h"
#include "store/mail_server.h"
#include "store/text_util.h"

namespace orvex {

namespace {

constexpr std::string_view kReportSubject = "Undelivered Mail";
// The original message's top lines quoted: all of a short one, else the first 26.
constexpr size_t kQuotedLinesWhole = 25;
// With 30 queued lines the first 26 are quoted; with 25 or fewer, every line is.
constexpr size_t kQuotedLines = 26;

std::string MessageId(std::string_view reportSender, std::time_t now) {
    // The counter is seeded at random so that ids made in the same second by separate runs differ,
    // and the atomic increment keeps concurrent callers' ids apart.
    static std::atomic<unsigned> sequence{std::random_device{}()};
    size_t at = reportSender.find('@');
    std::string_view domain = at == std::string_view::npos ? std::string_view("localhost") : reportSender.substr(at + 1);
    return "<" + std::to_string(now) + "." + std::to_string(sequence.fetch_add(1)) + ".ndr@" + std::string(domain) +
           ">";
}

}  // namespace

std::string ReportSender(std::string_view failedSender, std::string_view mailManage) {
    std::string_view manager = Trim(mailManage);
    std::string_view from = manager.empty() ? kDefaultReportSender : manager;
    // The comparison ignores case: with MailManage blank, a failed sender
    // "mailer-daemon@LOCALHOST" gets no report. With MailManage set, the default sender is
    // excluded as well by the next line.
    if (failedSender.empty() || EqualsNoCase(failedSender, from)) return {};
    if (!manager.empty() && EqualsNoCase(failedSender, kDefaultReportSender)) return {};
    return std::string(from);
}

std::string BuildReport(std::string_view reportSender, const FailedDelivery& failed, std::string_view reason,
                        bool givenUp, std::time_t now) {
    std::string text;
    text += "From: " + std::string(reportSender) + "\r\n";
    text += "To: " + failed.sender + "\r\n";
    text += "Subject: " + std::string(kReportSubject) + "\r\n";
    text += "Date: " + MailDateTime(now) + "\r\n";
    text += "Message-ID: " + MessageId(reportSender, now) + "\r\n";
    text += "MIME-Version: 1.0\r\n";
    text += "Content-Type: text/plain; charset=utf-8\r\n";
    text += "Content-Transfer-Encoding: 8bit\r\n";
    text += "\r\n";
    // Each heading and its text carries an extra line end: an empty line follows it.
    text += "=== Undelivered Reason ===\r\n\r\n";
    text += "    " + std::string(reason) + "\r\n\r\n";
    text += "=== Undelivered Mail Subject ===\r\n\r\n";
    text += "    " + failed.subject + "\r\n\r\n";
    text += "=== Attention ===\r\n\r\n";
    text += givenUp ? "    This mail won't be sent in the future.\r\n\r\n" : "This mail will be send later.\r\n\r\n";
    text += "=== Following is a few top rows of Original Message ===\r\n\r\n";
    if (failed.lines) {
        const auto& lines = *failed.lines;
        size_t quoted = lines.size() <= kQuotedLinesWhole ? lines.size() : kQuotedLines;
        for (size_t i = 0; i < quoted; ++i) text += lines[i] + "\r\n";
    }
    text += ".\r\n";
    return text;
}

std::string SendNonDeliveryReport(TvkMailServer& store, std::string_view mailManage, const FailedDelivery& failed,
                                  std::string_view reason, bool givenUp) {
    std::string from = ReportSender(failed.sender, mailManage);
    if (from.empty()) return {};
    std::string report = BuildReport(from, failed, reason, givenUp, std::time(nullptr));
    return store.StoreCollectedMail(report, kReportSubject, failed.sender, from);
}

}  // namespace orvex
