// How each internet mailbox is collected over TLS, set in the install directory's
// System.snm beside the mailboxes' own table:
//
//   [Collect TLS]
//   ISP mail=STLS         a mailbox's caption and its mode: Auto (when absent), STLS or
//                         TLS (see PopTls); a caption of other case matches too
//   [Collect]
//   CaFile=/path/ca.pem   the CA certificates that verification trusts instead of the
//                         system's store (for a private CA)
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "store/collect/pop_mail.h"

namespace orvex {

inline constexpr std::string_view kCollectTlsSection = "Collect TLS";
inline constexpr std::string_view kCollectSection = "Collect";

struct CollectTls {
    PopTls mode = PopTls::Auto;
    std::string caFile;
};

// "Auto", "STLS" or "TLS" (any case); nullopt for any other text.
std::optional<PopTls> ParsePopTls(std::string_view text);

// The mailbox's settings. A mode that is not one of the three throws PopMailError: the
// collection fails rather than guess how the mailbox wants to be protected.
CollectTls ReadCollectTls(const std::filesystem::path& root, std::string_view caption);

}  // namespace orvex
