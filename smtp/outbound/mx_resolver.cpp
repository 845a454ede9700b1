#include "smtp/outbound/mx_resolver.h"

#include <ctime>
#include <mutex>

#include "smtp/outbound/dns_client.h"
#include "smtp/outbound/service_resolver.h"
#include "store/system_snm.h"
#include "store/ini_file.h"
#include "store/text_util.h"

namespace orvex {

namespace {

// Workers of this process read and rewrite the cache one at a time, so no update is
// lost between two of them.
std::mutex cacheMutex;

std::chrono::year_month_day Today() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return std::chrono::year_month_day{std::chrono::year(tm.tm_year + 1900),
                                       std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)),
                                       std::chrono::day(static_cast<unsigned>(tm.tm_mday))};
}

void WriteCache(const std::filesystem::path& file, const std::string& domain, const std::vector<std::string>& hosts) {
    std::lock_guard lock(cacheMutex);
    IniFile cache = IniFile::Load(file);
    IniFile::Entries entries;
    for (const auto& host : hosts) entries.emplace_back(host, "1");
    cache.ReplaceSection(domain, std::move(entries));
    cache.SetValue("rDate", domain, FormatCacheDate(Today()));
    try {
        cache.Save(file);
    } catch (const std::exception&) {
        // The cache only saves DNS traffic: resolution goes on without it.
    }
}

MxResult NoMail(std::string reason) { return {{}, "Error", std::move(reason)}; }

}  // namespace

std::optional<std::chrono::year_month_day> ParseCacheDate(std::string_view text) {
    text = Trim(text);
    size_t a = text.find('-');
    size_t b = a == std::string_view::npos ? a : text.find('-', a + 1);
    if (b == std::string_view::npos) return std::nullopt;
    auto y = StrictToInt(text.substr(0, a));
    auto m = StrictToInt(text.substr(a + 1, b - a - 1));
    auto d = StrictToInt(text.substr(b + 1));
    if (!y || !m || !d || *y < 1 || *y > 9999 || *m < 1 || *m > 12 || *d < 1 || *d > 31) return std::nullopt;
    std::chrono::year_month_day day{std::chrono::year(static_cast<int>(*y)),
                                    std::chrono::month(static_cast<unsigned>(*m)),
                                    std::chrono::day(static_cast<unsigned>(*d))};
    if (!day.ok()) return std::nullopt;
    return day;
}

std::string FormatCacheDate(std::chrono::year_month_day day) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    return text;
}

MxResolver::MxResolver(std::filesystem::path root, std::chrono::milliseconds timeout)
    : root_(std::move(root)), timeout_(timeout) {}

MxResult MxResolver::ResolveMx(std::string_view domainView, std::stop_token stop) {
    const std::string domain(domainView);
    const std::filesystem::path cacheFile = root_ / kMxCacheFile;
    auto result = [](std::vector<std::string> hosts) {
        MxResult r{std::move(hosts), "Error", {}};
        if (!r.hosts.empty()) r.first = r.hosts.front();
        return r;
    };

    std::vector<std::string> cached;
    std::optional<std::chrono::year_month_day> stamp;
    {
        std::lock_guard lock(cacheMutex);
        IniFile cache = IniFile::Load(cacheFile);
        cached = cache.Keys(domain);
        stamp = ParseCacheDate(cache.Value("rDate", domain).value_or("2000-1-1"));
    }
    if (stamp && !cached.empty() &&
        (std::chrono::sys_days(Today()) - std::chrono::sys_days(*stamp)).count() < kMxCacheDays)
        return result(cached);

    std::vector<std::string> servers = ServiceDnsServers(root_);
    if (servers.empty()) return result({});

    MxAnswer answer;
    bool noDomain = false;
    for (const auto& server : servers) {
        answer = QueryMx(server, domain, timeout_, stop);
        // A null MX is the domain's own final word; a missing domain is asked of the
        // other servers too, since one of them may know it.
        if (answer.status == MxStatus::NullMx) return NoMail(domain + ": the domain accepts no mail (null MX)");
        noDomain = noDomain || answer.status == MxStatus::NoDomain;
        if (!answer.mxFound) continue;
        // A new or changed list is written with today's date; an unchanged first
        // host leaves the entry (and its date) as it is.
        if (cached.empty() || !EqualsNoCase(answer.hosts.front(), cached.front()))
            WriteCache(cacheFile, domain, answer.hosts);
        break;
    }
    if (answer.mxFound) return result(answer.hosts);
    if (noDomain) return NoMail(domain + ": the domain does not exist (NXDOMAIN)");
    // No mail exchanger named: an old cached list is better than the bare domain.
    return result(cached.empty() ? answer.hosts : cached);
}

}  // namespace orvex
