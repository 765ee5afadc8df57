#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

class LocalHistory;

// Forwards the local history to the shared one: a background thread takes
// the records whose latest state was not yet forwarded and upserts them to
// PostgreSQL, batch by batch. When the server cannot be reached it tries
// again later, waiting longer each time (up to maxBackoff). Nothing here
// ever blocks the callers of LocalHistory.
class HistoryForwarder {
public:
    struct Options {
        int batchSize = 200;
        // How often the local history is looked at for new records.
        std::chrono::milliseconds pollInterval{1000};
        std::chrono::milliseconds minBackoff{1000};
        std::chrono::milliseconds maxBackoff{60000};
        // Start the background thread; without it only SyncNow forwards.
        bool background = true;
    };

    struct SyncResult {
        std::size_t sent = 0;    // records upserted by this call
        std::size_t waiting = 0; // records still to forward afterwards
        bool reached = false;    // the server was reached
    };

    // local must outlive the forwarder. conninfo: see SharedHistory.
    HistoryForwarder(LocalHistory& local, std::string conninfo);
    HistoryForwarder(LocalHistory& local, std::string conninfo, Options options);
    // Stops the thread: an attempt in progress is abandoned at its next wait
    // on the server, so this returns within about a tenth of a second.
    ~HistoryForwarder();
    HistoryForwarder(const HistoryForwarder&) = delete;
    HistoryForwarder& operator=(const HistoryForwarder&) = delete;

    // Commits the local queue and forwards everything pending now, in the
    // calling thread (waiting for a round of the background thread to end).
    SyncResult SyncNow();
    // The last failure (connection text without its password); empty after a
    // successful round.
    std::string LastError() const;
    // Records forwarded since the start.
    std::size_t ForwardedCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
