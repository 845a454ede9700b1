/*
 * Each dispatch waits for a free slot before querying rows, marks each row as sending, loads its
 * file and starts a jthread. That thread delivers the message, releases its slot and sets its
 * ended flag. Finished threads are joined by ReapEnded during later dispatches. Stop asks every
 * worker to end through the one shared stop source and joins the rest.
 */
#include "smtp/outbound/outbound_queue.h"

#include "smtp/outbound/delivery_worker.h"
#include "smtp/outbound/queue_durability.h"
#include "store/mail_server.h"

namespace orvex {

OutboundQueue::OutboundQueue(OutboundSettings settings, WorkerCount& workers)
    : settings_(std::move(settings)), workers_(workers) {}

OutboundQueue::~OutboundQueue() { Stop(); }

void OutboundQueue::DispatchQueue(bool first) {
    Dispatch([this, first] { return TvkMailServer(settings_.root).PendingOutMsgs(first); });
}

void OutboundQueue::DispatchRequested(const QueueRequests& requests) {
    // requests is read only inside pickRows, which Dispatch calls before returning, so the
    // captured reference stays valid.
    Dispatch([this, &requests] {
        std::vector<TvkMailServer::OutRow> rows = TvkMailServer(settings_.root).UnheldOutMsgs();
        std::erase_if(rows, [&requests](const TvkMailServer::OutRow& row) { return !requests.Wants(row.msgId); });
        return rows;
    });
}

void OutboundQueue::Dispatch(const std::function<std::vector<TvkMailServer::OutRow>()>& pickRows) {
    std::stop_token stop = stopping_.get_token();
    ReapEnded();
    // Waiting before the query keeps rows from being read while every slot is busy.
    if (!workers_.WaitForSlot(stop)) return;
    std::vector<TvkMailServer::OutRow> rows = pickRows();
    if (rows.empty()) return;
    TvkMailServer store(settings_.root);
    UseUnflushedCommits(store);
    for (auto& row : rows) {
        if (!workers_.WaitForSlot(stop)) return;
        ReapEnded();
        // A row deleted or taken since the query (console, expiry purge) is skipped.
        if (!store.MarkSending(row.msgId)) continue;
        std::string text = store.LoadMsgFile(row.msgId);
        auto ended = std::make_shared<std::atomic<bool>>(false);
        // The slot moves into the worker and is released when its delivery ends. ended is set
        // last, so a reaped thread only has to return.
        WorkerCount::Slot slot = workers_.Acquire();
        std::jthread thread([this, row = std::move(row), text = std::move(text), slot = std::move(slot),
                             ended](std::stop_token) mutable {
            DeliverQueued(settings_, row, text, stopping_.get_token());
            slot.Release();
            ended->store(true);
        });
        std::lock_guard lock(mutex_);
        running_.push_back({std::move(thread), std::move(ended)});
    }
}

void OutboundQueue::Stop() {
    stopping_.request_stop();
    std::list<Running> all;
    {
        std::lock_guard lock(mutex_);
        // The list is swapped out under the lock and joined after it, so Dispatch is not kept
        // waiting on the mutex while workers finish.
        all.swap(running_);
    }
    for (auto& worker : all) worker.thread.join();
}

void OutboundQueue::ReapEnded() {
    std::list<Running> ended;
    {
        std::lock_guard lock(mutex_);
        for (auto it = running_.begin(); it != running_.end();) {
            auto next = std::next(it);
            if (it->ended->load()) ended.splice(ended.end(), running_, it);
            it = next;
        }
    }
    for (auto& worker : ended) worker.thread.join();
}

}  // namespace orvex
