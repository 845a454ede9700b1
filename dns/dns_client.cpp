/*
 * Resolves names through c-ares: MX lookups against one server, host address lookups, and typed
 * record queries for A, AAAA, MX, TXT and PTR. Each call builds a fresh Channel restricted to the
 * given servers and issues one asynchronous query. The query's callback fills a small result
 * struct and sets its done flag, while the channel is driven with poll until that flag is set.
 * Stop tokens let MX and host lookups be abandoned, and outcomes are mapped to status enums or a
 * HostNotFound exception.
 */
#include "dns/dns_client.h"

#include <ares.h>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <poll.h>

#include <algorithm>
#include <mutex>

#include "store/text_util.h"

namespace orvex {

namespace {

using namespace std::chrono_literals;

// How often a wait looks at the stop request.
constexpr std::chrono::milliseconds kStopCheck = 200ms;

// One c-ares channel that asks exactly the given servers, one try each.
class Channel {
public:
    // Configures the channel to ask only the listed servers, once each, with a per-try timeout in
    // milliseconds and no search domains, so a name is never expanded with a search list.
    Channel(const std::vector<std::string>& servers, std::chrono::milliseconds timeout, bool hostsFile = true) {
        static std::once_flag once;
        // c-ares's global initialisation runs once per process, whichever thread builds the first
        // channel.
        std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
        ares_options options{};
        options.timeout = static_cast<int>(timeout.count());
        options.tries = 1;
        options.flags = ARES_FLAG_NOSEARCH;
        options.ndomains = 0;
        options.domains = nullptr;
        // The hosts file, then DNS; without servers the hosts file only (asking no
        // server at all is what the resolver library would leak memory on).
        options.lookups = const_cast<char*>(!hostsFile ? "b" : servers.empty() ? "f" : "fb");
        // No servers from the library's own configuration: only the list below is asked.
        options.servers = nullptr;
        options.nservers = 0;
        // c-ares reads only the option fields named in the mask, so the empty server list above
        // replaces the system's configured servers.
        int mask = ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_FLAGS | ARES_OPT_DOMAINS | ARES_OPT_LOOKUPS |
                   ARES_OPT_SERVERS;
        if (int rc = ares_init_options(&channel_, &options, mask); rc != ARES_SUCCESS)
            throw HostNotFound(std::string("cannot start the DNS resolver: ") + ares_strerror(rc));
        std::string csv;
        for (const auto& server : servers) {
            if (!csv.empty()) csv += ',';
            csv += server;
        }
        if (csv.empty()) return;  // no server: every query fails at once
        // On a bad list the half-built channel is destroyed here, because the destructor does not
        // run when a constructor throws.
        if (int rc = ares_set_servers_ports_csv(channel_, csv.c_str()); rc != ARES_SUCCESS) {
            ares_destroy(channel_);
            throw HostNotFound("bad DNS server list '" + csv + "': " + ares_strerror(rc));
        }
    }
    ~Channel() { ares_destroy(channel_); }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    ares_channel get() const { return channel_; }

    // Drives the channel until done becomes true; on a stop request the pending
    // queries are cancelled (their callbacks run with ARES_ECANCELLED).
    void Run(const bool& done, std::stop_token stop) {
        // done is the query's flag, set by its callback while this loop calls into the channel.
        while (!done) {
            if (stop.stop_requested()) {
                // Cancelling runs the pending callbacks with a cancelled status; each callback
                // here sets done, so the loop then ends.
                ares_cancel(channel_);
                continue;
            }
            ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
            // ares_getsock reports each socket's interest as bits, and every socket wanting
            // reading or writing becomes a pollfd entry.
            int bits = ares_getsock(channel_, sockets, ARES_GETSOCK_MAXNUM);
            pollfd fds[ARES_GETSOCK_MAXNUM];
            nfds_t count = 0;
            for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
                short events = 0;
                if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
                if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
                if (events) fds[count++] = {sockets[i], events, 0};
            }
            // The poll waits until c-ares's own next timeout, but never longer than 200 ms, so a
            // stop request is noticed within about that time.
            timeval max{0, static_cast<suseconds_t>(std::chrono::microseconds(kStopCheck).count())};
            timeval tv{};
            timeval* wait = ares_timeout(channel_, &max, &tv);
            int ms = static_cast<int>(wait->tv_sec * 1000 + wait->tv_usec / 1000);
            int ready = ::poll(fds, count, ms);
            if (ready <= 0) {
                // On timeout or poll error, processing with no socket lets c-ares expire queries
                // whose time has passed.
                ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
                continue;
            }
            for (nfds_t i = 0; i < count; ++i) {
                // Errors and hang-ups count as readable, so c-ares reads the socket and notices
                // the failure.
                ares_socket_t readable = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) ? fds[i].fd : ARES_SOCKET_BAD;
                ares_socket_t writable = (fds[i].revents & POLLOUT) ? fds[i].fd : ARES_SOCKET_BAD;
                if (readable != ARES_SOCKET_BAD || writable != ARES_SOCKET_BAD)
                    ares_process_fd(channel_, readable, writable);
            }
        }
    }

private:
    ares_channel channel_ = nullptr;
};

// The result of one MX query; the callback fills it and Run watches its done flag.
struct MxQuery {
    bool done = false;
    int status = ARES_SUCCESS;
    std::vector<std::pair<unsigned short, std::string>> exchanges;  // preference, host
};

// A failure status is kept as it came; on success the status becomes the parse result, so a
// malformed answer shows as a parse error. Exchanges keep the answer's order.
void OnMxAnswer(void* arg, int status, int /*timeouts*/, unsigned char* answer, int length) {
    auto* query = static_cast<MxQuery*>(arg);
    query->done = true;
    query->status = status;
    if (status != ARES_SUCCESS) return;
    ares_mx_reply* replies = nullptr;
    query->status = ares_parse_mx_reply(answer, length, &replies);
    for (ares_mx_reply* r = replies; r; r = r->next) query->exchanges.emplace_back(r->priority, r->host);
    if (replies) ares_free_data(replies);
}

struct HostQuery {
    bool done = false;
    int status = ARES_SUCCESS;
    std::vector<std::string> addresses;
};

void OnAddresses(void* arg, int status, int /*timeouts*/, ares_addrinfo* result) {
    auto* query = static_cast<HostQuery*>(arg);
    query->done = true;
    query->status = status;
    if (!result) return;
    // Each IPv4 or IPv6 node is converted to text; other families and failed conversions are
    // skipped, and the result list is freed afterwards.
    for (ares_addrinfo_node* node = result->nodes; node; node = node->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* address = nullptr;
        if (node->ai_family == AF_INET)
            address = &reinterpret_cast<const sockaddr_in*>(node->ai_addr)->sin_addr;
        else if (node->ai_family == AF_INET6)
            address = &reinterpret_cast<const sockaddr_in6*>(node->ai_addr)->sin6_addr;
        if (address && inet_ntop(node->ai_family, address, text, sizeof text))
            query->addresses.emplace_back(text);
    }
    ares_freeaddrinfo(result);
}

// The result of one typed query: type chooses the parser, and values holds one text per record.
struct RecordQuery {
    bool done = false;
    int status = ARES_SUCCESS;
    DnsRecordType type = DnsRecordType::A;
    std::vector<std::string> values;
};

// Yields an empty string when the address cannot be formatted.
std::string AddressText(int family, const void* address) {
    char text[INET6_ADDRSTRLEN] = {};
    return inet_ntop(family, address, text, sizeof text) ? text : "";
}

void ParseRecords(RecordQuery& query, unsigned char* answer, int length) {
    switch (query.type) {
    case DnsRecordType::A: {
        // At most 32 records are read; count goes in as the array size and comes back as the
        // number filled.
        ares_addrttl found[32];
        int count = 32;
        query.status = ares_parse_a_reply(answer, length, nullptr, found, &count);
        for (int i = 0; query.status == ARES_SUCCESS && i < count; ++i)
            query.values.push_back(AddressText(AF_INET, &found[i].ipaddr));
        break;
    }
    case DnsRecordType::AAAA: {
        ares_addr6ttl found[32];
        int count = 32;
        query.status = ares_parse_aaaa_reply(answer, length, nullptr, found, &count);
        for (int i = 0; query.status == ARES_SUCCESS && i < count; ++i)
            query.values.push_back(AddressText(AF_INET6, &found[i].ip6addr));
        break;
    }
    case DnsRecordType::MX: {
        ares_mx_reply* replies = nullptr;
        query.status = ares_parse_mx_reply(answer, length, &replies);
        for (ares_mx_reply* r = replies; r; r = r->next)
            query.values.push_back(std::to_string(r->priority) + " " + r->host);
        if (replies) ares_free_data(replies);
        break;
    }
    case DnsRecordType::TXT: {
        ares_txt_ext* replies = nullptr;
        query.status = ares_parse_txt_reply_ext(answer, length, &replies);
        // TXT strings arrive separately: one marked record_start opens a new value and the rest
        // are appended to the last, so each record's strings join into one value.
        for (ares_txt_ext* r = replies; r; r = r->next) {
            std::string piece(reinterpret_cast<const char*>(r->txt), r->length);
            if (r->record_start || query.values.empty())
                query.values.push_back(std::move(piece));
            else
                query.values.back() += piece;
        }
        if (replies) ares_free_data(replies);
        break;
    }
    case DnsRecordType::PTR: {
        hostent* host = nullptr;
        unsigned char unused[sizeof(in6_addr)] = {};
        query.status = ares_parse_ptr_reply(answer, length, unused, 4, AF_INET, &host);
        if (query.status == ARES_SUCCESS && host) {
            if (host->h_name) query.values.emplace_back(host->h_name);
            // Aliases follow the primary name, each added only once.
            for (char** alias = host->h_aliases; alias && *alias; ++alias)
                if (std::find(query.values.begin(), query.values.end(), *alias) == query.values.end())
                    query.values.emplace_back(*alias);
        }
        if (host) ares_free_hostent(host);
        break;
    }
    }
}

void OnRecords(void* arg, int status, int /*timeouts*/, unsigned char* answer, int length) {
    auto* query = static_cast<RecordQuery*>(arg);
    query->done = true;
    query->status = status;
    // Only a successful answer is parsed, and parsing may still replace the status with a parse
    // error.
    if (status == ARES_SUCCESS) ParseRecords(*query, answer, length);
}

int QueryType(DnsRecordType type) {
    switch (type) {
    case DnsRecordType::A: return ns_t_a;
    case DnsRecordType::AAAA: return ns_t_aaaa;
    case DnsRecordType::MX: return ns_t_mx;
    case DnsRecordType::TXT: return ns_t_txt;
    case DnsRecordType::PTR: return ns_t_ptr;
    }
    // A value outside the listed types asks for A records.
    return ns_t_a;
}

bool IsAddressLiteral(const std::string& host) {
    unsigned char buffer[sizeof(in6_addr)];
    // Recognises a literal IPv4 or IPv6 address so a lookup can skip DNS.
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace

MxAnswer QueryMx(const std::string& server, const std::string& domain, std::chrono::milliseconds timeout,
                 std::stop_token stop) {
    MxQuery query;
    try {
        Channel channel({server}, timeout);
        ares_query(channel.get(), domain.c_str(), ns_c_in, ns_t_mx, OnMxAnswer, &query);
        channel.Run(query.done, stop);
    } catch (const HostNotFound&) {
        // A channel that cannot be built counts as a failed lookup, with the domain itself as the
        // only host and the flag false.
        return {{domain}, false, MxStatus::Failed};
    }
    // ENOTFOUND is the server's NXDOMAIN; ENODATA an answer without MX records.
    if (query.status == ARES_ENOTFOUND) return {{domain}, false, MxStatus::NoDomain};
    if (query.status == ARES_ENODATA) return {{domain}, false, MxStatus::NoRecords};
    if (query.status != ARES_SUCCESS) return {{domain}, false, MxStatus::Failed};
    // A null MX is the domain's only MX record, with the root as its exchange.
    if (query.exchanges.size() == 1 && Trim(query.exchanges.front().second).empty())
        return {{domain}, false, MxStatus::NullMx};
    // Lower preference first; stable, so equal preferences keep the answer's order.
    std::stable_sort(query.exchanges.begin(), query.exchanges.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    MxAnswer answer{{}, true, MxStatus::Found};
    for (const auto& [preference, host] : query.exchanges)
        if (!Trim(host).empty()) answer.hosts.emplace_back(Trim(host));
    // If every exchange was blank, the domain counts as having no MX records.
    if (answer.hosts.empty()) return {{domain}, false, MxStatus::NoRecords};
    return answer;
}

std::vector<std::string> LookupHost(const std::string& host, const std::vector<std::string>& servers,
                                    std::chrono::milliseconds timeout, std::stop_token stop) {
    // Address literals are returned as given, without building a channel or asking any server.
    if (IsAddressLiteral(host)) return {host};
    HostQuery query;
    // Unlike QueryMx, a channel error here reaches the caller as HostNotFound.
    Channel channel(servers, timeout);
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ares_getaddrinfo(channel.get(), host.c_str(), nullptr, &hints, OnAddresses, &query);
    channel.Run(query.done, stop);
    // Only an empty address list is an error; a failure status that still came with addresses
    // returns them.
    if (query.addresses.empty()) {
        const char* reason = query.status == ARES_SUCCESS ? "no address" : ares_strerror(query.status);
        throw HostNotFound("Host not found: " + host + " (" + reason + ")");
    }
    return query.addresses;
}

DnsRecords QueryRecords(const std::vector<std::string>& servers, const std::string& name, DnsRecordType type,
                        std::chrono::milliseconds timeout) {
    RecordQuery query;
    query.type = type;
    try {
        // Record queries skip the hosts file and cannot be stopped, since Run gets an empty stop
        // token.
        Channel channel(servers, timeout, /*hostsFile=*/false);
        ares_query(channel.get(), name.c_str(), ns_c_in, QueryType(type), OnRecords, &query);
        channel.Run(query.done, {});
    } catch (const HostNotFound& e) {
        return {DnsRecords::Status::Failed, {}, e.what()};
    }
    if (query.status == ARES_ENOTFOUND) return {DnsRecords::Status::NoDomain, {}, {}};
    // A successful answer that parsed to nothing is reported as no records, like an answer without
    // data.
    if (query.status == ARES_ENODATA || (query.status == ARES_SUCCESS && query.values.empty()))
        return {DnsRecords::Status::NoRecords, {}, {}};
    if (query.status != ARES_SUCCESS) return {DnsRecords::Status::Failed, {}, ares_strerror(query.status)};
    return {DnsRecords::Status::Found, std::move(query.values), {}};
}

std::string ReverseName(const std::string& address) {
    unsigned char bytes[sizeof(in6_addr)];
    if (inet_pton(AF_INET, address.c_str(), bytes) == 1)
        return std::to_string(bytes[3]) + "." + std::to_string(bytes[2]) + "." + std::to_string(bytes[1]) + "." +
               std::to_string(bytes[0]) + ".in-addr.arpa";
    // Text that is neither address form gives an empty name.
    if (inet_pton(AF_INET6, address.c_str(), bytes) != 1) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name;
    // IPv6: bytes from last to first, each as its low then its high hex nibble; e.g. a last byte
    // of 0x4f puts "f.4." first.
    for (int i = 15; i >= 0; --i) {
        name += kHex[bytes[i] & 0xf];
        name += '.';
        name += kHex[bytes[i] >> 4];
        name += '.';
    }
    return name + "ip6.arpa";
}

}  // namespace orvex
