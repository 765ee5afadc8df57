/*
 * Moves committed states of the local history to the shared store, either on a worker thread or on
 * demand. Round pulls batches of pending records from LocalHistory, upserts them through
 * SharedHistory and marks them forwarded. Loop repeats rounds, pausing for the poll interval after
 * success and for a doubling backoff after failure. The work mutex keeps a background round and
 * SyncNow from using the connection at the same time. The lock mutex guards the counters, the last
 * error and the wake-up wait.
 */
#include "history/HistoryForwarder.h"

#include "history/LocalHistory.h"
#include "history/SharedHistory.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

struct HistoryForwarder::Impl {
    LocalHistory& local;
    std::string conninfo;
    Options options;

    // Read without a lock by Round, Loop and Connect, so a stop is noticed in the middle of a
    // round.
    std::atomic<bool> stopping{false};
    // Held for a whole round: the connection is used by one thread at a time.
    std::mutex work;
    SharedHistory shared;

    mutable std::mutex lock;
    std::condition_variable wake;
    std::string lastError;
    std::size_t forwarded = 0;
    std::thread thread;

    Impl(LocalHistory& l, std::string c, Options o)
        : local(l), conninfo(std::move(c)), options(o) {}
    // Forwards batches until nothing is pending or a failure; work held.
    // False on a failure.
    bool Round(std::size_t& sent);
    void Loop();
};

// Connects only when a batch is waiting, so an idle store opens no connection. A failed upsert
// drops the connection, so the next round connects afresh. sent is added to, not reset, which lets
// SyncNow report the total. lastError is cleared only when records were sent, so a round with
// nothing pending leaves an earlier error in place.
bool HistoryForwarder::Impl::Round(std::size_t& sent) {
    bool failed = false;
    while (!stopping && !failed) {
        const std::vector<HistoryRecord> batch = local.Pending(options.batchSize);
        if (batch.empty())
            break;
        if (!shared.IsConnected() && !shared.Connect(conninfo, &stopping)) {
            failed = true;
        } else if (!shared.Upsert(batch)) {
            shared.Disconnect();
            failed = true;
        } else {
            // A mark that fails only sends the batch again later.
            local.MarkForwarded(batch);
            sent += batch.size();
        }
    }
    std::lock_guard<std::mutex> guard(lock);
    forwarded += sent;
    if (failed)
        lastError = shared.Error();
    else if (sent > 0)
        lastError.clear();
    return !failed;
}

void HistoryForwarder::Impl::Loop() {
    auto backoff = options.minBackoff;
    while (!stopping) {
        bool ok = true;
        {
            std::lock_guard<std::mutex> guard(work);
            std::size_t sent = 0;
            ok = Round(sent);
        }
        auto pause = options.pollInterval;
        if (ok) {
            backoff = options.minBackoff;
        } else {
            pause = backoff;
            // With the default options, failures pause 1000, 2000, 4000 ms and so on, doubling up
            // to 32000 and then staying at 60000; one good round returns the backoff to 1000.
            backoff = std::min(backoff * 2, options.maxBackoff);
        }
        std::unique_lock<std::mutex> guard(lock);
        // The predicate lets the destructor's notify end the pause at once instead of after the
        // full wait.
        wake.wait_for(guard, pause, [&] { return stopping.load(); });
    }
}

HistoryForwarder::HistoryForwarder(LocalHistory& local, std::string conninfo)
    : HistoryForwarder(local, std::move(conninfo), Options{}) {}

HistoryForwarder::HistoryForwarder(LocalHistory& local, std::string conninfo, Options options)
    : impl_(new Impl(local, std::move(conninfo), options)) {
    // A zero or negative batch size falls back to 200.
    if (impl_->options.batchSize <= 0)
        impl_->options.batchSize = 200;
    if (impl_->options.background)
        impl_->thread = std::thread([this] { impl_->Loop(); });
}

HistoryForwarder::~HistoryForwarder() {
    {
        std::lock_guard<std::mutex> guard(impl_->lock);
        // It is set under lock, so the notify cannot fall between the loop's predicate check and
        // its wait.
        impl_->stopping = true;
        impl_->wake.notify_all();
    }
    if (impl_->thread.joinable())
        impl_->thread.join();
}

HistoryForwarder::SyncResult HistoryForwarder::SyncNow() {
    SyncResult result;
    // Pending reads only committed rows, so records that were just Put must be written before they
    // can be sent.
    impl_->local.Flush();
    {
        std::lock_guard<std::mutex> guard(impl_->work);
        // A failed connection is tried again now, whatever the backoff.
        if (!impl_->shared.IsConnected() &&
            !impl_->shared.Connect(impl_->conninfo, &impl_->stopping)) {
            std::lock_guard<std::mutex> errorGuard(impl_->lock);
            impl_->lastError = impl_->shared.Error();
        } else {
            result.reached = impl_->Round(result.sent);
        }
    }
    // Counted after work is released, so records Put in the meantime are included.
    result.waiting = impl_->local.PendingCount();
    return result;
}

std::string HistoryForwarder::LastError() const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    return impl_->lastError;
}

std::size_t HistoryForwarder::ForwardedCount() const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    return impl_->forwarded;
}
