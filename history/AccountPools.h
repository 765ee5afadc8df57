#pragma once

#include "base/MacAddress.h"
#include "history/HistoryRecord.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Account pools: named sets of per-device values (PPPoE accounts, LOIDs, radio
// names and keys, ...) that are not tied to any unit. The next unit on the
// bench takes the next free row; a row is never given to two units. Pools are
// kept beside the provisioning history: in history.db, or in the shared
// PostgreSQL database when one is configured, so every station draws from the
// same pools.

// One row of a pool. values holds the row's parameters as the station sends
// them, secrets included: only the station that sends them reads it, and
// nothing prints it. The identifying values are kept apart so that a pool can
// be shown and checked without them.
struct PoolRow {
    int row = 0;        // 1.., in import order
    std::string values; // opaque to the store
    std::vector<std::string> pppoeUsers;
    std::string loid;
    // The unit that took the row; unset while it is free.
    std::optional<MacAddress> mac;
    std::int64_t takenMs = 0; // UTC, ms since the epoch
    std::string station;
    // The last attempt that sent the row, and how it ended.
    std::string attemptId;
    AttemptOutcome outcome = AttemptOutcome::Unfinished;
};

struct PoolSummary {
    std::string name;
    std::string header; // the columns its rows were read with
    std::string source; // the file it was imported from
    std::string station;
    std::int64_t createdMs = 0;
    int rows = 0;
    int taken = 0;
    int Free() const { return rows - taken; }
};

struct PoolImport {
    std::string name;
    std::string header;
    std::string source;
    std::string station;
    std::int64_t createdMs = 0;
    std::vector<PoolRow> rows; // row numbers and identifying values set
};

// An account a row of some pool already holds. kind is "pppUser" or "loid".
struct PoolAccount {
    std::string kind;
    std::string value;
    std::string pool;
    int row = 0;
};

class AccountPools {
public:
    virtual ~AccountPools() = default;

    // Why the last call failed, or why opening failed; never holds a secret.
    virtual const std::string& Error() const = 0;
    // Where the pools are ("history.db path" or the server without password).
    virtual std::string Place() const = 0;
    // Whether the store can be used: opened, and its connection not lost.
    virtual bool IsOpen() const = 0;

    // Stores a new pool and its rows in one transaction. False, nothing
    // stored, when a pool of that name exists, when one of its accounts is
    // held by a row of any pool (Error() names it), or on failure.
    virtual bool Import(const PoolImport& pool) = 0;
    // Every pool by name; nullopt on failure.
    virtual std::optional<std::vector<PoolSummary>> List() = 0;
    // One pool; nullopt with an empty Error() when there is none.
    virtual std::optional<PoolSummary> Find(const std::string& name) = 0;
    // The rows of a pool in row order, values left out unless withValues;
    // with holder, only the row that unit holds.
    virtual std::optional<std::vector<PoolRow>>
    Rows(const std::string& name, bool withValues = false,
         const std::optional<MacAddress>& holder = std::nullopt) = 0;
    // The rows of any pool holding one of these PPPoE user names or LOIDs.
    virtual std::optional<std::vector<PoolAccount>>
    FindAccounts(const std::vector<std::string>& pppoeUsers,
                 const std::vector<std::string>& loids) = 0;

    // Gives mac a row of the pool, atomically: the row it already holds
    // (Held), else the free row first in import order (Taken), marked as
    // taken by mac at nowMs by station before the call returns. Two callers,
    // on this station or another, never get the same free row.
    enum class Took { Taken, Held, Empty, NoPool, Failed };
    virtual Took Take(const std::string& name, const MacAddress& mac, const std::string& station,
                      std::int64_t nowMs, PoolRow& row) = 0;
    // Records the attempt that sent the row to mac and how it ended; a row
    // that another unit holds meanwhile is left alone. False on failure.
    virtual bool SetOutcome(const std::string& name, int row, const MacAddress& mac,
                            const std::string& attemptId, AttemptOutcome outcome) = 0;
    // Frees a taken row whose attempt did not succeed.
    enum class Released { Released, NoPool, NoRow, NotTaken, Succeeded, Failed };
    virtual Released Release(const std::string& name, int row) = 0;
};

// The accounts of a row (its PPPoE user names, then its LOID), each with the
// row's number and no pool.
std::vector<PoolAccount> PoolRowAccounts(const PoolRow& row);
// "loid value:L of row 3 is row 7 of pool \"east\"": an account of an
// imported row that a row of a pool holds already.
std::string HeldAccountText(const PoolAccount& account, const std::string& heldPool, int heldRow);

// The pools in folder/history.db (created 0600 when missing, never through a
// link). Check Error() for an empty text: the file could not be opened.
std::unique_ptr<AccountPools> OpenLocalPools(const std::string& folder);
// The pools on a PostgreSQL server (see SharedHistory for conninfo). Not
// connected when Error() is not empty.
std::unique_ptr<AccountPools> OpenSharedPools(const std::string& conninfo);
