#pragma once

#include "base/MacAddress.h"
#include "base/PayloadKind.h"
#include "link/TransferJob.h"
#include "payload/BatchReport.h"
#include "payload/DeviceParams.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CSqlManagement;
class ReservedReport;

// The sheet step of a submission: reading the edited parameter sheet back and
// reopening it for correction. Supplied by the parameter sheet layer; a
// submission without one treats any sheet as unreadable.
class ParameterSheetSource {
public:
    virtual ~ParameterSheetSource() = default;
    // Replaces records with one DeviceParams per device row; false on failure.
    virtual bool ReadSheet(const std::string& sheetPath, const DeviceParams& templateParams,
                           int deviceCount, std::vector<DeviceParams>& records) = 0;
    // Whether the sheet carries the radio columns (set by its last export).
    virtual bool WlanColumns() const = 0;
    // Whether the last failed ReadSheet has told the operator what is wrong
    // with the sheet in a message of its own.
    virtual bool ReadRefusalShown() const { return false; }
    // Opens the sheet in the spreadsheet application; false when that fails.
    virtual bool OpenSheet(const std::string& sheetPath) = 0;
};

// The longest file path a transfer job holds (its fields keep a terminator).
inline constexpr std::size_t kMaxTransferPathBytes = sizeof(TransferJob::configPath) - 1;
static_assert(sizeof(TransferJob::configPath) == sizeof(TransferJob::logoPath));

// Shows "The path PATH is longer than 259 bytes!" and returns false when path
// does not fit a transfer job; used where a file to send is chosen or prepared.
bool CheckTransferPath(const std::string& path);

// Whether the file at file.path still has the size and SHA-256 recorded in
// file; otherwise shows "The file PATH changed since the batch!" and gives
// false (also for an empty path). A batch's files are sent as they were.
bool CheckFileUnchanged(const BatchFile& file);

// What the operator chose for a batch.
struct SubmissionInput {
    std::vector<MacAddress> devices; // in list order
    std::string picturePath;         // accepted logo, or empty
    std::string templatePath;        // configuration template, or empty
    std::string sheetPath;           // parameter sheet, or empty (template sent unchanged)
    // An account pool whose rows the sheet source hands out in place of a
    // sheet (sheetPath is then ignored), or empty.
    std::string pool;
    DeviceParams templateParams{}; // the template record the sheet was exported from
};

enum class SubmissionOutcome { Started, Refused, Cancelled };

// The check at which Prepare stopped, in the order it checks.
enum class PrepareRefusal {
    None,            // prepared
    LogoName,        // the logo's name does not end in .jpg
    TemplateName,    // the template's name does not end in .xml
    SheetName,       // the sheet's name does not end in .xls
    NothingChosen,   // neither a logo nor a template
    Cancelled,       // the operator answered Cancel
    LogoPath,        // the logo's path does not fit a transfer job
    CopyPath,        // the copies' paths do not fit a transfer job
    TemplateValues,  // a template value the sheet came from was cut
    SheetUnreadable, // the sheet's rows cannot be read for this batch
    SheetRules,      // a row breaks a rule (the sheet was handed back for correction)
};

struct SubmissionResult {
    SubmissionOutcome outcome = SubmissionOutcome::Refused;
    std::optional<PayloadKind> kind;      // none when nothing was prepared
    std::vector<std::string> configPaths; // per device: its configuration copy (sends config)
    int jobsStarted = 0;
    BatchReport batch; // one row per started device, with the files as sent
    // The batch report's files with their room set aside, made before any
    // job started (ReserveReportIn); null without it.
    std::shared_ptr<ReservedReport> reserved;
};

// Starts a job; prepare (may be empty) runs on the job's transfer thread
// right before its files are sent. StartTransferJob is the real one.
using TransferJobStarter = std::function<bool(const TransferJob&, TransferPrepare)>;
// A starter that runs jobs as given: the submission runs their prepare step
// itself, right before handing each job over.
using PlainJobStarter = std::function<bool(const TransferJob&)>;

// The submission steps of the parameter submission dialog, without widgets,
// shared by the dialog and quorvantix-cli so both behave alike: check the
// paths, decide the kind and ask, read and validate the sheet, then per device
// build its configuration copy, mark it Operating and start its transfer job.
// Messages and questions go through the message seam. A refusal or a Cancel
// writes nothing and changes no status. Main thread only.
class CParameterSubmission {
public:
    CParameterSubmission(CSqlManagement& store, const MacAddress& adapterMac,
                         TransferJobStarter starter = StartTransferJob,
                         ParameterSheetSource* sheet = nullptr);
    CParameterSubmission(CSqlManagement& store, const MacAddress& adapterMac,
                         PlainJobStarter starter, ParameterSheetSource* sheet = nullptr);

    // Prepare, then Start on input.devices.
    SubmissionResult Submit(const SubmissionInput& input);

    // The checks up to the start: names (".jpg", ".xml", ".xls"), the kind
    // with its question, the paths the jobs will carry (CheckTransferPath),
    // and for a configuration with a sheet the template's values
    // (CheckTemplateValues) and the reading and validation of its rows. Returns the kind, or
    // none after a refusal or Cancel (outcome tells which). askToSend false:
    // the question about sending is not asked (a preview sends nothing).
    std::optional<PayloadKind> Prepare(const SubmissionInput& input, bool askToSend = true);
    SubmissionOutcome LastOutcome() const { return outcome_; }
    // Why the last Prepare gave 0 (None after a success).
    PrepareRefusal LastRefusal() const { return refusal_; }

    // The source MAC of the jobs, when it is known only after Prepare (the
    // command line selects its adapter once the input has passed the checks).
    void SetAdapterMac(const MacAddress& adapterMac) { adapterMac_ = adapterMac; }
    // The sheet step's source, when it is known only after the search (the
    // rows of an account pool are taken for the devices that answered).
    void SetSheetSource(ParameterSheetSource* sheet) { sheet_ = sheet; }

    // Starts the prepared batch for devices (matched to sheet rows by position).
    // Each device's configuration copy is written on its job's transfer
    // thread right before it is sent, so jobs waiting for a thread hold no
    // copy; its row describes the copy once written (TakePendingCopies), and
    // a copy that cannot be written ends the job TransmitFail, nothing sent.
    // Returns false when nothing was prepared or it refused.
    bool Start(const std::vector<MacAddress>& devices, SubmissionResult& result);

    // The copy building of Start without starting a job or changing a
    // status: per device its configuration copy, written into folder
    // (empty: ModifyXml/ of the program folder) exactly as Start writes it,
    // and its row of the batch. Nothing is sent. False when nothing was
    // prepared.
    bool WriteCopies(const std::vector<MacAddress>& devices, SubmissionResult& result,
                     const std::string& folder = {});

    // Start and StartRetry then make the batch report's files under
    // programDirectory with room for every row before any job starts
    // (result.reserved); when they cannot be had, they show "The batch report
    // cannot be reserved: nothing was sent!" and start nothing. Off by
    // default (the command line reserves on its own).
    void ReserveReportIn(const std::string& programDirectory) { reportFolder_ = programDirectory; }

    // The kind and input of the last successful Prepare.
    std::optional<PayloadKind> PreparedKind() const { return kind_; }
    const SubmissionInput& PreparedInput() const { return input_; }
    // The devices' records read from the sheet or pool by the last
    // successful Prepare, in device order; empty without one.
    const std::vector<DeviceParams>& PreparedRecords() const { return records_; }

    // Starts the rows of an earlier batch again with the same files: each
    // device's kind, logo and configuration copy. Refuses the whole retry,
    // writing nothing, when a file no longer has the size and SHA-256 the
    // batch sent ("... changed since the batch"). Needs no Prepare.
    bool StartRetry(const std::vector<BatchRow>& rows, SubmissionResult& result);

private:
    // The rows of a batch, each device's copy written now (write) or left to
    // its job (its row's copy pending, prepares[k] the step that writes it).
    bool BuildCopies(const std::vector<MacAddress>& devices, const std::string& folder,
                     SubmissionResult& result, bool write = true,
                     std::vector<TransferPrepare>* prepares = nullptr);
    // Marks the job's files Operating and starts it.
    bool StartJob(const MacAddress& mac, PayloadKind kind, const std::string& configPath,
                  const std::string& logoPath, TransferPrepare prepare = {});

    // The reservation of Start and StartRetry; true when none was asked for.
    bool ReserveReport(std::size_t rows, SubmissionResult& result);

    CSqlManagement& store_;
    std::string reportFolder_;
    MacAddress adapterMac_;
    TransferJobStarter starter_;
    ParameterSheetSource* sheet_;

    SubmissionOutcome outcome_ = SubmissionOutcome::Refused;
    PrepareRefusal refusal_ = PrepareRefusal::None;
    std::optional<PayloadKind> kind_;
    SubmissionInput input_;
    std::vector<DeviceParams> records_;
};
