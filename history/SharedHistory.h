#pragma once

#include "history/HistoryRecord.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The history shared by several stations: a PostgreSQL database reached
// through libpq. The connection is given as a libpq conninfo ("host=...
// dbname=...") or URI ("postgresql://..."), so TLS settings, .pgpass and the
// PG* environment work as for any libpq program. The password is never
// shown: messages name the connection by RedactedConnInfo().
//
// Records are stored by id: upserting a record twice stores it once, a
// later state (larger version) replaces an earlier one and an earlier state
// never overwrites a later one. Every value travels as a query parameter.
//
// Every wait on the server (connecting included) lasts at most the connect
// timeout (connect_timeout of the conninfo, else kDefaultConnectTimeout
// seconds) per step, and ends early when the abort flag given to Connect is
// set. One thread at a time.
class SharedHistory {
public:
    static constexpr int kDefaultConnectTimeout = 5;
    static constexpr int kSchemaVersion = 1;

    SharedHistory();
    ~SharedHistory();
    SharedHistory(const SharedHistory&) = delete;
    SharedHistory& operator=(const SharedHistory&) = delete;

    // Connects and creates the tables when missing. False with Error() set
    // when the server cannot be reached or refuses. abort, when given, must
    // outlive the object.
    bool Connect(const std::string& conninfo, const std::atomic<bool>* abort = nullptr);
    bool IsConnected() const;
    void Disconnect();
    // The last failure, naming the connection without its password.
    const std::string& Error() const;

    // Stores every record in one transaction; false (nothing stored) on any
    // failure.
    bool Upsert(const std::vector<HistoryRecord>& records);
    // Records of every station matching query, newest first; empty with
    // Error() set on failure.
    std::vector<HistoryRecord> Find(const HistoryQuery& query);

    // The succeeded attempts of every station that gave one of these PPPoE
    // user names or LOIDs, newest first, at most limit; nullopt with Error()
    // set on failure.
    std::optional<std::vector<HistoryRecord>> FindGiven(const std::vector<std::string>& pppoeUsers,
                                                        const std::vector<std::string>& loids,
                                                        int limit = 1000);

    // conninfo rewritten as "key=value ..." without the password; a fixed
    // placeholder when it cannot be parsed.
    static std::string RedactedConnInfo(const std::string& conninfo);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
