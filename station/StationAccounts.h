#pragma once

#include "base/MacAddress.h"
#include "history/AccountPools.h"
#include "payload/DeviceParams.h"
#include "payload/Submission.h"
#include "station/PayloadPlan.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The accounts a station gives out: the guard against giving one account to
// two units, and the account pools units draw their rows from.

// An account a record would give that the history records as given to
// another unit in a succeeded attempt.
struct AccountGivenBefore {
    std::string mac; // the record's MAC text; empty for a pool row
    int row = 0;     // the record's row
    std::string column;
    std::string value;
    MacAddress givenTo;
    std::int64_t whenMs = 0;
    std::string station;

    // "The MAC:BB pppUser1 value:alice was given to the MAC:AA on
    // 2026-12-01 10:00 by STATION" ("Row 5 pppUser1 ..." without a MAC).
    std::string Text() const;
};

// Every account of records (RecordAccounts) that the current station
// history (this station's, and with a shared database every station's)
// records as given to a MAC other than the record's, the latest giving of
// each. Empty without a history; nullopt with error set when the shared
// history cannot be asked.
std::optional<std::vector<AccountGivenBefore>>
FindAccountsGivenBefore(const std::vector<DeviceParams>& records,
                        const DeviceParams& templateParams, std::string& error);

// The pools of the current station history, or null with error set (no
// history, or the pools cannot be reached).
AccountPools* CurrentAccountPools(std::string& error);

// The column header a pool keeps: the sheet's columns for the template with
// or without the radio columns, tab-separated.
std::string PoolHeader(const DeviceParams& templateParams, bool wlanColumns);

// What a pool import found wrong, every problem named; empty when imported.
struct PoolImportResult {
    bool imported = false;
    std::vector<std::string> problems;
};

// Validates records (rows of a sheet or parameter file, without MACs) with
// every rule and the duplicate guard, also against the rows of every pool
// and, unless reuseAccounts, against the history; then stores them as the
// pool `name`, all or nothing.
PoolImportResult ImportAccountPool(const std::string& name, const std::string& source,
                                   const DeviceParams& templateParams, bool wlanColumns,
                                   const std::vector<DeviceParams>& records, bool reuseAccounts);

// The taken rows of a pool with their values (secrets included), each with
// the unit that holds it, in row order: what that unit was sent; with holder,
// only that unit's row. nullopt with error set when the pool cannot be read
// or there is none of that name.
struct TakenPoolRow {
    MacAddress mac;
    DeviceParams values{};
};
std::optional<std::vector<TakenPoolRow>>
TakenPoolRows(const std::string& pool, std::string& error,
              const std::optional<MacAddress>& holder = std::nullopt);

// The pool of plan: that it exists and holds rows of the columns of plan's
// template. summary receives its counts.
std::optional<PlanRefusal> CheckPlanPool(const PayloadPlan& plan, PoolSummary* summary = nullptr);

// The rows of an account pool for one batch, taken when the batch is made:
// each device gets the row it already holds in the pool, else the next free
// one. A submission reads them as its sheet, in the order of Devices().
class PoolBatch : public ParameterSheetSource {
public:
    // Takes the rows for devices (plan.pool, checked by CheckPlanPool).
    // refusal is set, and nothing taken, when the pool cannot be used at all.
    static std::unique_ptr<PoolBatch> Take(const PayloadPlan& plan,
                                           const std::vector<MacAddress>& devices,
                                           std::optional<PlanRefusal>& refusal);

    // The devices that got a row, in the order given.
    const std::vector<MacAddress>& Devices() const { return devices_; }
    // Each device that got none and why ("no free row in pool NAME").
    const std::vector<std::pair<MacAddress, std::string>>& Refused() const { return refused_; }
    // The row each device got.
    int RowOf(const MacAddress& mac) const;
    // Frees the rows this batch took from the free ones (rows the devices
    // held before stay theirs): for a batch that is not sent after all.
    void GiveBack();

    bool ReadSheet(const std::string& pool, const DeviceParams& templateParams, int deviceCount,
                   std::vector<DeviceParams>& records) override;
    bool WlanColumns() const override { return wlanColumns_; }
    bool OpenSheet(const std::string&) override { return true; }

private:
    PoolBatch() = default;

    AccountPools* pools_ = nullptr;
    std::string pool_;
    bool wlanColumns_ = false;
    std::vector<MacAddress> devices_;
    std::vector<DeviceParams> records_;
    std::vector<int> taken_; // rows taken from the free ones
    std::vector<std::pair<MacAddress, std::string>> refused_;
};
