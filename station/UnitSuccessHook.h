#pragma once

#include "base/MacAddress.h"
#include "payload/UnitLabel.h"

#include <functional>
#include <map>
#include <string>

class PayloadPlan;

// What a station does when a unit's attempt ends in success, given the
// values of the row the unit was sent (its label is made from them). Both
// programs arm one for a batch (BatchRun) or a bench run (BenchStation),
// only when the operator asked for labels: the values carry secrets and are
// kept in memory only. Main thread only.
class UnitSuccessHook {
public:
    using Sink = std::function<void(const LabelRow& row)>;

    // Reads the values of plan's units now: each sheet row by its MAC, else
    // (no sheet) the configuration template's own values; a logo alone gives
    // the MAC only. With a pool, each unit's row is read from the pool when
    // it succeeds (it is taken only when its job starts). False, with error, when the sheet or
    // template cannot be read; the hook stays unarmed then.
    bool Arm(const PayloadPlan& plan, Sink sink, std::string& error);
    void Disarm();
    bool Armed() const { return static_cast<bool>(sink_); }

    // A unit's attempt succeeded: the sink gets its row's values.
    void Succeeded(const MacAddress& mac) const;
    // The values the sink is given for mac.
    LabelRow ValuesOf(const MacAddress& mac) const;

private:
    Sink sink_;
    std::map<MacAddress, LabelRow> rows_;
    LabelRow common_; // every unit's values without a sheet
    std::string pool_;
};
