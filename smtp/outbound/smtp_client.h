// The SMTP client dialogue of a delivery worker: one TCP connection, one message, one
// recipient. Every command's reply is waited for at most the reply time-out.
#pragma once

#include <chrono>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace orvex {

// Why a dialogue failed. Reply: the server answered with another code than the one
// expected. Tls: STARTTLS was required but not offered or refused, or the TLS
// handshake (with its certificate check) failed. The others are failures to reach or
// keep the connection.
enum class FailureKind { Reply, Refused, HostNotFound, Aborted, Reset, TimedOut, Tls, Other, Cancelled };

class DeliveryError : public std::runtime_error {
public:
    DeliveryError(FailureKind kind, const std::string& text, int code = 0)
        : std::runtime_error(text), kind_(kind), code_(code) {}
    FailureKind kind() const { return kind_; }
    // For a reply-level failure: the server's code; what() is then the reply's text
    // lines without the code, each ended by CR LF.
    int code() const { return code_; }

private:
    FailureKind kind_;
    int code_;
};

struct SmtpLogin {
    bool use = false;  // AUTH (PLAIN or LOGIN, as offered) once TLS is up
    std::string user, password;
};

// How a dialogue uses STARTTLS (RFC 3207).
enum class TlsUse {
    Opportunistic,  // when the server offers it; the certificate is not checked
    Required,       // must be offered and succeed, with the certificate verified
    Never,          // not even when offered
};

struct SmtpClientOptions {
    TlsUse tls = TlsUse::Opportunistic;
    // With TlsUse::Required: the PEM file of the CA certificates to trust; empty: the
    // system's CA store.
    std::string caFile;
    int port = 25;
    std::vector<std::string> dnsServers;  // for the host's address
    std::chrono::milliseconds dnsTimeout{30000};
    std::chrono::milliseconds connectTimeout{30000};
    std::chrono::milliseconds replyTimeout{300000};
};

// "mail." + the sender's domain (the whole sender when it has no "@").
std::string HeloName(std::string_view sender);

// The DATA payload: every line but the last, then the last one trimmed of blanks and
// control characters unless it is then a single "."; each line that begins with "."
// gets that period doubled, each ends with CR LF. The closing "." is not included.
std::string DataPayload(const std::vector<std::string>& lines);

// Runs the dialogue with host: greeting 220; "EHLO" 250, or "Helo" 250 when EHLO is
// refused with a 5xx code; STARTTLS (220) as options.tls says, then EHLO again;
// "RSET" (any code); when login.use, AUTH PLAIN (235) when offered, else AUTH LOGIN
// (334, 334, 235); "MAIL FROM:<sender>" 250, "RCPT TO:<recipient>" 250, "Data" 354,
// the payload and "." 250, "Quit" (any code). Throws DeliveryError.
void SendMail(const std::string& host, const SmtpLogin& login, const std::string& sender, const std::string& recipient,
              const std::vector<std::string>& lines, const SmtpClientOptions& options, std::stop_token stop = {});

}  // namespace orvex
