#pragma once

#include "history/HistoryRecord.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The station's own provisioning history: history.db (SQLite) in a folder,
// kept across runs. The file is created 0600 and never opened through a
// symbolic link: a link planted at the name makes opening fail.
//
// Writes never wait for the disk: Put queues the record and one writer
// thread commits whatever has accumulated at least once a second (and on
// Flush and on close), so a killed process loses at most the last second.
// The queue holds one entry per record id (a later state replaces a queued
// earlier one) and at most kMaxQueued ids, besides the batch the writer is
// committing; a Put of a new id beyond that waits until the writer has made
// room. That wait happens only when the disk falls behind a burst; memory
// stays bounded by about 2 x kMaxQueued records.
//
// Every call may be made from any thread. Reads see committed records and
// the queued ones alike.
class LocalHistory {
public:
    static constexpr const char* kFileName = "history.db";
    static constexpr std::size_t kMaxQueued = 10000;

    // Opens (creating when missing) folder/history.db. See IsOpen().
    explicit LocalHistory(const std::string& folder);
    // Commits what is queued, then closes.
    ~LocalHistory();
    LocalHistory(const LocalHistory&) = delete;
    LocalHistory& operator=(const LocalHistory&) = delete;

    bool IsOpen() const;
    const std::string& Path() const;
    // Why opening failed; empty when open.
    const std::string& OpenError() const;

    // Queues a state of record (inserted, or replacing the stored state of
    // the same id). Returns the version given to this state (larger than any
    // earlier one of this store), or 0 when refused: the store is not open
    // or record.id is not a UUID. record.version is ignored.
    std::int64_t Put(const HistoryRecord& record);
    // Waits until every record queued before the call is committed. False
    // when the store is closed or a commit failed (the records stay queued).
    bool Flush();
    // Commits what is queued and stops the writer; later Puts are refused.
    void Close();

    std::vector<HistoryRecord> Find(const HistoryQuery& query) const;
    // The succeeded attempts that gave one of these PPPoE user names or
    // LOIDs, newest first, at most limit of them.
    std::vector<HistoryRecord> FindGiven(const std::vector<std::string>& pppoeUsers,
                                         const std::vector<std::string>& loids,
                                         int limit = 1000) const;
    // The device's last attempt (latest start), if any.
    std::optional<HistoryRecord> LastOf(const MacAddress& mac) const;

    // Forwarding bookkeeping. Pending: committed records whose current state
    // (version) was not yet forwarded, oldest state first. MarkForwarded
    // records that the state `version` of id reached the shared history; a
    // later state put meanwhile stays pending.
    std::vector<HistoryRecord> Pending(int limit) const;
    std::size_t PendingCount() const;
    bool MarkForwarded(const std::string& id, std::int64_t version);
    // The same for each record's id and version, in one transaction.
    bool MarkForwarded(const std::vector<HistoryRecord>& forwarded);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
