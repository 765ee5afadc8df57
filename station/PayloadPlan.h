#pragma once

#include "base/PayloadKind.h"
#include "payload/BatchReport.h"
#include "payload/DeviceParams.h"
#include "payload/ParameterSheet.h"
#include "payload/Submission.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Why a plan cannot be sent: the option of the choice at fault ("--logo",
// "--config", "--sheet"; empty when no one choice is), its file and the
// reason. shown: the program's own message (through the message seam)
// already told the operator all of it.
struct PlanRefusal {
    std::string option;
    std::string file;
    std::string reason;
    bool shown = false;

    // "<option> <file>: <reason>", or the reason alone.
    std::string Text() const;
};

// The sheet step of a submission nobody sits at: the sheet is never opened in
// another program (a row that breaks a rule is named, and the sheet's path is
// left for the operator); the radio columns are read from the sheet's header.
class StationSheet : public CParameterSheet {
public:
    explicit StationSheet(std::vector<MacAddress> devices)
        : CParameterSheet(std::move(devices), true) {}
    bool OpenSheet(const std::string&) override { return true; }
};

// What the operator chose for a batch (devices, logo, template, sheet) and
// the checks it must pass before anything is sent. The window's dialogs and
// the command line build one; the submission core prepares and starts it.
class PayloadPlan {
public:
    std::vector<MacAddress> devices; // in list order
    std::string logo;                // accepted logo, or empty
    std::string config;              // configuration template, or empty
    std::string sheet;               // parameter sheet, or empty (template sent unchanged)
    std::string pool;                // account pool in place of a sheet, or empty
    // Accounts the history records as given to other units are sent anyway
    // (otherwise refused, or in the window asked about).
    bool reuseAccounts = false;
    DeviceParams templateParams{};     // the template record the sheet was exported from
    std::vector<MacAddress> sheetRows; // the sheet's MAC rows (ReadSheetRows)

    // The kind the chosen files make, or nullopt when neither was chosen.
    std::optional<PayloadKind> Kind() const { return KindOf(!logo.empty(), !config.empty()); }
    // The submission's input for these devices.
    SubmissionInput Input(const std::vector<MacAddress>& forDevices) const;
    SubmissionInput Input() const { return Input(devices); }
    // The template and logo as they are now: what every later attempt must
    // still find (CheckFileUnchanged).
    std::vector<BatchFile> DescribeFiles() const;

    // The checks made when a file is chosen: a missing file is refused at
    // once; otherwise the program's own test runs (its message is shown),
    // then a file that failed it or is not regular is refused.
    std::optional<PlanRefusal> CheckFiles() const;
    // With a sheet: its MAC rows into sheetRows (each once, in row order).
    std::optional<PlanRefusal> ReadSheetRows();
    // With a sheet or pool and a template: the template's values the sheet
    // came from.
    std::optional<PlanRefusal> ReadTemplateValues();
    // Prepares submission for forDevices: nullopt when prepared (the kind is
    // the submission's PreparedKind()), else the refusal naming the choice
    // at fault. A sheet's rows that would give an account the history
    // records as given to another unit are refused unless reuseAccounts;
    // with askToSend the operator is asked instead. askToSend false: no
    // question is asked. command names the program in a hint to send again.
    std::optional<PlanRefusal> Prepare(CParameterSubmission& submission,
                                       const std::vector<MacAddress>& forDevices,
                                       bool askToSend = true,
                                       const std::string& command = "push") const;
    // The refusal of a Prepare that stopped at why.
    PlanRefusal RefusalOf(PrepareRefusal why, const std::string& command = "push") const;
};

// One chosen input file, checked as PayloadPlan::CheckFiles checks each.
std::optional<PlanRefusal> CheckChosenFile(const std::string& option, const std::string& path,
                                           const std::function<bool(const std::string&)>& check,
                                           const std::string& whenRefused);
