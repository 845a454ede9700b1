// The configured milters, asked in order about one message. A filter that rejects,
// fails temporarily or discards ends the chain; one that accepts or continues hands the
// message, with its changes, to the next. A filter that cannot be asked is passed over
// or answers 4xx, as its line in System.snm says.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "smtp/milter/milter_client.h"
#include "store/system_snm.h"

namespace orvex::smtp::milter {

struct MilterChainResult {
    enum class Verdict { kAccept, kReject, kTempFail, kDiscard };
    Verdict verdict = Verdict::kAccept;
    std::string reply;  // the SMTP reply of a reject or temporary failure
    bool quarantine = false;
    std::string quarantineReason;
    bool changed = false;
    std::string data;                     // the changed message data, when changed
    std::vector<std::string> recipients;  // those no filter refused
    std::vector<std::string> notes;       // for the log: filters down, refused recipients
};

using MilterConnector = std::function<std::unique_ptr<MilterTransport>(const MilterSettings&)>;

// The transport of the service: a MilterSocket with the line's time-outs.
std::unique_ptr<MilterTransport> ConnectMilterSocket(const MilterSettings& filter);

MilterChainResult RunMilters(const std::vector<MilterSettings>& milters, const MilterEnvelope& envelope,
                             std::string_view data, const MilterConnector& connect = ConnectMilterSocket);

}  // namespace orvex::smtp::milter
