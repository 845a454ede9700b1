#include "store/collect/pop_mail_worker.h"

#include <cstdio>

#include "store/collect/collect_tls.h"
#include "store/collect/pop_mail.h"
#include "store/mail_server.h"
#include "store/mime_subject.h"
#include "store/text_util.h"

namespace orvex {

namespace {

constexpr std::size_t kMaxHeaderLines = 31;

// The address inside "<...>", else the value without a trailing "(comment)".
std::string AddressPart(std::string_view value) {
    auto open = value.find('<');
    if (open != std::string_view::npos) {
        auto close = value.find('>', open);
        if (close != std::string_view::npos) return std::string(Trim(value.substr(open + 1, close - open - 1)));
    }
    auto comment = value.find('(');
    return std::string(Trim(value.substr(0, comment)));
}

}  // namespace

CollectedHeader ParseCollectedHeader(const std::vector<std::string>& lines) {
    // The header block ends at the first blank line; only its first 31 lines are read.
    std::vector<std::string> fields;
    for (std::size_t i = 0; i < lines.size() && i < kMaxHeaderLines; ++i) {
        const std::string& line = lines[i];
        if (Trim(line).empty()) break;
        bool continuation = (line.front() == ' ' || line.front() == '\t') && !fields.empty();
        if (continuation)
            fields.back() += " " + std::string(Trim(line));
        else
            fields.push_back(line);
    }
    CollectedHeader header;
    bool haveFrom = false, haveSubject = false;
    for (const auto& field : fields) {
        auto colon = field.find(':');
        if (colon == std::string::npos) continue;
        std::string_view name = Trim(std::string_view(field).substr(0, colon));
        std::string value = DecodeHeaderWords(Trim(std::string_view(field).substr(colon + 1)));
        if (!haveFrom && EqualsNoCase(name, "From")) {
            header.sender = AddressPart(value);
            haveFrom = true;
        } else if (!haveSubject && EqualsNoCase(name, "Subject")) {
            header.subject = std::string(Trim(value));
            haveSubject = true;
        }
    }
    return header;
}

void ConfigureCollector(TvkPopMail& pop, TvkMailServer& store, std::string_view caption) {
    pop.SpoolDir = store.MsgDir();
    auto limit = StrictToInt(Trim(store.GetPara("SmtpMailLimit")));
    pop.MaxMessageSize = limit && *limit > 0 ? *limit : 0;
    CollectTls tls = ReadCollectTls(store.Root(), caption);
    pop.Tls = tls.mode;
    pop.CaFile = tls.caFile;
}

TvkThrPopMail::TvkThrPopMail(std::filesystem::path root, Job job, std::function<void()> onEnd,
                             std::function<void(const Job&, const Result&)> onResult, HostLookup lookup)
    : root_(std::move(root)),
      job_(std::move(job)),
      onEnd_(std::move(onEnd)),
      onResult_(std::move(onResult)),
      lookup_(std::move(lookup)),
      thread_([this](std::stop_token stop) { Execute(stop); }) {}

TvkThrPopMail::~TvkThrPopMail() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

void TvkThrPopMail::StoreMessage(const FetchedMessage& message, const std::string& localBox) {
    CollectedHeader header = ParseCollectedHeader(message.head);
    TvkMailServer store(root_);
    // A message that cannot be stored ends the run: without QUIT the ISP keeps it.
    store.StoreCollectedFile(message.file, message.size, header.subject, localBox, header.sender);
    lastSender_ = header.sender;
    lastSubject_ = header.subject;
    store.WriteEvent(header.sender, localBox, kEventReceive, true, "Successfully", header.subject);
    ++result_.stored;
}

std::string TvkThrPopMail::CheckRoom(std::int64_t size, const std::string& localBox) {
    TvkMailServer store(root_);
    if (!store.MailBoxExists(localBox) || store.FreeSpace(localBox) >= size) return "";
    return "The message (" + std::to_string(size) + " bytes) does not fit in the mailbox " + localBox +
           "; it stays at the ISP";
}

void TvkThrPopMail::LeftAtServer(const std::string& reason) {
    TvkMailServer store(root_);
    store.WriteEvent("", job_.localBox, kEventReceive, false, reason);
}

void TvkThrPopMail::Execute(std::stop_token stop) {
    TvkPopMail pop;
    pop.ShowProgress = false;
    pop.ResolveHost = lookup_;
    pop.OnPopMail = [this](const FetchedMessage& message, const std::string& box) { StoreMessage(message, box); };
    pop.CheckRoom = [this](std::int64_t size, const std::string& box) { return CheckRoom(size, box); };
    pop.OnLeftAtServer = [this](std::int64_t, const std::string& reason) { LeftAtServer(reason); };
    std::stop_callback abort(stop, [&pop] { pop.Abort(); });
    try {
        TvkMailServer store(root_);
        ConfigureCollector(pop, store, job_.caption);
        CollectInetBox(store, pop, job_);
    } catch (const std::exception& e) {
        result_.error = e.what();
        try {
            TvkMailServer store(root_);
            store.WriteEvent(lastSender_, job_.localBox, kEventReceive, false, e.what(), lastSubject_);
        } catch (const std::exception& eventError) {
            std::fprintf(stderr, "collection of %s failed (%s); the event could not be written: %s\n",
                         job_.caption.c_str(), e.what(), eventError.what());
        }
    }
    if (onResult_) onResult_(job_, result_);
    if (onEnd_) onEnd_();
    ended_ = true;
}

}  // namespace orvex
