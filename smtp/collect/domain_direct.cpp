/*
 * Sends the domain direct update as one blocking HTTP GET through libcurl on the calling thread:
 * domain, link address, web port and password go URL-escaped into the query, a host name may be
 * resolved by the service's lookup and pinned with CURLOPT_RESOLVE, the reply is capped, a stop
 * request aborts through the progress callback, and every failure but a stop becomes a system
 * event.
 */
#include "smtp/collect/domain_direct.h"

#include <curl/curl.h>

#include <asio/ip/address.hpp>

#include <memory>

#include "store/ini_file.h"
#include "store/system_snm.h"
#include "store/mail_server.h"
#include "store/collect/pop_mail.h"
#include "store/text_util.h"

namespace orvex {

namespace {

constexpr std::uint16_t kHttpPort = 80;

// The reply is read whole; a domain direct service answers in a few bytes.
constexpr std::size_t kMaxReply = 65536;
// A request never holds the service's main thread longer than this.
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kRequestTimeoutSeconds = 60;

void InitCurlOnce() {
    // A function-local static, so curl_global_init runs once per process, before the first
    // curl_easy_init in Send; its result is not checked.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    (void)initialised;
}

// The state both callbacks share through their user pointer: the body so far, whether the cap was
// hit, and the stop token.
struct Transfer {
    std::string body;
    bool tooLong = false;
    std::stop_token stop;
};

std::size_t CollectBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t bytes = size * count;
    // Example: 65000 bytes held and a 1000-byte chunk make 66000 > 65536, so the flag is set and
    // curl ends with a write error.
    if (transfer->body.size() + bytes > kMaxReply) {
        transfer->tooLong = true;
        return 0;  // ends the transfer with a write error
    }
    transfer->body.append(data, bytes);
    return bytes;
}

int CheckStop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A nonzero return makes curl_easy_perform end with CURLE_ABORTED_BY_CALLBACK, which Send
    // treats as a stop.
    return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

std::string Escaped(CURL* curl, std::string_view value) {
    std::unique_ptr<char, decltype(&curl_free)> text(
        curl_easy_escape(curl, value.data(), static_cast<int>(value.size())), &curl_free);
    return text ? std::string(text.get()) : std::string();
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

std::string DomainDirect::HostSetting(const std::filesystem::path& root) {
    return std::string(Trim(IniFile::Load(root / kSystemSnm).Value("Domain Direct", "Host").value_or("")));
}

DomainDirect::DomainDirect(Settings settings, HostLookup lookup)
    : settings_(std::move(settings)), lookup_(std::move(lookup)) {
    InitCurlOnce();
}

std::string DomainDirect::ResolveEntry(std::stop_token stop) const {
    HostPort target = SplitHostPort(settings_.host, kHttpPort);
    asio::error_code notAddress;
    asio::ip::make_address(target.host, notAddress);
    // No entry without a lookup or when the host is already a literal IPv4 or IPv6 address, which
    // make_address accepts without error.
    if (!lookup_ || !notAddress) return "";
    std::string addresses;
    for (const auto& text : lookup_(target.host, stop)) {
        if (!addresses.empty()) addresses += ',';
        addresses += text.find(':') == std::string::npos ? text : "[" + text + "]";
    }
    return target.host + ":" + std::to_string(target.port) + ":" + addresses;
}

void DomainDirect::Send(std::string_view linkAddress, TvkMailServer& events, std::stop_token stop) {
    if (!settings_.active) return;
    // Stored before any check, so LastAddress holds the last attempt's address even when nothing
    // is sent.
    lastAddress_ = std::string(linkAddress);
    if (settings_.host.empty()) {
        if (!missingHostReported_)
            events.WriteEvent("", "", kEventSystem, false,
                              "Domain direct is on, but no domain direct host is set ([Domain Direct] Host in System.snm)");
        // Reported once per DomainDirect; later calls return silently.
        missingHostReported_ = true;
        return;
    }

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) {
        events.WriteEvent("", "", kEventSystem, false, "Domain direct: the HTTP client could not be created");
        return;
    }
    CURL* c = curl.get();
    // The host's addresses come from the service's resolver; curl connects to them.
    std::unique_ptr<curl_slist, HeaderListDeleter> resolve;
    try {
        if (std::string entry = ResolveEntry(stop); !entry.empty()) {
            resolve.reset(curl_slist_append(nullptr, entry.c_str()));
            curl_easy_setopt(c, CURLOPT_RESOLVE, resolve.get());
        }
    } catch (const std::exception& e) {
        // A lookup ended by the stop request gets no event.
        if (stop.stop_requested()) return;
        events.WriteEvent("", "", kEventSystem, false, e.what());
        return;
    }
    std::string url = "http://" + settings_.host + "/ddirect/write.php?domain=" + Escaped(c, settings_.domain) +
                      "&ip=" + Escaped(c, linkAddress) + "&port=" + Escaped(c, settings_.webPort) +
                      "&pass=" + Escaped(c, settings_.password);
    std::unique_ptr<curl_slist, HeaderListDeleter> headers(curl_slist_append(nullptr, "Content-Type: text/html"));
    curl_slist_append(headers.get(), "Accept: text/html, */*");

    Transfer transfer;
    transfer.stop = stop;
    char errorText[CURL_ERROR_SIZE] = "";
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Mozilla/4.0 (compatible; MSIE 6.0b; Windows NT 5.0)");
    // An empty name turns on curl's cookie handling without reading a cookie file.
    curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");
    // An empty proxy makes curl connect directly, ignoring proxy environment variables.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    // An HTTP status of 400 or above ends as an error, so its body is never checked for "ok".
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, kRequestTimeoutSeconds);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, CheckStop);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    // Without this the progress callback is never called and a stop could not end the request.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);

    CURLcode result = curl_easy_perform(c);
    if (result == CURLE_ABORTED_BY_CALLBACK) return;  // the service is stopping
    if (result != CURLE_OK) {
        // curl's texts name the host and the failure, never the query with the password.
        std::string text = transfer.tooLong ? "The domain direct reply is too long"
                           : errorText[0] != '\0' ? errorText
                                                 : curl_easy_strerror(result);
        events.WriteEvent("", "", kEventSystem, false, text);
        return;
    }
    // Any reply holding "ok" anywhere counts as accepted.
    if (transfer.body.find("ok") == std::string::npos)
        events.WriteEvent("", "", kEventSystem, false, kDomainDirectRefused);
}

}  // namespace orvex
