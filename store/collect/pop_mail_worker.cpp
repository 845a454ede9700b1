/*
 * Runs one collection job on its own thread, with a TvkPopMail that shows no progress. Its
 * handlers store each fetched message, check mailbox room and log messages left at the ISP,
 * opening a TvkMailServer on root_ for each call. Any exception ends the job: it is saved in
 * result_.error and written as a failed receive event. After that, onResult_ and then onEnd_ are
 * called, and ended_ is set. Destroying the object requests a stop, which aborts the POP
 * connection through a stop_callback, and then joins the thread.
 */
#include "store/collect/pop_mail_worker.h"

#include <cstdio>

#include "store/collect/collect_tls.h"
#include "store/collect/collected_header.h"
#include "store/collect/pop_mail.h"
#include "store/mail_server.h"
#include "store/text_util.h"

namespace orvex {

// The limit comes from SmtpMailLimit. A value that is missing, does not convert or is not positive
// gives 0, which means no limit.
void ConfigureCollector(TvkPopMail& pop, TvkMailServer& store, std::string_view caption) {
    pop.SpoolDir = store.MsgDir();
    auto limit = StrictToInt(Trim(store.GetPara("SmtpMailLimit")));
    pop.MaxMessageSize = limit && *limit > 0 ? *limit : 0;
    CollectTls tls = ReadCollectTls(store.Root(), caption);
    pop.Tls = tls.mode;
    pop.CaFile = tls.caFile;
}

// The thread starts Execute as soon as thread_ is built, and Execute reads root_, job_, the
// callbacks and lookup_.
TvkThrPopMail::TvkThrPopMail(std::filesystem::path root, Job job, std::function<void()> onEnd,
                             std::function<void(const Job&, const Result&)> onResult, HostLookup lookup)
    : root_(std::move(root)),
      job_(std::move(job)),
      onEnd_(std::move(onEnd)),
      onResult_(std::move(onResult)),
      lookup_(std::move(lookup)),
      thread_([this](std::stop_token stop) { Execute(stop); }) {}

TvkThrPopMail::~TvkThrPopMail() {
    // The stop request fires the stop_callback in Execute, which aborts the POP connection so that
    // join does not wait out a network time-out.
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

void TvkThrPopMail::StoreMessage(const FetchedMessage& message, const std::string& localBox) {
    CollectedHeader header = ParseCollectedHeader(message.head);
    TvkMailServer store(root_);
    // A message that cannot be stored ends the run: without QUIT the ISP keeps it.
    store.StoreCollectedFile(message.file, message.size, header.subject, localBox, header.sender);
    // The sender and subject are recorded only after a successful store, so a later failure event
    // names the last message stored.
    lastSender_ = header.sender;
    lastSubject_ = header.subject;
    store.WriteEvent(header.sender, localBox, kEventReceive, true, "Successfully", header.subject);
    ++result_.stored;
}

std::string TvkThrPopMail::CheckRoom(std::int64_t size, const std::string& localBox) {
    TvkMailServer store(root_);
    // A mailbox that does not exist is never refused here; otherwise the message fits when its
    // size is at most the free space.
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
    // If a stop was already requested, the callback runs at once. Being declared after pop, it is
    // deregistered before pop is destroyed.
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
    // ended_ is set only after both callbacks have returned.
    ended_ = true;
}

}  // namespace orvex
