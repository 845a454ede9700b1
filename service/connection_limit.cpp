/*
 * Counts a service's open connections in one mutex-guarded Counts block, shared by the limit and
 * every ticket it hands out, so a ticket can give its count back even after the limit is gone.
 * Admit checks the caps and raises both counts under one lock, and a ticket's destructor lowers
 * them. The caps are read from store parameters and checked against the parameter catalogue.
 */
#include "service/connection_limit.h"

#include "service/log.h"
#include "store/mail_server.h"
#include "store/parameter_catalogue.h"
#include "store/text_util.h"

namespace orvex::service {

struct ConnectionTicket::Counts {
    std::mutex mutex;
    ConnectionCaps caps;
    std::size_t total = 0;
    std::unordered_map<std::string, std::size_t> perClient;
};

namespace {
// A blank value, a catalogued parameter whose value has a problem (logged), a non-number or a
// number below 1 all give the fallback; "0", for example, yields the default.
std::size_t CapFrom(TvkMailServer& store, const std::string& name, std::size_t fallback) {
    std::string value(Trim(store.GetPara(name)));
    if (value.empty()) return fallback;
    const ParameterDefinition* definition = FindParameter(name);
    if (auto problem = definition ? ParameterValueProblem(*definition, value) : std::nullopt) {
        LogWarning(name + ": " + *problem + "; " + std::to_string(fallback) + " is used");
        return fallback;
    }
    auto number = StrictToInt(value);
    return number && *number > 0 ? static_cast<std::size_t>(*number) : fallback;
}
}  // namespace

ConnectionCaps ReadConnectionCaps(TvkMailServer& store, std::string_view prefix, ConnectionCaps defaults) {
    std::string name(prefix);
    return {CapFrom(store, name + "MaxConnections", defaults.total),
            CapFrom(store, name + "MaxConnectionsPerClient", defaults.perClient)};
}

std::string ClientKey(const asio::ip::address& address) {
    if (address.is_v4()) return address.to_string();
    asio::ip::address_v6 v6 = address.to_v6();
    if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
    asio::ip::address_v6::bytes_type bytes = v6.to_bytes();
    // Zeroing bytes 8 to 15 keeps the first 64 bits, so every address in one /64 maps to the same
    // key.
    for (std::size_t i = 8; i < bytes.size(); ++i) bytes[i] = 0;
    return asio::ip::address_v6(bytes).to_string() + "/64";
}

ConnectionTicket::ConnectionTicket(std::shared_ptr<Counts> counts, std::string client)
    : counts_(std::move(counts)), client_(std::move(client)) {}

ConnectionTicket::~ConnectionTicket() {
    if (!counts_) return;  // moved from
    std::lock_guard lock(counts_->mutex);
    --counts_->total;
    auto it = counts_->perClient.find(client_);
    // The entry is erased at zero, so the map holds only clients that still have open connections.
    if (it != counts_->perClient.end() && --it->second == 0) counts_->perClient.erase(it);
}

asio::awaitable<void> Holding(ConnectionTicket ticket, asio::awaitable<void> work) {
    // The moved ticket lives in the coroutine frame until work finishes or throws, and the count
    // goes down when that frame is destroyed.
    ConnectionTicket held = std::move(ticket);
    co_await std::move(work);
}

ConnectionLimit::ConnectionLimit(ConnectionCaps caps) : counts_(std::make_shared<ConnectionTicket::Counts>()) {
    counts_->caps = caps;
}

void ConnectionLimit::SetCaps(ConnectionCaps caps) {
    std::lock_guard lock(counts_->mutex);
    counts_->caps = caps;
}

ConnectionCaps ConnectionLimit::Caps() const {
    std::lock_guard lock(counts_->mutex);
    return counts_->caps;
}

std::optional<ConnectionTicket> ConnectionLimit::Admit(const asio::ip::address& client, Refusal* refusal) {
    std::string key = ClientKey(client);
    Refusal why = Refusal::kNone;
    {
        std::lock_guard lock(counts_->mutex);
        auto it = counts_->perClient.find(key);
        std::size_t fromClient = it == counts_->perClient.end() ? 0 : it->second;
        // The total cap is checked first: with caps {10, 2}, a total of 10 refuses as kTotal even
        // for a client already at 2, and a total of 5 with that client at 2 refuses as kPerClient.
        if (counts_->total >= counts_->caps.total)
            why = Refusal::kTotal;
        else if (fromClient >= counts_->caps.perClient)
            why = Refusal::kPerClient;
        else {
            // Both counts are raised under the same lock as the check, so two admissions at once
            // cannot both take the last place.
            ++counts_->total;
            ++counts_->perClient[key];
        }
    }
    // The refusal is written on success too, as kNone.
    if (refusal) *refusal = why;
    if (why != Refusal::kNone) return std::nullopt;
    return ConnectionTicket(counts_, std::move(key));
}

}  // namespace orvex::service
