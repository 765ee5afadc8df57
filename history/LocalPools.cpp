/*
 * Keeps named pools of provisioning accounts in the station's history.db and hands their rows out
 * one device at a time. Import writes a pool, its rows and an index of every account they carry in
 * one transaction. It refuses a pool name already in use, or an account that a stored row already
 * holds. Take gives a device the row it already holds, or else marks the lowest free one.
 * SetOutcome then notes the attempt on that row, and Release frees the row unless that attempt
 * succeeded. Each call clears error_ first and leaves a message there when it fails.
 */
#include "history/AccountPools.h"
#include "history/HistoryColumns.h"
#include "history/LocalHistory.h"
#include "history/SqliteFile.h"

namespace {

using sqlitefile::Exec;
using sqlitefile::Statement;

// account_pool_rows keeps a row free while mac is NULL. account_pool_accounts maps each kind and
// value to the one row that carries it, so its primary key refuses a second holder.
const char* CreateStatements() {
    return "CREATE TABLE IF NOT EXISTS account_pools("
           "name TEXT PRIMARY KEY NOT NULL,header TEXT NOT NULL,source TEXT,station TEXT,"
           "created_ms INTEGER);"
           "CREATE TABLE IF NOT EXISTS account_pool_rows("
           "pool TEXT NOT NULL,row_no INTEGER NOT NULL,vals TEXT NOT NULL,"
           "pppoe_users TEXT NOT NULL,loid TEXT NOT NULL,mac TEXT,taken_ms INTEGER,station TEXT,"
           "attempt_id TEXT,outcome INTEGER NOT NULL DEFAULT 0,PRIMARY KEY(pool,row_no));"
           "CREATE INDEX IF NOT EXISTS account_pool_rows_mac ON account_pool_rows(pool,mac);"
           // One account, one row of one pool.
           "CREATE TABLE IF NOT EXISTS account_pool_accounts("
           "kind TEXT NOT NULL,value TEXT NOT NULL,pool TEXT NOT NULL,row_no INTEGER NOT NULL,"
           "PRIMARY KEY(kind,value));";
}

// SQLITE_TRANSIENT makes SQLite copy the bytes before the call returns, so a temporary such as the
// JSON built for a row insert can be passed. Giving the size keeps embedded NULs.
void BindText(sqlite3_stmt* s, int index, const std::string& text) {
    sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// Reads by byte count rather than up to a terminator, so embedded NULs survive. A NULL column
// yields an empty string.
std::string ColumnText(sqlite3_stmt* s, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(s, column)))
                : std::string();
}

// The order here is the column index that ReadRow reads, from row_no at 0 to vals at 8.
constexpr const char* kRowColumns =
    "row_no,pppoe_users,loid,mac,taken_ms,station,attempt_id,outcome,vals";

// A NULL mac leaves row.mac unset, which marks the row as free. A NULL taken_ms reads as 0. With
// withValues false, values stays empty even though vals was selected.
PoolRow ReadRow(sqlite3_stmt* s, bool withValues) {
    PoolRow row;
    row.row = sqlite3_column_int(s, 0);
    row.pppoeUsers = historycolumns::ListFromJson(ColumnText(s, 1));
    row.loid = ColumnText(s, 2);
    if (sqlite3_column_type(s, 3) != SQLITE_NULL)
        row.mac = historycolumns::MacFromText(ColumnText(s, 3));
    row.takenMs = sqlite3_column_int64(s, 4);
    row.station = ColumnText(s, 5);
    row.attemptId = ColumnText(s, 6);
    row.outcome = OutcomeFromCode(sqlite3_column_int(s, 7));
    if (withValues)
        row.values = ColumnText(s, 8);
    return row;
}

class LocalPools : public AccountPools {
public:
    // The store is folder/history.db: "data" gives "data/history.db", and an empty folder gives
    // "history.db" in the working directory. If PrepareFile refuses, db_ stays null and IsOpen()
    // is false.
    explicit LocalPools(const std::string& folder) {
        std::string dir = folder;
        if (!dir.empty() && dir.back() != '/')
            dir += '/';
        path_ = dir + LocalHistory::kFileName;
        if (!sqlitefile::PrepareFile(path_, error_))
            return;
        db_ = sqlitefile::OpenConnection(path_);
        // WAL lets readers go on while one connection writes. The tables are created in one
        // transaction, so the schema appears whole or not at all. Fail runs before the close so
        // the SQLite message is still available, and closing a null handle later in the destructor
        // is a no-op.
        if (!db_ || !Exec(db_, "PRAGMA journal_mode=WAL;") || !Exec(db_, "BEGIN IMMEDIATE;") ||
            !Exec(db_, CreateStatements()) || !Exec(db_, "COMMIT;")) {
            Fail("cannot open");
            sqlite3_close(db_);
            db_ = nullptr;
        }
    }
    ~LocalPools() override { sqlite3_close(db_); }

    const std::string& Error() const override { return error_; }
    std::string Place() const override { return path_; }
    bool IsOpen() const override { return db_ != nullptr; }

    // All checks and inserts share one immediate transaction, and every failure rolls all of it
    // back. A pool is therefore stored whole or not at all.
    bool Import(const PoolImport& pool) override {
        error_.clear();
        if (!Begin())
            return false;
        {
            Statement exists(db_, "SELECT 1 FROM account_pools WHERE name=?1");
            if (!exists)
                return Abort("cannot import");
            BindText(exists.get(), 1, pool.name);
            // A duplicate name gets its own message, which Abort() with no text leaves in place.
            if (sqlite3_step(exists.get()) == SQLITE_ROW) {
                error_ = "a pool named \"" + pool.name + "\" exists already";
                return Abort();
            }
            Statement insertPool(db_, "INSERT INTO account_pools(name,header,source,station,"
                                      "created_ms) VALUES(?1,?2,?3,?4,?5)");
            Statement insertRow(db_, "INSERT INTO account_pool_rows(pool,row_no,vals,pppoe_users,"
                                     "loid) VALUES(?1,?2,?3,?4,?5)");
            Statement held(db_, "SELECT pool,row_no FROM account_pool_accounts WHERE kind=?1 AND "
                                "value=?2");
            Statement insertAccount(db_, "INSERT INTO account_pool_accounts(kind,value,pool,"
                                         "row_no) VALUES(?1,?2,?3,?4)");
            if (!insertPool || !insertRow || !held || !insertAccount)
                return Abort("cannot import");
            BindText(insertPool.get(), 1, pool.name);
            BindText(insertPool.get(), 2, pool.header);
            BindText(insertPool.get(), 3, pool.source);
            BindText(insertPool.get(), 4, pool.station);
            sqlite3_bind_int64(insertPool.get(), 5, pool.createdMs);
            if (sqlite3_step(insertPool.get()) != SQLITE_DONE)
                return Abort("cannot import");
            // Each statement is bound anew for every row and reset after stepping, so it can run
            // again. A row_no repeated within the import breaks the (pool,row_no) key and aborts
            // the whole import.
            for (const PoolRow& row : pool.rows) {
                BindText(insertRow.get(), 1, pool.name);
                sqlite3_bind_int(insertRow.get(), 2, row.row);
                BindText(insertRow.get(), 3, row.values);
                BindText(insertRow.get(), 4, historycolumns::ListToJson(row.pppoeUsers));
                BindText(insertRow.get(), 5, row.loid);
                const bool inserted = sqlite3_step(insertRow.get()) == SQLITE_DONE;
                sqlite3_reset(insertRow.get());
                if (!inserted)
                    return Abort("cannot import");
                // Each account is looked up just before it is inserted. So an account held by
                // another pool, or by an earlier row of this same import, is reported with that
                // pool and row number.
                for (const PoolAccount& account : PoolRowAccounts(row)) {
                    BindText(held.get(), 1, account.kind);
                    BindText(held.get(), 2, account.value);
                    if (sqlite3_step(held.get()) == SQLITE_ROW) {
                        error_ = HeldAccountText(account, ColumnText(held.get(), 0),
                                                 sqlite3_column_int(held.get(), 1));
                        return Abort();
                    }
                    sqlite3_reset(held.get());
                    BindText(insertAccount.get(), 1, account.kind);
                    BindText(insertAccount.get(), 2, account.value);
                    BindText(insertAccount.get(), 3, pool.name);
                    sqlite3_bind_int(insertAccount.get(), 4, row.row);
                    const bool ok = sqlite3_step(insertAccount.get()) == SQLITE_DONE;
                    sqlite3_reset(insertAccount.get());
                    if (!ok)
                        return Abort("cannot import");
                }
            }
        }
        return Commit();
    }

    // An empty name means no filter, so all pools come back, ordered by name.
    std::optional<std::vector<PoolSummary>> List() override { return Summaries({}); }

    // nullopt covers both a missing pool and a read failure; Error() is empty only in the first
    // case. An empty name matches every pool, so the first pool by name is returned.
    std::optional<PoolSummary> Find(const std::string& name) override {
        std::optional<std::vector<PoolSummary>> found = Summaries(name);
        if (!found || found->empty())
            return std::nullopt;
        return found->front();
    }

    // With holder, only rows whose mac equals its text form are returned. A pool that does not
    // exist gives an empty vector, not nullopt.
    std::optional<std::vector<PoolRow>> Rows(const std::string& name, bool withValues,
                                             const std::optional<MacAddress>& holder) override {
        error_.clear();
        if (!Usable())
            return std::nullopt;
        Statement s(db_, std::string("SELECT ") + kRowColumns +
                             " FROM account_pool_rows WHERE pool=?1" +
                             (holder ? " AND mac=?2" : "") + " ORDER BY row_no");
        if (!s) {
            Fail("cannot read");
            return std::nullopt;
        }
        BindText(s.get(), 1, name);
        if (holder)
            BindText(s.get(), 2, historycolumns::MacToText(*holder));
        std::vector<PoolRow> rows;
        int rc = 0;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
            rows.push_back(ReadRow(s.get(), withValues));
        if (rc != SQLITE_DONE) {
            Fail("cannot read");
            return std::nullopt;
        }
        return rows;
    }

    // Each list is bound as a JSON array and expanded by json_each, so any number of values fits
    // one statement. An empty list matches nothing of its kind.
    std::optional<std::vector<PoolAccount>>
    FindAccounts(const std::vector<std::string>& pppoeUsers,
                 const std::vector<std::string>& loids) override {
        error_.clear();
        if (!Usable())
            return std::nullopt;
        Statement s(db_, "SELECT kind,value,pool,row_no FROM account_pool_accounts WHERE "
                         "(kind='pppUser' AND value IN (SELECT value FROM json_each(?1))) OR "
                         "(kind='loid' AND value IN (SELECT value FROM json_each(?2))) "
                         "ORDER BY pool,row_no");
        if (!s) {
            Fail("cannot read");
            return std::nullopt;
        }
        BindText(s.get(), 1, historycolumns::ListToJson(pppoeUsers));
        BindText(s.get(), 2, historycolumns::ListToJson(loids));
        std::vector<PoolAccount> found;
        int rc = 0;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW)
            found.push_back({ColumnText(s.get(), 0), ColumnText(s.get(), 1), ColumnText(s.get(), 2),
                             sqlite3_column_int(s.get(), 3)});
        if (rc != SQLITE_DONE) {
            Fail("cannot read");
            return std::nullopt;
        }
        return found;
    }

    // The outcomes are checked in this order. A row this mac already holds comes back as Held, so
    // repeating Take gives the same row. Next comes NoPool, then Empty when no row has a NULL mac.
    // Otherwise the lowest free row_no is marked and returned as Taken.
    Took Take(const std::string& name, const MacAddress& mac, const std::string& station,
              std::int64_t nowMs, PoolRow& row) override {
        error_.clear();
        // One immediate transaction: no other connection writes between the
        // look for a free row and its marking.
        if (!Begin())
            return Took::Failed;
        const std::string macText = historycolumns::MacToText(mac);
        {
            Statement held(db_, std::string("SELECT ") + kRowColumns +
                                    " FROM account_pool_rows WHERE pool=?1 AND mac=?2 "
                                    "ORDER BY row_no LIMIT 1");
            if (!held)
                return Abort("cannot take a row"), Took::Failed;
            BindText(held.get(), 1, name);
            BindText(held.get(), 2, macText);
            if (sqlite3_step(held.get()) == SQLITE_ROW) {
                row = ReadRow(held.get(), true);
                return Commit() ? Took::Held : Took::Failed;
            }
            Statement exists(db_, "SELECT 1 FROM account_pools WHERE name=?1");
            if (!exists)
                return Abort("cannot take a row"), Took::Failed;
            BindText(exists.get(), 1, name);
            if (sqlite3_step(exists.get()) != SQLITE_ROW)
                return Abort(), Took::NoPool;
            Statement next(db_, std::string("SELECT ") + kRowColumns +
                                    " FROM account_pool_rows WHERE pool=?1 AND mac IS NULL "
                                    "ORDER BY row_no LIMIT 1");
            if (!next)
                return Abort("cannot take a row"), Took::Failed;
            BindText(next.get(), 1, name);
            if (sqlite3_step(next.get()) != SQLITE_ROW)
                return Abort(), Took::Empty;
            row = ReadRow(next.get(), true);
            // Clears the attempt_id and outcome left there by any earlier holder.
            Statement mark(db_, "UPDATE account_pool_rows SET mac=?3,taken_ms=?4,station=?5,"
                                "attempt_id=NULL,outcome=0 WHERE pool=?1 AND row_no=?2");
            if (!mark)
                return Abort("cannot take a row"), Took::Failed;
            BindText(mark.get(), 1, name);
            sqlite3_bind_int(mark.get(), 2, row.row);
            BindText(mark.get(), 3, macText);
            sqlite3_bind_int64(mark.get(), 4, nowMs);
            BindText(mark.get(), 5, station);
            if (sqlite3_step(mark.get()) != SQLITE_DONE)
                return Abort("cannot take a row"), Took::Failed;
        }
        // row was read before the UPDATE, so its holder fields are set here to the values just
        // written.
        row.mac = mac;
        row.takenMs = nowMs;
        row.station = station;
        row.attemptId.clear();
        row.outcome = AttemptOutcome::Unfinished;
        return Commit() ? Took::Taken : Took::Failed;
    }

    // This is a single UPDATE with no transaction. The mac condition leaves untouched a row that
    // another device has taken since. An update that matches no row still ends in SQLITE_DONE, so
    // true does not prove that a row changed.
    bool SetOutcome(const std::string& name, int rowNo, const MacAddress& mac,
                    const std::string& attemptId, AttemptOutcome outcome) override {
        error_.clear();
        if (!Usable())
            return false;
        Statement s(db_, "UPDATE account_pool_rows SET attempt_id=?4,outcome=?5 WHERE pool=?1 AND "
                         "row_no=?2 AND mac=?3");
        if (!s)
            return Fail("cannot record the outcome"), false;
        BindText(s.get(), 1, name);
        sqlite3_bind_int(s.get(), 2, rowNo);
        BindText(s.get(), 3, historycolumns::MacToText(mac));
        BindText(s.get(), 4, attemptId);
        sqlite3_bind_int(s.get(), 5, static_cast<int>(outcome));
        if (sqlite3_step(s.get()) != SQLITE_DONE)
            return Fail("cannot record the outcome"), false;
        return true;
    }

    // Each check ends the transaction in order: NoPool, NoRow, NotTaken when mac is NULL, and
    // Succeeded, which keeps that row taken. Otherwise every holder column is cleared and Take can
    // hand the row out again.
    Released Release(const std::string& name, int rowNo) override {
        error_.clear();
        if (!Begin())
            return Released::Failed;
        {
            Statement exists(db_, "SELECT 1 FROM account_pools WHERE name=?1");
            if (!exists)
                return Abort("cannot release"), Released::Failed;
            BindText(exists.get(), 1, name);
            if (sqlite3_step(exists.get()) != SQLITE_ROW)
                return Abort(), Released::NoPool;
            Statement find(db_, "SELECT mac IS NOT NULL,outcome FROM account_pool_rows WHERE "
                                "pool=?1 AND row_no=?2");
            if (!find)
                return Abort("cannot release"), Released::Failed;
            BindText(find.get(), 1, name);
            sqlite3_bind_int(find.get(), 2, rowNo);
            if (sqlite3_step(find.get()) != SQLITE_ROW)
                return Abort(), Released::NoRow;
            if (sqlite3_column_int(find.get(), 0) == 0)
                return Abort(), Released::NotTaken;
            if (OutcomeFromCode(sqlite3_column_int(find.get(), 1)) == AttemptOutcome::Succeeded)
                return Abort(), Released::Succeeded;
            Statement free(db_, "UPDATE account_pool_rows SET mac=NULL,taken_ms=NULL,station=NULL,"
                                "attempt_id=NULL,outcome=0 WHERE pool=?1 AND row_no=?2");
            if (!free)
                return Abort("cannot release"), Released::Failed;
            BindText(free.get(), 1, name);
            sqlite3_bind_int(free.get(), 2, rowNo);
            if (sqlite3_step(free.get()) != SQLITE_DONE)
                return Abort("cannot release"), Released::Failed;
        }
        return Commit() ? Released::Released : Released::Failed;
    }

private:
    // With no connection, a message already in error_ is kept; otherwise it becomes "cannot open
    // <path>".
    bool Usable() {
        if (db_)
            return true;
        if (error_.empty())
            error_ = "cannot open " + path_;
        return false;
    }
    // The message reads, for example, "cannot read data/history.db: database is locked". Without a
    // connection, the tail is "not a usable database".
    void Fail(const std::string& what) {
        error_ = what + " " + path_ + ": " +
                 (db_ ? sqlite3_errmsg(db_) : std::string("not a usable database"));
    }
    // IMMEDIATE takes the write lock at once, so a busy database fails here rather than at the
    // first write.
    bool Begin() {
        if (!Usable())
            return false;
        if (!Exec(db_, "BEGIN IMMEDIATE;")) {
            Fail("cannot write");
            return false;
        }
        return true;
    }
    // Rolls back; with what, records the failure first. Returns false.
    bool Abort(const char* what = nullptr) {
        if (what)
            Fail(what);
        Exec(db_, "ROLLBACK;");
        return false;
    }
    // A failed COMMIT can leave the transaction open, and the ROLLBACK ends it so the next BEGIN
    // is not refused. Fail runs first, so the message is the one from COMMIT.
    bool Commit() {
        if (Exec(db_, "COMMIT;"))
            return true;
        Fail("cannot write");
        Exec(db_, "ROLLBACK;");
        return false;
    }

    // The LEFT JOIN keeps pools that have no rows. count(r.mac) counts only non-NULL macs, that
    // is, taken rows. For example, rows 1 to 3 with row 2 held give rows 3 and taken 1, and a pool
    // with no rows gives 0 and 0.
    std::optional<std::vector<PoolSummary>> Summaries(const std::string& only) {
        error_.clear();
        if (!Usable())
            return std::nullopt;
        Statement s(db_, std::string("SELECT p.name,p.header,p.source,p.station,p.created_ms,"
                                     "count(r.row_no),count(r.mac) FROM account_pools p "
                                     "LEFT JOIN account_pool_rows r ON r.pool=p.name") +
                             (only.empty() ? "" : " WHERE p.name=?1") +
                             " GROUP BY p.name ORDER BY p.name");
        if (!s) {
            Fail("cannot read");
            return std::nullopt;
        }
        if (!only.empty())
            BindText(s.get(), 1, only);
        std::vector<PoolSummary> pools;
        int rc = 0;
        while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
            PoolSummary p;
            p.name = ColumnText(s.get(), 0);
            p.header = ColumnText(s.get(), 1);
            p.source = ColumnText(s.get(), 2);
            p.station = ColumnText(s.get(), 3);
            p.createdMs = sqlite3_column_int64(s.get(), 4);
            p.rows = sqlite3_column_int(s.get(), 5);
            p.taken = sqlite3_column_int(s.get(), 6);
            pools.push_back(std::move(p));
        }
        if (rc != SQLITE_DONE) {
            Fail("cannot read");
            return std::nullopt;
        }
        return pools;
    }

    std::string path_;
    std::string error_;
    sqlite3* db_ = nullptr;
};

} // namespace

// Always returns an object, even when opening failed; IsOpen() and Error() tell which.
std::unique_ptr<AccountPools> OpenLocalPools(const std::string& folder) {
    return std::make_unique<LocalPools>(folder);
}
