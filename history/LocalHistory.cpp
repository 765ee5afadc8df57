/*
 * Keeps the local history in a SQLite file that a background thread writes and any thread reads.
 * Put stores the newest state of each record in an in-memory queue with a fresh version.
 * WriterLoop commits that queue through the writer connection about once a second, or sooner on
 * Flush, a full queue or Close. Find and FindGiven merge the states not yet committed with rows
 * read over a second connection. Pending, PendingCount and MarkForwarded track which versions the
 * forwarder has sent. Column order and value conversion all come from historycolumns::Visit, so
 * Binder, Reader and every SELECT list agree.
 */
#include "history/LocalHistory.h"

#include "history/HistoryColumns.h"
#include "history/SqliteFile.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace {

using sqlitefile::Exec;
using sqlitefile::OpenConnection;
using sqlitefile::PrepareFile;
using sqlitefile::Statement;

constexpr int kSchemaVersion = 1;
constexpr auto kCommitPeriod = std::chrono::seconds(1);

// The history columns must match historycolumns::Names(), because the inserts and selects are
// built from that list. forwarded is not among those names, so an upsert never changes it, and a
// newer version becomes pending on its own. The partial index history_unsent covers only the rows
// Pending and PendingCount select.
std::string CreateStatements() {
    // forwarded: the version last sent to the shared history.
    return "CREATE TABLE IF NOT EXISTS history_schema(version INTEGER NOT NULL);"
           "CREATE TABLE IF NOT EXISTS history("
           "id TEXT PRIMARY KEY NOT NULL,version INTEGER NOT NULL,station TEXT,"
           "operator_name TEXT,program_version TEXT,adapter TEXT,batch_id TEXT,attempt INTEGER,"
           "mac TEXT,ssid2 TEXT,ssid5 TEXT,template_name TEXT,template_sha256 TEXT,"
           "sheet_name TEXT,sheet_sha256 TEXT,sheet_row INTEGER,config_name TEXT,"
           "config_size INTEGER,config_sha256 TEXT,logo_name TEXT,logo_size INTEGER,"
           "logo_sha256 TEXT,wan_names TEXT,vlan_ids TEXT,pppoe_users TEXT,loid TEXT,"
           "start_ms INTEGER,end_ms INTEGER,config_status INTEGER,logo_status INTEGER,"
           "outcome INTEGER,config_verdict TEXT,logo_verdict TEXT,transmissions INTEGER,"
           "retransmissions INTEGER,forwarded INTEGER NOT NULL DEFAULT 0);"
           "CREATE INDEX IF NOT EXISTS history_mac ON history(mac,start_ms);"
           "CREATE INDEX IF NOT EXISTS history_start ON history(start_ms);"
           "CREATE INDEX IF NOT EXISTS history_unsent ON history(version) "
           "WHERE version>forwarded;";
}

// Builds numbered placeholders in Visit order and an update of every column except id. For the
// first two names this gives "?1,?2" and "version=excluded.version". The WHERE keeps the stored
// row when the incoming version is not larger, so an older state never overwrites a newer one.
std::string UpsertStatement() {
    std::string values, sets;
    int n = 0;
    for (const std::string name : historycolumns::Names()) {
        ++n;
        values += (n > 1 ? ",?" : "?") + std::to_string(n);
        if (name == "id")
            continue;
        sets += (sets.empty() ? "" : ",") + name + "=excluded." + name;
    }
    return "INSERT INTO history(" + historycolumns::JoinNames() + ") VALUES(" + values +
           ") ON CONFLICT(id) DO UPDATE SET " + sets + " WHERE excluded.version>history.version";
}

// Binds each field to the next placeholder in Visit order, starting at 1 to match ?1 of
// UpsertStatement. SQLITE_TRANSIENT makes SQLite copy the text, so the temporary JSON and MAC
// strings may be destroyed right after the call.
struct Binder {
    sqlite3_stmt* stmt;
    int index = 1;
    void Text(const std::string& v) {
        sqlite3_bind_text(stmt, index++, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    void operator()(const char*, const std::string& v) { Text(v); }
    void operator()(const char*, std::int64_t v) { sqlite3_bind_int64(stmt, index++, v); }
    void operator()(const char*, int v) { sqlite3_bind_int(stmt, index++, v); }
    void operator()(const char*, const MacAddress& v) { Text(historycolumns::MacToText(v)); }
    void operator()(const char*, AttemptOutcome v) {
        sqlite3_bind_int(stmt, index++, static_cast<int>(v));
    }
    void operator()(const char*, const std::vector<std::string>& v) {
        Text(historycolumns::ListToJson(v));
    }
};

// Reads fields from result columns in Visit order starting at column 0, so a statement must select
// exactly JoinNames() in that order. A NULL text column reads as an empty string.
struct Reader {
    sqlite3_stmt* stmt;
    int column = 0;
    std::string Text() {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
        const int size = sqlite3_column_bytes(stmt, column);
        ++column;
        return text ? std::string(text, static_cast<std::size_t>(size)) : std::string();
    }
    void operator()(const char*, std::string& v) { v = Text(); }
    void operator()(const char*, std::int64_t& v) { v = sqlite3_column_int64(stmt, column++); }
    void operator()(const char*, int& v) { v = sqlite3_column_int(stmt, column++); }
    void operator()(const char*, MacAddress& v) { v = historycolumns::MacFromText(Text()); }
    void operator()(const char*, AttemptOutcome& v) {
        v = OutcomeFromCode(sqlite3_column_int(stmt, column++));
    }
    void operator()(const char*, std::vector<std::string>& v) {
        v = historycolumns::ListFromJson(Text());
    }
};

// Stops at the first step that is not a row, so an error ends the list the same way the end of the
// rows does.
std::vector<HistoryRecord> ReadRows(sqlite3_stmt* stmt) {
    std::vector<HistoryRecord> rows;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        HistoryRecord record;
        historycolumns::Visit(record, Reader{stmt});
        rows.push_back(std::move(record));
    }
    return rows;
}

} // namespace

struct LocalHistory::Impl {
    std::string path;
    std::string openError;

    // Writer connection: used by the writer thread only (and at open/close).
    sqlite3* writeDb = nullptr;
    // Reads and the forwarding marks, from any thread.
    mutable std::mutex readLock;
    sqlite3* readDb = nullptr;

    mutable std::mutex lock;
    std::condition_variable wake;     // the writer: flush asked, queue full, stop
    std::condition_variable progress; // Put waiting for room, Flush waiting for a commit
    // The newest queued state of each id; a second Put for the same id replaces the entry instead
    // of adding one.
    std::unordered_map<std::string, HistoryRecord> queued;
    std::unordered_map<std::string, HistoryRecord> inFlight; // taken by the writer
    // The last version handed out by Put. Each Put raises it by one.
    std::int64_t lastVersion = 0;
    std::int64_t committedVersion = 0; // every version up to it is on disk
    // Lets Flush notice a commit that failed after it started waiting.
    std::uint64_t failedCommits = 0;
    bool flushAsked = false;
    bool stopping = false;
    bool open = false;
    std::thread writer;

    bool Open(const std::string& folder);
    void WriterLoop();
    bool Commit(const std::unordered_map<std::string, HistoryRecord>& batch);
    void CloseConnections();
    // Queued and in-flight states, the newest of each id.
    std::vector<HistoryRecord> Unwritten() const;
};

bool LocalHistory::Impl::Open(const std::string& folder) {
    std::string dir = folder;
    // A trailing slash is added when missing, so "data" and "data/" name the same file; an empty
    // folder leaves the bare file name.
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    path = dir + LocalHistory::kFileName;
    if (!PrepareFile(path, openError))
        return false;
    writeDb = OpenConnection(path);
    // Creating the schema, inserting the schema version row and reading the highest version all
    // run in one immediate transaction, which holds the write lock from the start.
    bool ok = writeDb && Exec(writeDb, "PRAGMA journal_mode=WAL;") &&
              Exec(writeDb, "BEGIN IMMEDIATE;") && Exec(writeDb, CreateStatements().c_str());
    if (ok) {
        Statement count(writeDb, "SELECT count(*) FROM history_schema");
        ok = count && sqlite3_step(count.get()) == SQLITE_ROW;
        // The version row is inserted only when the table is empty, so reopening an existing file
        // adds no second row.
        if (ok && sqlite3_column_int(count.get(), 0) == 0) {
            const std::string insert = "INSERT INTO history_schema(version) VALUES(" +
                                       std::to_string(kSchemaVersion) + ")";
            ok = Exec(writeDb, insert.c_str());
        }
    }
    if (ok) {
        Statement last(writeDb, "SELECT coalesce(max(version),0) FROM history");
        ok = last && sqlite3_step(last.get()) == SQLITE_ROW;
        if (ok)
            lastVersion = committedVersion = sqlite3_column_int64(last.get(), 0);
    }
    ok = ok && Exec(writeDb, "COMMIT;");
    if (ok) {
        // The read connection is opened only after the schema has been committed.
        readDb = OpenConnection(path);
        ok = readDb != nullptr;
    }
    if (!ok) {
        openError = "cannot open " + path + ": " +
                    (writeDb ? sqlite3_errmsg(writeDb) : std::string("not a usable database"));
        // Both handles end up null, which the read and mark methods treat as a closed store.
        CloseConnections();
    }
    return ok;
}

void LocalHistory::Impl::CloseConnections() {
    sqlite3_close(readDb);
    readDb = nullptr;
    sqlite3_close(writeDb);
    writeDb = nullptr;
}

// Writes the whole batch in one transaction; a failed row rolls all of it back, and WriterLoop
// then requeues the batch. The statement is reset and its bindings cleared after each row, so the
// next record binds from a clean state.
bool LocalHistory::Impl::Commit(const std::unordered_map<std::string, HistoryRecord>& batch) {
    if (!Exec(writeDb, "BEGIN IMMEDIATE;"))
        return false;
    Statement upsert(writeDb, UpsertStatement());
    bool ok = static_cast<bool>(upsert);
    for (auto it = batch.begin(); ok && it != batch.end(); ++it) {
        historycolumns::Visit(it->second, Binder{upsert.get()});
        ok = sqlite3_step(upsert.get()) == SQLITE_DONE;
        sqlite3_reset(upsert.get());
        sqlite3_clear_bindings(upsert.get());
    }
    if (ok && Exec(writeDb, "COMMIT;"))
        return true;
    Exec(writeDb, "ROLLBACK;");
    return false;
}

void LocalHistory::Impl::WriterLoop() {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        // The wait ends after kCommitPeriod at the latest, and sooner on stop, a flush request or
        // a full queue.
        const auto deadline = std::chrono::steady_clock::now() + kCommitPeriod;
        wake.wait_until(guard, deadline, [&] {
            return stopping || flushAsked || queued.size() >= LocalHistory::kMaxQueued;
        });
        // stop is read before the commit, so the round that sees stopping still writes the queue
        // before leaving.
        const bool stop = stopping;
        flushAsked = false;
        if (!queued.empty()) {
            // inFlight is empty at this point, so the swap moves the queue out and leaves queued
            // empty for Puts made during the commit.
            inFlight.swap(queued);
            // Every state taken has a version up to lastVersion. Puts made while the lock is
            // released get higher versions and stay in queued, so only upTo may be declared
            // committed.
            const std::int64_t upTo = lastVersion;
            // The lock is released during the disk write, so Put and Find are not held up by it.
            guard.unlock();
            const bool ok = Commit(inFlight);
            guard.lock();
            if (ok) {
                committedVersion = upTo;
            } else {
                ++failedCommits;
                // Kept for the next round unless a later state arrived meanwhile.
                for (auto& [id, record] : inFlight)
                    queued.try_emplace(id, std::move(record));
            }
            inFlight.clear();
            progress.notify_all();
            if (!ok && stop)
                break; // nothing more can be done at close
        } else {
            // Nothing was queued, so every version handed out is already on disk; this is also
            // what answers a Flush when the queue is empty.
            committedVersion = lastVersion;
            progress.notify_all();
        }
        if (stop)
            break;
    }
}

// An id found in both maps contributes only its queued state, which is the later one. Copies are
// taken under the lock, so callers can filter them without holding it.
std::vector<HistoryRecord> LocalHistory::Impl::Unwritten() const {
    std::vector<HistoryRecord> records;
    std::lock_guard<std::mutex> guard(lock);
    for (const auto& [id, record] : inFlight) {
        auto newer = queued.find(id);
        records.push_back(newer != queued.end() ? newer->second : record);
    }
    for (const auto& [id, record] : queued)
        if (!inFlight.count(id))
            records.push_back(record);
    return records;
}

LocalHistory::LocalHistory(const std::string& folder) : impl_(new Impl) {
    if (impl_->Open(folder)) {
        impl_->open = true;
        impl_->writer = std::thread([this] { impl_->WriterLoop(); });
    }
}

LocalHistory::~LocalHistory() {
    Close();
}

bool LocalHistory::IsOpen() const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    return impl_->open;
}

const std::string& LocalHistory::Path() const {
    return impl_->path;
}

const std::string& LocalHistory::OpenError() const {
    return impl_->openError;
}

// An invalid id is refused with 0, and so is any Put once Close has begun. When the queue is full
// the call waits for the writer, unless the id is already queued, since replacing an entry does
// not grow the queue. Example: with lastVersion 41 the record is queued with version 42, and 42 is
// returned.
std::int64_t LocalHistory::Put(const HistoryRecord& record) {
    if (!IsRecordId(record.id))
        return 0;
    std::unique_lock<std::mutex> guard(impl_->lock);
    impl_->progress.wait(guard, [&] {
        return !impl_->open || impl_->stopping || impl_->queued.size() < kMaxQueued ||
               impl_->queued.count(record.id) > 0;
    });
    if (!impl_->open || impl_->stopping)
        return 0;
    HistoryRecord& slot = impl_->queued[record.id];
    slot = record;
    slot.version = ++impl_->lastVersion;
    // Reaching the cap wakes the writer at once instead of waiting out the period.
    if (impl_->queued.size() >= kMaxQueued)
        impl_->wake.notify_one();
    return slot.version;
}

bool LocalHistory::Flush() {
    std::unique_lock<std::mutex> guard(impl_->lock);
    if (!impl_->open)
        return false;
    // The target is the last version handed out at the time of the call; Puts that arrive
    // afterwards are not waited for.
    const std::int64_t target = impl_->lastVersion;
    const std::uint64_t failures = impl_->failedCommits;
    impl_->flushAsked = true;
    impl_->wake.notify_one();
    // A failed commit also ends the wait, and the result is then false, with the states put back
    // in the queue for the next round.
    impl_->progress.wait(guard, [&] {
        return impl_->committedVersion >= target || impl_->failedCommits != failures ||
               !impl_->open;
    });
    return impl_->committedVersion >= target;
}

// Sets stopping and joins the writer, whose last round commits whatever is queued. Only after that
// is open cleared and every waiting Put and Flush woken. The connections are closed under
// readLock, so a read or mark already running finishes first. A second Close returns at once.
void LocalHistory::Close() {
    {
        std::lock_guard<std::mutex> guard(impl_->lock);
        if (!impl_->open)
            return;
        impl_->stopping = true;
        impl_->wake.notify_one();
    }
    impl_->writer.join();
    {
        std::lock_guard<std::mutex> guard(impl_->lock);
        impl_->open = false;
        impl_->progress.notify_all();
    }
    std::lock_guard<std::mutex> readGuard(impl_->readLock);
    impl_->CloseConnections();
}

std::vector<HistoryRecord> LocalHistory::Find(const HistoryQuery& query) const {
    // A zero or negative limit returns nothing without touching the store.
    if (query.limit <= 0)
        return {};
    // The unwritten states go first: a committed row of the same id is older.
    std::vector<HistoryRecord> unwritten = impl_->Unwritten();
    std::vector<HistoryRecord> results;
    std::unordered_map<std::string, bool> seen;
    for (HistoryRecord& record : unwritten) {
        seen[record.id] = true;
        if (MatchesQuery(record, query))
            results.push_back(std::move(record));
    }

    // Each filter has a fixed parameter number, so the binding code below need not track which
    // filters were added; numbers not used in the text are left unbound.
    std::string sql = "SELECT " + historycolumns::JoinNames() + " FROM history WHERE 1";
    if (query.mac)
        sql += " AND mac=?1";
    if (!query.value.empty())
        sql += " AND (loid=?2 OR ssid2=?2 OR ssid5=?2 OR EXISTS(SELECT 1 FROM "
               "json_each(history.pppoe_users) WHERE json_each.value=?2))";
    if (query.sinceMs)
        sql += " AND start_ms>=?3";
    if (query.untilMs)
        sql += " AND start_ms<=?4";
    if (query.outcome)
        sql += " AND outcome=?5";
    if (!query.station.empty())
        sql += " AND station=?6";
    // Enough rows that the limit still holds after the unwritten states replace theirs.
    sql += " ORDER BY start_ms DESC,id DESC LIMIT ?7";
    {
        std::lock_guard<std::mutex> guard(impl_->readLock);
        if (!impl_->readDb)
            return {};
        Statement stmt(impl_->readDb, sql);
        if (!stmt)
            return {};
        sqlite3_stmt* s = stmt.get();
        if (query.mac) {
            const std::string mac = historycolumns::MacToText(*query.mac);
            sqlite3_bind_text(s, 1, mac.c_str(), -1, SQLITE_TRANSIENT);
        }
        if (!query.value.empty())
            sqlite3_bind_text(s, 2, query.value.data(), static_cast<int>(query.value.size()),
                              SQLITE_TRANSIENT);
        if (query.sinceMs)
            sqlite3_bind_int64(s, 3, *query.sinceMs);
        if (query.untilMs)
            sqlite3_bind_int64(s, 4, *query.untilMs);
        if (query.outcome)
            sqlite3_bind_int(s, 5, static_cast<int>(*query.outcome));
        if (!query.station.empty())
            sqlite3_bind_text(s, 6, query.station.data(), static_cast<int>(query.station.size()),
                              SQLITE_TRANSIENT);
        // Example: a limit of 100 with 3 unwritten ids fetches 103 rows. At most 3 of them are
        // dropped as already seen, so 100 remain when the file holds that many.
        sqlite3_bind_int64(s, 7, static_cast<std::int64_t>(query.limit) + seen.size());
        for (HistoryRecord& record : ReadRows(s))
            if (!seen.count(record.id))
                results.push_back(std::move(record));
    }
    // Unwritten states and stored rows arrive in separate orders, so the merged list is sorted and
    // only then cut to the limit.
    std::sort(results.begin(), results.end(), NewerFirst);
    if (results.size() > static_cast<std::size_t>(query.limit))
        results.resize(static_cast<std::size_t>(query.limit));
    return results;
}

std::vector<HistoryRecord> LocalHistory::FindGiven(const std::vector<std::string>& pppoeUsers,
                                                   const std::vector<std::string>& loids,
                                                   int limit) const {
    // With no names to look for, nothing can match.
    if (limit <= 0 || (pppoeUsers.empty() && loids.empty()))
        return {};
    // The in-memory form of the SQL below: only succeeded attempts whose non-empty LOID, or any of
    // whose PPPoE users, is in the given lists.
    const auto gave = [&](const HistoryRecord& r) {
        if (r.outcome != AttemptOutcome::Succeeded)
            return false;
        if (!r.loid.empty() && std::find(loids.begin(), loids.end(), r.loid) != loids.end())
            return true;
        return std::any_of(r.pppoeUsers.begin(), r.pppoeUsers.end(), [&](const std::string& u) {
            return std::find(pppoeUsers.begin(), pppoeUsers.end(), u) != pppoeUsers.end();
        });
    };
    std::vector<HistoryRecord> results;
    std::unordered_map<std::string, bool> seen;
    for (HistoryRecord& record : impl_->Unwritten()) {
        seen[record.id] = true;
        if (gave(record))
            results.push_back(std::move(record));
    }
    {
        std::lock_guard<std::mutex> guard(impl_->readLock);
        if (!impl_->readDb)
            return {};
        Statement stmt(impl_->readDb,
                       "SELECT " + historycolumns::JoinNames() +
                           " FROM history WHERE outcome=1 AND (loid IN (SELECT value FROM "
                           "json_each(?1)) OR EXISTS(SELECT 1 FROM json_each(history.pppoe_users) "
                           "u WHERE u.value IN (SELECT value FROM json_each(?2)))) "
                           "ORDER BY start_ms DESC,id DESC LIMIT ?3");
        if (!stmt)
            return {};
        // Both lists are passed as JSON arrays and expanded by json_each, so any number of values
        // fits in one statement.
        const std::string loidList = historycolumns::ListToJson(loids);
        const std::string userList = historycolumns::ListToJson(pppoeUsers);
        sqlite3_bind_text(stmt.get(), 1, loidList.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt.get(), 2, userList.c_str(), -1, SQLITE_TRANSIENT);
        // Padded by the number of unwritten ids for the same reason as in Find.
        sqlite3_bind_int64(stmt.get(), 3, static_cast<std::int64_t>(limit) + seen.size());
        for (HistoryRecord& record : ReadRows(stmt.get()))
            if (!seen.count(record.id))
                results.push_back(std::move(record));
    }
    std::sort(results.begin(), results.end(), NewerFirst);
    if (results.size() > static_cast<std::size_t>(limit))
        results.resize(static_cast<std::size_t>(limit));
    return results;
}

// The newest attempt for the MAC by start time, with unwritten states included through Find.
std::optional<HistoryRecord> LocalHistory::LastOf(const MacAddress& mac) const {
    HistoryQuery query;
    query.mac = mac;
    query.limit = 1;
    std::vector<HistoryRecord> found = Find(query);
    if (found.empty())
        return std::nullopt;
    return found.front();
}

// Only committed rows are returned, oldest version first, so the forwarder sends states in the
// order they were put. Each row carries the version that MarkForwarded needs.
std::vector<HistoryRecord> LocalHistory::Pending(int limit) const {
    if (limit <= 0)
        return {};
    std::lock_guard<std::mutex> guard(impl_->readLock);
    if (!impl_->readDb)
        return {};
    Statement stmt(impl_->readDb, "SELECT " + historycolumns::JoinNames() +
                                      " FROM history WHERE version>forwarded ORDER BY version "
                                      "LIMIT ?1");
    if (!stmt)
        return {};
    sqlite3_bind_int(stmt.get(), 1, limit);
    return ReadRows(stmt.get());
}

std::size_t LocalHistory::PendingCount() const {
    std::lock_guard<std::mutex> guard(impl_->readLock);
    if (!impl_->readDb)
        return 0;
    Statement stmt(impl_->readDb, "SELECT count(*) FROM history WHERE version>forwarded");
    if (!stmt || sqlite3_step(stmt.get()) != SQLITE_ROW)
        return 0;
    return static_cast<std::size_t>(sqlite3_column_int64(stmt.get(), 0));
}

// The batch form uses only id and version, so the other fields stay at their defaults.
bool LocalHistory::MarkForwarded(const std::string& id, std::int64_t version) {
    HistoryRecord record;
    record.id = id;
    record.version = version;
    return MarkForwarded(std::vector<HistoryRecord>{record});
}

// Example: a batch is sent at version 5 while version 7 of the same record is committed. The row's
// version 7 is at least 5, so forwarded becomes 5, and 7 > 5 keeps the row pending.
bool LocalHistory::MarkForwarded(const std::vector<HistoryRecord>& forwarded) {
    std::lock_guard<std::mutex> guard(impl_->readLock);
    sqlite3* db = impl_->readDb;
    if (!db)
        return false;
    // Only a state at least as new as the stored mark and no newer than the
    // stored record: a later state put meanwhile stays pending.
    Statement stmt(db,
                   "UPDATE history SET forwarded=?2 WHERE id=?1 AND forwarded<?2 AND version>=?2");
    // Runs on the read connection under readLock, not through the writer thread's queue.
    if (!stmt || !Exec(db, "BEGIN IMMEDIATE;"))
        return false;
    bool ok = true;
    for (const HistoryRecord& record : forwarded) {
        sqlite3_bind_text(stmt.get(), 1, record.id.data(), static_cast<int>(record.id.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int64(stmt.get(), 2, record.version);
        // A failed row does not stop the remaining ones, but it makes the whole transaction roll
        // back.
        ok = sqlite3_step(stmt.get()) == SQLITE_DONE && ok;
        sqlite3_reset(stmt.get());
    }
    if (ok && Exec(db, "COMMIT;"))
        return true;
    Exec(db, "ROLLBACK;");
    return false;
}
