/*
 * Turns a PayloadPlan into the label values handed to a sink when a unit's attempt succeeds. Arm
 * picks one source in order: a pool name, kept and looked up per unit only at success; else a
 * sheet, read now into a map keyed by MAC; else the template's values, shared by every unit; with
 * none of these each unit gets its MAC alone. Succeeded passes ValuesOf's result to the sink and
 * does nothing until an Arm has succeeded.
 */
#include "station/UnitSuccessHook.h"

#include "payload/ConfigXml.h"
#include "station/PayloadPlan.h"
#include "station/StationAccounts.h"

#include <vector>

bool UnitSuccessHook::Arm(const PayloadPlan& plan, Sink sink, std::string& error) {
    // Disarming first means a failed Arm returns with no sink, rather than keeping the previous
    // plan's values and sink.
    Disarm();
    std::map<MacAddress, LabelRow> rows;
    LabelRow common;
    if (!plan.pool.empty()) {
        // Nothing is read now; ValuesOf asks the pool for each unit's row when it succeeds.
        pool_ = plan.pool;
    } else if (!plan.sheet.empty()) {
        std::vector<LabelRow> sheetRows;
        if (!ReadSheetLabelRows(plan.sheet, sheetRows, error)) {
            error = "--sheet " + plan.sheet + ": " + error;
            return false;
        }
        // emplace keeps the first row when a MAC appears twice in the sheet.
        for (const LabelRow& row : sheetRows)
            rows.emplace(row.mac, row);
    } else if (!plan.config.empty()) {
        DeviceParams params{};
        if (!ParseTemplateXml(plan.config, params)) {
            error = "--config " + plan.config + ": the template's values cannot be read";
            return false;
        }
        // The template's values under a zero MAC; ValuesOf puts each unit's own MAC in.
        common = LabelRowFromParams(MacAddress(), params);
    }
    // Members change only after every read has succeeded.
    rows_ = std::move(rows);
    common_ = common;
    sink_ = std::move(sink);
    return true;
}

void UnitSuccessHook::Disarm() {
    sink_ = nullptr;
    rows_.clear();
    common_ = LabelRow();
    pool_.clear();
}

LabelRow UnitSuccessHook::ValuesOf(const MacAddress& mac) const {
    if (!pool_.empty()) {
        // A failed lookup's error is dropped: the unit still gets a row, carrying only its MAC.
        std::string error;
        // Only this unit's row is read: a pool may hold thousands.
        if (const std::optional<std::vector<TakenPoolRow>> rows = TakenPoolRows(pool_, error, mac);
            rows && !rows->empty())
            return LabelRowFromParams(mac, rows->front().values);
        LabelRow row;
        row.mac = mac;
        return row;
    }
    const auto it = rows_.find(mac);
    // A MAC missing from the sheet falls back to common_, which is empty unless a template was
    // read.
    LabelRow row = it != rows_.end() ? it->second : common_;
    row.mac = mac;
    return row;
}

// Without a sink, ValuesOf is not run at all, so no pool lookup happens.
void UnitSuccessHook::Succeeded(const MacAddress& mac) const {
    if (sink_)
        sink_(ValuesOf(mac));
}
