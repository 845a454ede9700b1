#include "smtp/outbound/delivery_worker.h"

#include "service/log.h"
#include "service/mail_log.h"
#include "smtp/outbound/count_failure.h"
#include "smtp/outbound/mx_resolver.h"
#include "smtp/outbound/non_delivery_report.h"
#include "smtp/outbound/outbound_settings.h"
#include "smtp/outbound/queue_durability.h"
#include "smtp/outbound/smtp_client.h"
#include "dns/service_resolver.h"
#include "store/text_util.h"

namespace orvex {

namespace {

// A worker runs at most this many dialogues over all its hosts; connections aborted,
// reset or timed out are tried again at once until then.
constexpr int kMaxDialogues = 20;

bool Repeatable(FailureKind kind) {
    return kind == FailureKind::Aborted || kind == FailureKind::Reset || kind == FailureKind::TimedOut;
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

class Worker {
public:
    Worker(const OutboundSettings& settings, const TvkMailServer::OutRow& row, const std::string& text,
           std::stop_token stop)
        : settings_(settings), row_(row), lines_(SplitLines(text)), stop_(stop), store_(settings.root) {}

    DeliveryOutcome Execute() {
        UseUnflushedCommits(store_);
        std::string_view rcpt = row_.rcpt;
        size_t at = rcpt.find('@');
        std::string domain(Trim(at == std::string_view::npos ? rcpt : rcpt.substr(at + 1)));
        // No domain: nothing can be tried; the failure is counted and nothing reported.
        if (domain.empty()) {
            CountFailure(store_, settings_, row_.msgId);
            service::MailLogDelivery(row_.msgId, row_.rcpt, "", "the recipient has no domain", "kept");
            return Keep();
        }

        std::string routeHost;  // the ISP or relay host, empty for direct delivery
        std::vector<std::string> hosts;
        std::string ispHost(Trim(row_.smtp));
        if (!ispHost.empty()) {
            TvkMailServer::InetLogin isp = store_.InetSmtpLogin(row_.sender, ispHost);
            login_ = {isp.auth, isp.user, isp.password};
            routeHost = ispHost;
            hosts = {ispHost};
        } else if (settings_.relay.use) {
            login_ = {!Trim(settings_.relay.password).empty(), settings_.relay.user, settings_.relay.password};
            routeHost = settings_.relay.host;
            hosts = {settings_.relay.host};
        } else {
            MxResult mx = MxResolver(settings_.root, settings_.dnsTimeout).ResolveMx(domain, stop_);
            if (stop_.stop_requested()) return DeliveryOutcome::Abandoned;
            if (!mx.noMail.empty()) return NoMailDomain(mx.noMail);
            hosts = std::move(mx.hosts);
            if (hosts.empty()) hosts = {domain};
        }

        // Mail exchangers get TLS when they offer it (RFC 7435); the relay and ISP routes
        // carry a password and may be told to insist on verified TLS.
        options_.tls = !routeHost.empty() && settings_.requireTls ? TlsUse::Required : TlsUse::Opportunistic;
        options_.caFile = settings_.caFile;
        options_.port = settings_.smtpPort;
        options_.dnsServers = ServiceDnsServers(settings_.root);
        options_.dnsTimeout = settings_.dnsTimeout;
        options_.connectTimeout = settings_.connectTimeout;
        options_.replyTimeout = settings_.replyTimeout;

        std::optional<DeliveryError> lastReply;
        for (size_t i = 0; i < hosts.size(); ++i) {
            try {
                SendTo(hosts[i]);
                return Delivered(routeHost);
            } catch (const DeliveryError& e) {
                if (e.kind() == FailureKind::Cancelled) return DeliveryOutcome::Abandoned;
                if (e.kind() == FailureKind::Reply) {
                    lastReply = e;
                    continue;
                }
                if (i + 1 < hosts.size()) continue;
                return ConnectionFailed(e.what());
            }
        }
        return ReplyFailed(*lastReply);
    }

private:
    // One dialogue with host, repeated at once while the connection was aborted,
    // reset or timed out and fewer than kMaxDialogues have run.
    //
    // A server (a mail exchanger, or a route without a login) whose opportunistic TLS
    // fails is also asked again at once, without STARTTLS: opportunistic TLS only guards
    // against eavesdropping, and an attacker able to break the handshake could as well
    // strip the offer, so keeping the message queued for a broken TLS stack would
    // protect nothing and stall the mail. With a password at stake it is not sent in
    // the clear after a failed handshake: the message waits.
    void SendTo(const std::string& host) {
        host_ = host;
        SmtpClientOptions options = options_;
        for (;;) {
            ++dialogues_;
            try {
                SendMail(host, login_, row_.sender, row_.rcpt, lines_, options, stop_);
                return;
            } catch (const DeliveryError& e) {
                bool clearAgain = e.kind() == FailureKind::Tls && !login_.use && options.tls == TlsUse::Opportunistic;
                if (clearAgain) {
                    service::LogWarning("delivery of " + row_.msgId + ": " + e.what() + "; sending without TLS");
                    options.tls = TlsUse::Never;
                } else if (!Repeatable(e.kind())) {
                    throw;
                }
                if (dialogues_ >= kMaxDialogues) throw;
            }
        }
    }

    DeliveryOutcome Delivered(const std::string& routeHost) {
        store_.WriteEvent(row_.sender, row_.rcpt, kEventSend, true, routeHost, row_.subject);
        DeleteQueuedMsg(store_, row_.msgId);
        service::MailLogDelivery(row_.msgId, row_.rcpt, host_, "", "delivered");
        return DeliveryOutcome::Delivered;
    }

    // The last host answered with an unexpected code. A permanent (5xx) reply gives
    // the message up; a temporary one (4xx, or any reply that speaks of a time-out or
    // a closed connection) keeps it. The failure counts twice.
    DeliveryOutcome ReplyFailed(const DeliveryError& reply) {
        std::string text = reply.what();
        bool giveUp = reply.code() >= 500 && !Contains(text, "Timeout") && !Contains(text, "Gracefully");
        if (giveUp) DeleteQueuedMsg(store_, row_.msgId);
        store_.WriteEvent(row_.sender, row_.rcpt, kEventSend, false, text, row_.subject);
        FailureCount first = CountFailure(store_, settings_, row_.msgId);
        if (!first.ok || first.expired) giveUp = true;
        Report(text, giveUp);
        CountFailure(store_, settings_, row_.msgId);
        service::MailLogDelivery(row_.msgId, row_.rcpt, host_, text, giveUp ? "given up" : "kept");
        return giveUp ? GiveUp() : Keep();
    }

    // The last host could not be reached or the connection broke: the message is kept
    // (a refused connection included: the server may be back soon). Counts once.
    DeliveryOutcome ConnectionFailed(const std::string& error) {
        store_.WriteEvent(row_.sender, row_.rcpt, kEventSend, false, error, row_.subject);
        FailureCount count = CountFailure(store_, settings_, row_.msgId);
        Report(error, count.expired);
        service::MailLogDelivery(row_.msgId, row_.rcpt, host_, error, count.expired ? "given up" : "kept");
        return count.expired ? GiveUp() : Keep();
    }

    // DNS said the recipient's domain can never take mail: given up at once, as for a
    // permanent reply, instead of being tried for days.
    DeliveryOutcome NoMailDomain(const std::string& reason) {
        DeleteQueuedMsg(store_, row_.msgId);
        store_.WriteEvent(row_.sender, row_.rcpt, kEventSend, false, reason, row_.subject);
        CountFailure(store_, settings_, row_.msgId);
        Report(reason, true);
        return GiveUp();
    }

    DeliveryOutcome Keep() {
        store_.ReleaseSending(row_.msgId);
        return DeliveryOutcome::Kept;
    }

    DeliveryOutcome GiveUp() {
        store_.ReleaseSending(row_.msgId);  // without effect once the row is gone
        return DeliveryOutcome::GivenUp;
    }

    void Report(const std::string& reason, bool giveUp) {
        std::string error =
            SendNonDeliveryReport(store_, settings_.mailManage, {row_.sender, row_.subject, &lines_}, reason, giveUp);
        if (!error.empty()) service::LogWarning("non-delivery report to " + row_.sender + " not stored: " + error);
    }

    const OutboundSettings& settings_;
    const TvkMailServer::OutRow& row_;
    std::vector<std::string> lines_;
    std::stop_token stop_;
    TvkMailServer store_;
    SmtpLogin login_;
    SmtpClientOptions options_;
    int dialogues_ = 0;
    std::string host_;  // the host of the last dialogue, for the mail log
};

}  // namespace

DeliveryOutcome DeliverQueued(const OutboundSettings& settings, const TvkMailServer::OutRow& row,
                              const std::string& text, std::stop_token stop) {
    try {
        return Worker(settings, row, text, stop).Execute();
    } catch (const std::exception& e) {
        // A database failure outside the statements that record their own: the row is
        // released for a later pass (or, when even that fails, at the next start).
        service::LogError("delivery of " + row.msgId + " to " + row.rcpt + " failed: " + e.what());
        try {
            TvkMailServer(settings.root).ReleaseSending(row.msgId);
        } catch (const std::exception&) {
        }
    }
    return DeliveryOutcome::Kept;
}

}  // namespace orvex
