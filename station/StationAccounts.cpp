/*
 * Guards against one account going to two units and manages account pools. FindAccountsGivenBefore
 * asks the current station history for accounts that records would give, and ImportAccountPool
 * uses it after its own checks. An imported pool is drawn from per batch by PoolBatch::Take, which
 * hands the rows to a submission as its sheet through ReadSheet. The rows a batch took are
 * released with GiveBack. Every function reaches the pools through CurrentAccountPools, so each
 * needs an open station history.
 */
#include "station/StationAccounts.h"

#include "payload/DeviceParamsJson.h"
#include "payload/ParameterRules.h"
#include "payload/ParameterSheet.h"
#include "station/StationHistory.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <map>
#include <set>

namespace {

// Wall-clock milliseconds since the epoch, stored as a pool's creation time and as the time a row
// is taken.
std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Strips every byte at or below space at both ends, control bytes included: " aa:bb\t" becomes
// "aa:bb".
std::string Trimmed(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ')
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ')
        text.remove_suffix(1);
    return std::string(text);
}

// Names a record by its MAC when it has one, else by its row. first picks the capitalised form for
// the start of a sentence.
std::string RowName(const std::string& mac, int row, bool first) {
    if (mac.empty())
        return (first ? "Row " : "row ") + std::to_string(row);
    return (first ? "The MAC:" : "the MAC:") + mac;
}

} // namespace

std::string AccountGivenBefore::Text() const {
    // Formatted in local time to the minute.
    const QString when =
        QDateTime::fromMSecsSinceEpoch(whenMs).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    return RowName(mac, row, true) + " " + column + " value:" + value +
           " was given to the MAC:" + givenTo.Text() + " on " + when.toStdString() + " by " +
           station;
}

// Puts every account of every record into two sets, one for loids and one for every other column.
// The history is then asked once, with each value only once, and each record's accounts are
// matched against the answer.
std::optional<std::vector<AccountGivenBefore>>
FindAccountsGivenBefore(const std::vector<DeviceParams>& records, const DeviceParams& t,
                        std::string& error) {
    std::vector<AccountGivenBefore> found;
    StationHistory* history = CurrentStationHistory();
    // No history means nothing can be found, which is an empty result, not a failure.
    if (!history)
        return found;
    std::set<std::string> users, loids;
    for (const DeviceParams& r : records)
        for (const auto& [column, value] : RecordAccounts(r, t))
            (column == "loid" ? loids : users).insert(value);
    // Records that give no accounts need no query.
    if (users.empty() && loids.empty())
        return found;
    const std::optional<std::vector<HistoryRecord>> given =
        history->FindGiven({users.begin(), users.end()}, {loids.begin(), loids.end()}, error);
    if (!given)
        return std::nullopt;
    for (std::size_t k = 0; k < records.size(); ++k) {
        const DeviceParams& r = records[k];
        const std::string macText = Trimmed(FieldText(r.mac));
        // The MAC may not parse, for example when it is empty for a pool row. Then no history
        // record counts as this unit, and every match is reported.
        const std::optional<MacAddress> mac = MacAddress::Parse(macText);
        for (const auto& [column, value] : RecordAccounts(r, t)) {
            const bool loid = column == "loid";
            // Newest first: the first match is the latest giving.
            for (const HistoryRecord& h : *given) {
                // A loid matches only the record's single loid; a user account matches any entry
                // of the record's PPPoE user list.
                const bool holds = loid ? h.loid == value
                                        : std::find(h.pppoeUsers.begin(), h.pppoeUsers.end(),
                                                    value) != h.pppoeUsers.end();
                if (!holds)
                    continue;
                if (mac && h.mac == *mac)
                    break; // given to this very unit: sending it again is no duplicate
                // The row is the sheet row when set, else the 1-based position; records[2] without
                // a row is row 3. The time is the end, or the start for an attempt without one.
                found.push_back({macText, r.row > 0 ? int(r.row) : int(k) + 1, column, value, h.mac,
                                 h.endMs ? h.endMs : h.startMs, h.station});
                break;
            }
        }
    }
    return found;
}

// Pools live in the station history, so without one there are none.
AccountPools* CurrentAccountPools(std::string& error) {
    StationHistory* history = CurrentStationHistory();
    if (!history) {
        error = "account pools are kept in the history, which is not open";
        return nullptr;
    }
    return history->Pools(error);
}

// Joins the sheet's columns with tabs, so columns a, b and c give "a\tb\tc". CheckPlanPool
// compares this text to a stored pool's header.
std::string PoolHeader(const DeviceParams& t, bool wlanColumns) {
    std::string header;
    for (const std::string& column : ParameterSheetHeaders(t, wlanColumns))
        header += (header.empty() ? "" : "\t") + column;
    return header;
}

// Works in three stages: the name and each row, then other pools and the history, then the store.
// A stage reports every problem it finds before returning, and nothing is written unless all
// problems are empty.
PoolImportResult ImportAccountPool(const std::string& name, const std::string& source,
                                   const DeviceParams& t, bool wlanColumns,
                                   const std::vector<DeviceParams>& records, bool reuseAccounts) {
    PoolImportResult result;
    std::vector<std::string>& problems = result.problems;
    // The length is counted in bytes, and every byte below space as well as DEL is refused.
    if (name.empty() || name.size() > 64 || std::any_of(name.begin(), name.end(), [](char c) {
            return static_cast<unsigned char>(c) < ' ' || c == 0x7F;
        })) {
        problems.push_back("a pool's name is 1 to 64 characters without control characters");
        return result;
    }
    if (records.empty()) {
        problems.push_back("no rows to import");
        return result;
    }
    // Each row that carries a MAC is named.
    for (std::size_t k = 0; k < records.size(); ++k) {
        const std::string mac = Trimmed(FieldText(records[k].mac));
        if (!mac.empty())
            problems.push_back("Row " +
                               std::to_string(records[k].row > 0 ? records[k].row : k + 1) +
                               " holds the MAC " + mac +
                               ": a pool's rows are not tied to a unit (leave the mac column "
                               "empty)");
    }
    // Every rule failure is added, so the operator sees all of them at once.
    for (const ParameterRuleFailure& failure : FindParameterRuleFailures(records, t, wlanColumns))
        problems.push_back(failure.message);
    if (!problems.empty())
        return result;

    std::string error;
    AccountPools* pools = CurrentAccountPools(error);
    if (!pools) {
        problems.push_back(error);
        return result;
    }
    std::vector<PoolRow> rows;
    std::set<std::string> users, loids;
    for (std::size_t k = 0; k < records.size(); ++k) {
        PoolRow row;
        // The stored row number is the position in records, counted from 1, not the row the sheet
        // gave the record.
        row.row = static_cast<int>(k) + 1;
        DeviceParams values = records[k];
        // The stored values carry no MAC; a MAC is written in when a unit takes the row.
        values.mac[0] = '\0';
        row.values =
            QJsonDocument(DeviceParamsToJson(values)).toJson(QJsonDocument::Compact).toStdString();
        for (const auto& [column, value] : RecordAccounts(records[k], t)) {
            if (column == "loid") {
                row.loid = value;
                loids.insert(value);
            } else {
                row.pppoeUsers.push_back(value);
                users.insert(value);
            }
        }
        rows.push_back(std::move(row));
    }
    // Rows of other pools holding one of these accounts: every one named.
    const std::optional<std::vector<PoolAccount>> held =
        pools->FindAccounts({users.begin(), users.end()}, {loids.begin(), loids.end()});
    if (!held) {
        problems.push_back(pools->Error());
        return result;
    }
    for (const PoolAccount& a : *held) {
        for (std::size_t k = 0; k < records.size(); ++k) {
            for (const auto& [column, value] : RecordAccounts(records[k], t)) {
                // A loid matches only a held loid. Any other column matches any held account that
                // is not a loid, so pppUser1 can collide with a pppUser2 of another pool.
                const bool sameKind = (column == "loid") == (a.kind == "loid");
                if (sameKind && value == a.value)
                    problems.push_back(
                        "Row " + std::to_string(records[k].row > 0 ? records[k].row : k + 1) + " " +
                        column + " value:" + value + " is row " + std::to_string(a.row) +
                        " of pool \"" + a.pool + "\": an account can be given to one device only!");
            }
        }
    }
    // Skipped with reuseAccounts. Otherwise an account given earlier to another unit blocks the
    // import.
    if (!reuseAccounts) {
        const std::optional<std::vector<AccountGivenBefore>> given =
            FindAccountsGivenBefore(records, t, error);
        if (!given) {
            problems.push_back("the history cannot be asked whether these accounts were given "
                               "before: " +
                               error);
            return result;
        }
        for (const AccountGivenBefore& g : *given)
            problems.push_back(g.Text() + " (--reuse-accounts imports it anyway)");
    }
    // Returning here keeps the import all or nothing: no row is stored while any problem stands.
    if (!problems.empty())
        return result;

    PoolImport pool;
    pool.name = name;
    pool.header = PoolHeader(t, wlanColumns);
    pool.source = source;
    StationHistory* history = CurrentStationHistory();
    pool.station = history ? history->StationName() : std::string();
    pool.createdMs = NowMs();
    pool.rows = std::move(rows);
    if (!pools->Import(pool)) {
        problems.push_back(pools->Error());
        return result;
    }
    result.imported = true;
    return result;
}

// Rows that no unit holds are skipped. One unreadable row fails the whole call, so no partial list
// is returned.
std::optional<std::vector<TakenPoolRow>> TakenPoolRows(const std::string& pool, std::string& error,
                                                       const std::optional<MacAddress>& holder) {
    AccountPools* pools = CurrentAccountPools(error);
    if (!pools)
        return std::nullopt;
    if (!pools->Find(pool)) {
        error = pools->Error().empty() ? "no such pool" : pools->Error();
        return std::nullopt;
    }
    const std::optional<std::vector<PoolRow>> rows = pools->Rows(pool, true, holder);
    if (!rows) {
        error = pools->Error();
        return std::nullopt;
    }
    std::vector<TakenPoolRow> taken;
    for (const PoolRow& row : *rows) {
        if (!row.mac)
            continue;
        TakenPoolRow t;
        t.mac = *row.mac;
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(row.values));
        std::string why;
        if (!doc.isObject() || !DeviceParamsFromJson(doc.object(), t.values, why)) {
            error = "row " + std::to_string(row.row) + " cannot be read";
            return std::nullopt;
        }
        // The holder's MAC and the pool row are written into the values, so they read like a sheet
        // row of that unit.
        CopyToField(t.values.mac, t.mac.Text());
        t.values.row = row.row;
        taken.push_back(t);
    }
    return taken;
}

// The header must equal this template's sheet header with the radio columns or without them. A
// pool made for another template is refused before any row is taken.
std::optional<PlanRefusal> CheckPlanPool(const PayloadPlan& plan, PoolSummary* summary) {
    std::string error;
    AccountPools* pools = CurrentAccountPools(error);
    if (!pools)
        return PlanRefusal{"--pool", plan.pool, error};
    const std::optional<PoolSummary> found = pools->Find(plan.pool);
    if (!found) {
        return PlanRefusal{"--pool", plan.pool,
                           pools->Error().empty() ? "no such pool in " + pools->Place()
                                                  : pools->Error()};
    }
    if (found->header != PoolHeader(plan.templateParams, false) &&
        found->header != PoolHeader(plan.templateParams, true))
        return PlanRefusal{"--pool", plan.pool,
                           "its rows have other columns than this template's sheet"};
    if (summary)
        *summary = *found;
    return std::nullopt;
}

// Takes one row per device in order. A device whose pool is empty, whose take fails, or whose row
// cannot be read goes to refused_ and is left out of devices_. A row newly taken from the free
// ones is remembered in taken_ so GiveBack can free it. A row the device already held is not
// remembered, so it stays the device's.
std::unique_ptr<PoolBatch> PoolBatch::Take(const PayloadPlan& plan,
                                           const std::vector<MacAddress>& devices,
                                           std::optional<PlanRefusal>& refusal) {
    PoolSummary summary;
    refusal = CheckPlanPool(plan, &summary);
    if (refusal)
        return nullptr;
    std::string error;
    std::unique_ptr<PoolBatch> batch(new PoolBatch);
    batch->pools_ = CurrentAccountPools(error);
    batch->pool_ = plan.pool;
    // The radio columns are used exactly when the stored header is the form with them.
    batch->wlanColumns_ = summary.header == PoolHeader(plan.templateParams, true);
    StationHistory* history = CurrentStationHistory();
    const std::string station = history ? history->StationName() : std::string();
    for (const MacAddress& mac : devices) {
        PoolRow row;
        const AccountPools::Took took = batch->pools_->Take(plan.pool, mac, station, NowMs(), row);
        if (took == AccountPools::Took::Empty) {
            batch->refused_.emplace_back(mac, "no free row in pool " + plan.pool);
            continue;
        }
        if (took != AccountPools::Took::Taken && took != AccountPools::Took::Held) {
            batch->refused_.emplace_back(mac, "no row of pool " + plan.pool + " can be taken: " +
                                                  (took == AccountPools::Took::NoPool
                                                       ? std::string("no such pool")
                                                       : batch->pools_->Error()));
            continue;
        }
        if (took == AccountPools::Took::Taken)
            batch->taken_.push_back(row.row);
        DeviceParams params{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(row.values));
        if (!doc.isObject() || !DeviceParamsFromJson(doc.object(), params, error)) {
            batch->refused_.emplace_back(mac, "row " + std::to_string(row.row) + " of pool " +
                                                  plan.pool + " cannot be read");
            continue;
        }
        CopyToField(params.mac, mac.Text());
        params.row = row.row;
        batch->devices_.push_back(mac);
        batch->records_.push_back(params);
    }
    return batch;
}

// A linear search; 0 for a device that got no row.
int PoolBatch::RowOf(const MacAddress& mac) const {
    for (std::size_t k = 0; k < devices_.size(); ++k)
        if (devices_[k] == mac)
            return records_[k].row;
    return 0;
}

// Only rows taken by this batch are released. The list is cleared, so a second call frees nothing.
void PoolBatch::GiveBack() {
    for (int row : taken_)
        if (pools_)
            pools_->Release(pool_, row);
    taken_.clear();
}

// The pool name and template are not used: the rows were read in Take. A device count other than
// the number of rows taken fails, so a submission never pairs rows with the wrong devices.
bool PoolBatch::ReadSheet(const std::string&, const DeviceParams&, int deviceCount,
                          std::vector<DeviceParams>& records) {
    if (deviceCount != static_cast<int>(records_.size()))
        return false;
    records = records_;
    return true;
}
