/*
 * Keeps account pools in PostgreSQL behind the AccountPools interface: each pool is a set of
 * numbered rows of accounts, and each row is lent to at most one MAC address. account_pools holds
 * one entry per pool, account_pool_rows holds each row with its holder, time, station, attempt and
 * outcome, and account_pool_accounts maps each (kind,value) pair to the one pool row holding it.
 * The constructor connects and creates the tables. Every method then works through the private
 * Run, Begin, RollBack and Commit, which clean parameters and keep error_. Multi-step changes run
 * in one transaction with row locks, so several stations can share the pools.
 */
#include "history/AccountPools.h"
#include "history/HistoryColumns.h"
#include "history/PgConnection.h"

#include <cstdlib>

namespace {

// A different advisory lock key from the history tables, so the two creations do not wait for each
// other.
std::string CreateStatements() {
    // One creator at a time, as for the history's own tables.
    return "BEGIN;"
           "SELECT pg_advisory_xact_lock(7216093302);"
           "CREATE TABLE IF NOT EXISTS account_pools("
           "name text PRIMARY KEY,header text NOT NULL,source text,station text,"
           "created_ms bigint);"
           "CREATE TABLE IF NOT EXISTS account_pool_rows("
           "pool text NOT NULL REFERENCES account_pools(name),row_no integer NOT NULL,"
           "vals text NOT NULL,pppoe_users jsonb NOT NULL,loid text NOT NULL,mac text,"
           "taken_ms bigint,station text,attempt_id text,outcome integer NOT NULL DEFAULT 0,"
           "PRIMARY KEY(pool,row_no));"
           "CREATE INDEX IF NOT EXISTS account_pool_rows_mac ON account_pool_rows(pool,mac);"
           "CREATE TABLE IF NOT EXISTS account_pool_accounts("
           "kind text NOT NULL,value text NOT NULL,pool text NOT NULL,row_no integer NOT NULL,"
           "PRIMARY KEY(kind,value));"
           "COMMIT;";
}

// ReadRow reads these by position 0 to 8; vals is last so it can be skipped.
constexpr const char* kRowColumns =
    "row_no,pppoe_users,loid,mac,taken_ms,station,attempt_id,outcome,vals";

// Text that is not a number, including the empty text of a NULL, gives 0.
long Number(const PgResult& r, int row, int column) {
    return std::strtol(r.Text(row, column).c_str(), nullptr, 10);
}

// A NULL mac leaves row.mac unset instead of parsing empty text. NULL taken_ms reads 0, and NULL
// station or attempt reads empty. vals is always selected but copied only when withValues is set.
PoolRow ReadRow(const PgResult& r, int i, bool withValues) {
    PoolRow row;
    row.row = static_cast<int>(Number(r, i, 0));
    row.pppoeUsers = historycolumns::ListFromJson(r.Text(i, 1));
    row.loid = r.Text(i, 2);
    if (!r.IsNull(i, 3))
        row.mac = historycolumns::MacFromText(r.Text(i, 3));
    row.takenMs = std::strtoll(r.Text(i, 4).c_str(), nullptr, 10);
    row.station = r.Text(i, 5);
    row.attemptId = r.Text(i, 6);
    row.outcome = OutcomeFromCode(Number(r, i, 7));
    if (withValues)
        row.values = r.Text(i, 8);
    return row;
}

class SharedPools : public AccountPools {
public:
    // place_ names the server without its password. If connecting fails, or creating the tables
    // fails and the link is dropped, error_ keeps that message and IsOpen() reports false. No
    // abort flag is passed, so waits end only by timeout.
    explicit SharedPools(const std::string& conninfo)
        : place_("PostgreSQL (" + PgConnection::RedactedConnInfo(conninfo) + ")") {
        if (db_.Connect(conninfo) && !db_.RunOk(CreateStatements(), nullptr))
            db_.Disconnect();
        error_ = db_.Error();
    }

    const std::string& Error() const override { return error_; }
    std::string Place() const override { return place_; }
    bool IsOpen() const override { return db_.IsConnected(); }

    // The whole pool goes in one transaction: the name check, the pool entry, every row and every
    // account key, so a failure at any step leaves nothing stored.
    bool Import(const PoolImport& pool) override {
        if (!Begin())
            return false;
        {
            PgResult exists(Run("SELECT 1 FROM account_pools WHERE name=$1", {pool.name}));
            if (!exists)
                return RollBack();
            if (exists.Rows() > 0) {
                error_ = "a pool named \"" + pool.name + "\" exists already";
                return RollBack();
            }
        }
        if (!RunOk("INSERT INTO account_pools(name,header,source,station,created_ms) "
                   "VALUES($1,$2,$3,$4,$5)",
                   {pool.name, pool.header, pool.source, pool.station,
                    std::to_string(pool.createdMs)}))
            return RollBack();
        for (const PoolRow& row : pool.rows) {
            const std::string rowNo = std::to_string(row.row);
            if (!RunOk("INSERT INTO account_pool_rows(pool,row_no,vals,pppoe_users,loid) "
                       "VALUES($1,$2,$3,$4::jsonb,$5)",
                       {pool.name, rowNo, row.values, historycolumns::ListToJson(row.pppoeUsers),
                        row.loid}))
                return RollBack();
            for (const PoolAccount& account : PoolRowAccounts(row)) {
                // A row of another pool holding it, imported meanwhile by
                // another station, makes the key clash: nothing is stored.
                PgResult inserted(Run("INSERT INTO account_pool_accounts(kind,value,pool,row_no) "
                                      "VALUES($1,$2,$3,$4) ON CONFLICT DO NOTHING RETURNING 1",
                                      {account.kind, account.value, pool.name, rowNo}));
                if (!inserted)
                    return RollBack();
                if (inserted.Rows() == 0) {
                    PgResult held(Run("SELECT pool,row_no FROM account_pool_accounts WHERE "
                                      "kind=$1 AND value=$2",
                                      {account.kind, account.value}));
                    // If the holder cannot be read back, the message still names the value and the
                    // row.
                    error_ = held.Rows() > 0 ? HeldAccountText(account, held.Text(0, 0),
                                                               static_cast<int>(Number(held, 0, 1)))
                                             : account.kind + " value:" + account.value +
                                                   " of row " + rowNo + " is held by another pool";
                    return RollBack();
                }
            }
        }
        return Commit();
    }

    // An empty name means no filter, so every pool is listed.
    std::optional<std::vector<PoolSummary>> List() override { return Summaries({}); }

    std::optional<PoolSummary> Find(const std::string& name) override {
        std::optional<std::vector<PoolSummary>> found = Summaries(name);
        // nullopt covers both failure and an unknown name; Run leaves error_ empty on success, so
        // an empty Error() means the pool does not exist.
        if (!found || found->empty())
            return std::nullopt;
        return found->front();
    }

    std::optional<std::vector<PoolRow>> Rows(const std::string& name, bool withValues,
                                             const std::optional<MacAddress>& holder) override {
        std::vector<std::string> params{name};
        // With a holder, only the rows lent to that MAC are returned, through $2.
        if (holder)
            params.push_back(historycolumns::MacToText(*holder));
        PgResult r(Run(std::string("SELECT ") + kRowColumns +
                           " FROM account_pool_rows WHERE pool=$1" + (holder ? " AND mac=$2" : "") +
                           " ORDER BY row_no",
                       params));
        if (!r)
            return std::nullopt;
        std::vector<PoolRow> rows;
        for (int i = 0; i < r.Rows(); ++i)
            rows.push_back(ReadRow(r, i, withValues));
        return rows;
    }

    std::optional<std::vector<PoolAccount>>
    FindAccounts(const std::vector<std::string>& pppoeUsers,
                 const std::vector<std::string>& loids) override {
        // The kind strings 'pppUser' and 'loid' must match those stored by Import. Empty lists
        // expand to no values and match nothing.
        PgResult r(Run("SELECT kind,value,pool,row_no FROM account_pool_accounts WHERE "
                       "(kind='pppUser' AND value IN (SELECT jsonb_array_elements_text($1::jsonb)))"
                       " OR (kind='loid' AND value IN "
                       "(SELECT jsonb_array_elements_text($2::jsonb))) ORDER BY pool,row_no",
                       {historycolumns::ListToJson(Clean(pppoeUsers)),
                        historycolumns::ListToJson(Clean(loids))}));
        if (!r)
            return std::nullopt;
        std::vector<PoolAccount> found;
        for (int i = 0; i < r.Rows(); ++i)
            found.push_back(
                {r.Text(i, 0), r.Text(i, 1), r.Text(i, 2), static_cast<int>(Number(r, i, 3))});
        return found;
    }

    // In one transaction, a MAC that already holds a row in this pool gets that same row back
    // unchanged (Held). Otherwise it gets the lowest free row number (Taken). With no free row, it
    // gets Empty or NoPool depending on whether the pool exists. row is filled to match what was
    // stored, without reading it again.
    Took Take(const std::string& name, const MacAddress& mac, const std::string& station,
              std::int64_t nowMs, PoolRow& row) override {
        const std::string macText = historycolumns::MacToText(mac);
        if (!Begin())
            return Took::Failed;
        {
            PgResult held(Run(std::string("SELECT ") + kRowColumns +
                                  " FROM account_pool_rows WHERE pool=$1 AND mac=$2 "
                                  "ORDER BY row_no LIMIT 1 FOR UPDATE",
                              {name, macText}));
            if (!held)
                return RollBack(), Took::Failed;
            if (held.Rows() > 0) {
                row = ReadRow(held, 0, true);
                return Commit() ? Took::Held : Took::Failed;
            }
        }
        // The first free row nobody else is taking right now: a row another
        // station locked is passed over rather than waited for.
        PgResult next(Run(std::string("SELECT ") + kRowColumns +
                              " FROM account_pool_rows WHERE pool=$1 AND mac IS NULL "
                              "ORDER BY row_no LIMIT 1 FOR UPDATE SKIP LOCKED",
                          {name}));
        if (!next)
            return RollBack(), Took::Failed;
        // The pool is checked only now, to tell an exhausted pool from a missing one. The
        // read-only transaction is then rolled back.
        if (next.Rows() == 0) {
            PgResult exists(Run("SELECT 1 FROM account_pools WHERE name=$1", {name}));
            const bool known = exists && exists.Rows() > 0;
            if (!exists)
                return RollBack(), Took::Failed;
            RollBack();
            return known ? Took::Empty : Took::NoPool;
        }
        row = ReadRow(next, 0, true);
        // attempt_id and outcome are reset so the new holder starts with no attempt recorded.
        if (!RunOk("UPDATE account_pool_rows SET mac=$3,taken_ms=$4,station=$5,attempt_id=NULL,"
                   "outcome=0 WHERE pool=$1 AND row_no=$2",
                   {name, std::to_string(row.row), macText, std::to_string(nowMs),
                    PgCleanText(station)}))
            return RollBack(), Took::Failed;
        // The copy read before the update is brought in line with the stored row.
        row.mac = mac;
        row.takenMs = nowMs;
        row.station = station;
        row.attemptId.clear();
        row.outcome = AttemptOutcome::Unfinished;
        return Commit() ? Took::Taken : Took::Failed;
    }

    bool SetOutcome(const std::string& name, int rowNo, const MacAddress& mac,
                    const std::string& attemptId, AttemptOutcome outcome) override {
        // mac is part of the match, so a row released and taken by another MAC meanwhile is left
        // alone. Such an update changes nothing and still returns true.
        return RunOk("UPDATE account_pool_rows SET attempt_id=$4,outcome=$5 WHERE pool=$1 AND "
                     "row_no=$2 AND mac=$3",
                     {name, std::to_string(rowNo), historycolumns::MacToText(mac), attemptId,
                      std::to_string(static_cast<int>(outcome))});
    }

    // The checks run in a fixed order, each with its own result: NoPool, NoRow, NotTaken, then
    // Succeeded. FOR UPDATE makes a concurrent Take or Release of the row wait. A row whose
    // attempt succeeded stays held.
    Released Release(const std::string& name, int rowNo) override {
        if (!Begin())
            return Released::Failed;
        PgResult exists(Run("SELECT 1 FROM account_pools WHERE name=$1", {name}));
        if (!exists)
            return RollBack(), Released::Failed;
        if (exists.Rows() == 0)
            return RollBack(), Released::NoPool;
        PgResult find(Run("SELECT mac IS NOT NULL,outcome FROM account_pool_rows WHERE pool=$1 "
                          "AND row_no=$2 FOR UPDATE",
                          {name, std::to_string(rowNo)}));
        if (!find)
            return RollBack(), Released::Failed;
        if (find.Rows() == 0)
            return RollBack(), Released::NoRow;
        // PostgreSQL writes a boolean as t or f in text results.
        if (find.Text(0, 0) != "t")
            return RollBack(), Released::NotTaken;
        if (OutcomeFromCode(Number(find, 0, 1)) == AttemptOutcome::Succeeded)
            return RollBack(), Released::Succeeded;
        if (!RunOk("UPDATE account_pool_rows SET mac=NULL,taken_ms=NULL,station=NULL,"
                   "attempt_id=NULL,outcome=0 WHERE pool=$1 AND row_no=$2",
                   {name, std::to_string(rowNo)}))
            return RollBack(), Released::Failed;
        return Commit() ? Released::Released : Released::Failed;
    }

private:
    static std::vector<std::string> Clean(const std::vector<std::string>& texts) {
        std::vector<std::string> clean;
        for (const std::string& text : texts)
            clean.push_back(PgCleanText(text));
        return clean;
    }
    // params is taken by value so it can be cleaned in place. error_ is cleared first, so a
    // success leaves it empty. Without a connection, it reports the connection's last error, else
    // "<place>: not connected".
    PGresult* Run(const std::string& sql, std::vector<std::string> params) {
        for (std::string& p : params)
            p = PgCleanText(p);
        error_.clear();
        if (!db_.IsConnected()) {
            error_ = db_.Error().empty() ? place_ + ": not connected" : db_.Error();
            return nullptr;
        }
        PGresult* result = db_.Run(sql, &params);
        if (!result)
            error_ = db_.Error();
        return result;
    }
    bool RunOk(const std::string& sql, std::vector<std::string> params) {
        // The result is freed at once; only success matters.
        PgResult result(Run(sql, std::move(params)));
        return static_cast<bool>(result);
    }
    bool Begin() {
        error_.clear();
        if (!db_.IsConnected()) {
            error_ = db_.Error().empty() ? place_ + ": not connected" : db_.Error();
            return false;
        }
        if (!db_.RunOk("BEGIN", nullptr)) {
            error_ = db_.Error();
            return false;
        }
        return true;
    }
    // Rolls back, keeping the error that made it give up; returns false.
    bool RollBack() {
        const std::string failure = error_;
        if (db_.IsConnected())
            db_.RunOk("ROLLBACK", nullptr);
        error_ = failure;
        return false;
    }
    bool Commit() {
        if (db_.RunOk("COMMIT", nullptr))
            return true;
        error_ = db_.Error();
        return false;
    }

    // The LEFT JOIN gives a pool without rows a count of 0. count(r.mac) counts only non-NULL
    // holders, which is the number of taken rows. Grouping by the name alone is accepted because
    // it is the primary key. An empty only lists every pool, sorted bytewise by name.
    std::optional<std::vector<PoolSummary>> Summaries(const std::string& only) {
        std::vector<std::string> params;
        if (!only.empty())
            params.push_back(only);
        PgResult r(Run(std::string("SELECT p.name,p.header,p.source,p.station,p.created_ms,"
                                   "count(r.row_no),count(r.mac) FROM account_pools p "
                                   "LEFT JOIN account_pool_rows r ON r.pool=p.name") +
                           (only.empty() ? "" : " WHERE p.name=$1") +
                           " GROUP BY p.name ORDER BY p.name COLLATE \"C\"",
                       params));
        if (!r)
            return std::nullopt;
        std::vector<PoolSummary> pools;
        for (int i = 0; i < r.Rows(); ++i) {
            PoolSummary p;
            p.name = r.Text(i, 0);
            p.header = r.Text(i, 1);
            p.source = r.Text(i, 2);
            p.station = r.Text(i, 3);
            p.createdMs = std::strtoll(r.Text(i, 4).c_str(), nullptr, 10);
            p.rows = static_cast<int>(Number(r, i, 5));
            p.taken = static_cast<int>(Number(r, i, 6));
            pools.push_back(std::move(p));
        }
        return pools;
    }

    // The server's name as shown in messages, without its password.
    std::string place_;
    // The last failure of this object, set from db_.Error() or from the pool checks.
    std::string error_;
    PgConnection db_;
};

} // namespace

std::unique_ptr<AccountPools> OpenSharedPools(const std::string& conninfo) {
    // The object is returned even when connecting failed; the caller checks IsOpen() and Error().
    return std::make_unique<SharedPools>(conninfo);
}
