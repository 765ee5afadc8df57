/*
 * Turns the operator's choice of logo, configuration template and parameter sheet or pool into one
 * transfer job per device, and can restart a finished batch's rows. Prepare checks the choices,
 * reads and validates the per-device records, and keeps kind_, input_ and records_ only when
 * everything passed. BuildCopies, Start, WriteCopies and StartRetry rely on that stored state, so
 * Prepare must succeed before them. Start builds the batch rows, reserves the report files, and
 * only then hands each job to the starter.
 */
#include "payload/Submission.h"

#include "base/FileUtil.h"
#include "base/Language.h"
#include "base/MessageSeam.h"
#include "link/TransferRunner.h"
#include "payload/ConfigXml.h"
#include "payload/LogoImage.h"
#include "payload/ParameterRules.h"
#include "payload/ReservedReport.h"
#include "records/CSqlManagement.h"
#include "records/DeviceRecord.h"
#include "xls/SheetGrid.h"

#include <utility>

namespace {

// The text is translated before it is shown. Callers pass an empty caption where the message
// should carry none.
void Warn(const char* text, const std::string& caption = kAppCaption) {
    ShowMessage(TranslateText(std::string(text)), MessageIcon::Exclamation, caption);
}

// Any answer other than Ok, a dismissed box included, counts as no.
bool Ask(const char* text) {
    return ShowMessage(TranslateText(std::string(text)), MessageIcon::Question, std::string()) ==
           MessageAnswer::Ok;
}

} // namespace

// The limit is inclusive: a path of exactly kMaxTransferPathBytes bytes passes.
bool CheckTransferPath(const std::string& path) {
    if (path.size() <= kMaxTransferPathBytes)
        return true;
    ShowMessage("The path " + path + " is longer than " + std::to_string(kMaxTransferPathBytes) +
                    " bytes!",
                MessageIcon::Exclamation);
    return false;
}

// Compares the size and SHA-256 of the file as it is now with those recorded for the batch. A row
// without a path is always refused.
bool CheckFileUnchanged(const BatchFile& file) {
    const BatchFile now = BatchReport::DescribeFile(file.path);
    if (file.path.empty() || now.bytes != file.bytes || now.sha256 != file.sha256) {
        ShowMessage("The file " + file.path + " changed since the batch!",
                    MessageIcon::Exclamation);
        return false;
    }
    return true;
}

CParameterSubmission::CParameterSubmission(CSqlManagement& store, const MacAddress& adapterMac,
                                           TransferJobStarter starter, ParameterSheetSource* sheet)
    : store_(store), adapterMac_(adapterMac), starter_(std::move(starter)), sheet_(sheet) {}

// Wraps the plain starter so that the prepare step (writing the device's copy) runs first; when it
// fails, the job is marked failed in the store and never started. The store is captured by address
// and must outlive this object. A null starter leaves starter_ empty, so StartJob then starts
// nothing.
CParameterSubmission::CParameterSubmission(CSqlManagement& store, const MacAddress& adapterMac,
                                           PlainJobStarter starter, ParameterSheetSource* sheet)
    : store_(store), adapterMac_(adapterMac), sheet_(sheet) {
    if (starter)
        starter_ = [starter = std::move(starter), store = &store](const TransferJob& job,
                                                                  const TransferPrepare& prepare) {
            if (prepare && !prepare()) {
                MarkTransferJobFailed(job, *store);
                return false;
            }
            return starter(job);
        };
}

std::optional<PayloadKind> CParameterSubmission::Prepare(const SubmissionInput& input,
                                                         bool askToSend) {
    // State is reset first so that a refused call leaves no kind or records from an earlier
    // preparation behind.
    kind_.reset();
    refusal_ = PrepareRefusal::None;
    records_.clear();
    outcome_ = SubmissionOutcome::Refused;
    const auto refuse = [this](PrepareRefusal why) {
        refusal_ = why;
        return std::optional<PayloadKind>();
    };

    if (!CheckLogoName(input.picturePath))
        return refuse(PrepareRefusal::LogoName);
    // An empty template path is allowed here: it just means no configuration is sent.
    if (!input.templatePath.empty() && !HasSuffix(input.templatePath, ".xml")) {
        Warn("Modify file is not .xml file!");
        return refuse(PrepareRefusal::TemplateName);
    }
    // A pool takes precedence over the sheet path, so the sheet's extension is only checked when
    // no pool is given.
    const bool fromPool = !input.pool.empty();
    if (!fromPool && !input.sheetPath.empty() &&
        SheetFormatOf(input.sheetPath) == SheetFormat::Unknown) {
        Warn("Modify file is not .xls file!");
        return refuse(PrepareRefusal::SheetName);
    }

    const bool haveTemplate = !input.templatePath.empty();
    const bool havePicture = !input.picturePath.empty();
    const std::optional<PayloadKind> kind = KindOf(havePicture, haveTemplate);
    if (!kind) {
        Warn("Please choose xml or logo info!", std::string());
        return refuse(PrepareRefusal::NothingChosen);
    }
    const char* question =
        *kind == PayloadKind::Both   ? "Are you sure you want to submit logo and configration?"
        : *kind == PayloadKind::Logo ? "Are you sure you want to submit logo?"
                                     : "Are you sure you want to submit configration?";
    // Declining marks the outcome Cancelled rather than Refused, which lets callers tell the two
    // apart.
    if (askToSend && !Ask(question)) {
        outcome_ = SubmissionOutcome::Cancelled;
        return refuse(PrepareRefusal::Cancelled);
    }

    // The job carries each path in a fixed field: a longer one would be cut
    // and fail to open on the way out.
    if (havePicture && !CheckTransferPath(input.picturePath))
        return refuse(PrepareRefusal::LogoPath);
    // Only the first device's copy path is measured, under the default folder used by Start.
    if (haveTemplate && !input.devices.empty() &&
        !CheckTransferPath(DeviceXmlPath(input.devices.front().Text())))
        return refuse(PrepareRefusal::CopyPath);

    std::vector<DeviceParams> records;
    // Records are read only when a configuration is sent from a sheet or pool; otherwise they stay
    // empty and every copy is built from default parameters.
    if (SendsConfig(*kind) && (fromPool || !input.sheetPath.empty())) {
        const std::string& source = fromPool ? input.pool : input.sheetPath;
        // The sheet was exported from these values: one cut on the way there
        // would be sent as if it were the operator's.
        if (!CheckTemplateValues(input.templateParams))
            return refuse(PrepareRefusal::TemplateValues);
        // Records come back in device order, which BuildCopies relies on when it pairs them with
        // devices by index.
        if (!sheet_ || !sheet_->ReadSheet(source, input.templateParams,
                                          static_cast<int>(input.devices.size()), records)) {
            // A refusal that named the row or column at fault says it all.
            if (!sheet_ || !sheet_->ReadRefusalShown())
                Warn("Obtaining excel format information is incorrect!", std::string());
            return refuse(PrepareRefusal::SheetUnreadable);
        }
        // On a rule failure the sheet is reopened so the operator can correct it; a warning
        // appears only when it cannot be opened.
        if (!ValidateParameterRecords(records, input.templateParams, sheet_->WlanColumns())) {
            if (!sheet_->OpenSheet(source))
                Warn("Unable to open excel file!",
                     *kind == PayloadKind::Both ? std::string(kAppCaption) : std::string());
            return refuse(PrepareRefusal::SheetRules);
        }
    }

    // Committed only here, after every check passed; a refused call keeps kind_ empty, so
    // BuildCopies and Start then return false.
    kind_ = kind;
    input_ = input;
    records_ = std::move(records);
    outcome_ = SubmissionOutcome::Started;
    return kind_;
}

// With write set, each device's XML copy is written at once. Otherwise each row gets a PendingCopy
// and a prepare closure that writes the copy when the starter runs it. Rows and configPaths follow
// the order of devices.
bool CParameterSubmission::BuildCopies(const std::vector<MacAddress>& devices,
                                       const std::string& folder, SubmissionResult& result,
                                       bool write, std::vector<TransferPrepare>* prepares) {
    result = SubmissionResult{};
    result.kind = kind_;
    if (!kind_) {
        result.outcome = outcome_;
        return false;
    }
    const PayloadKind kind = *kind_;

    const bool fromPool = !input_.pool.empty();
    const bool useSheet = fromPool || !input_.sheetPath.empty();
    // A pool is described by its name only, with size 0 and no hash, since it is not a single
    // file.
    if (SendsConfig(kind))
        result.batch.SetSources(BatchReport::DescribeFile(input_.templatePath),
                                fromPool   ? BatchFile{"pool " + input_.pool, 0, {}}
                                : useSheet ? BatchReport::DescribeFile(input_.sheetPath)
                                           : BatchFile{});
    const BatchFile logo =
        SendsLogo(kind) ? BatchReport::DescribeFile(input_.picturePath) : BatchFile{};
    for (std::size_t k = 0; k < devices.size(); ++k) {
        const std::string mac = devices[k].Text();
        std::string configPath;
        BatchRow row;
        row.mac = devices[k];
        row.kind = kind;
        row.logo = logo;
        if (SendsConfig(kind)) {
            DeviceParams params{};
            // Devices beyond the records read keep default parameters. Example: with 3 devices and
            // 2 records, the third device's copy uses DeviceParams{}.
            if (useSheet && k < records_.size())
                params = records_[k];
            if (write) {
                // The transfer starts whatever the copy did: a missing copy
                // fails on the device link like any unreadable file.
                BuildDeviceXml(input_.templatePath, useSheet, params, mac,
                               input_.templateParams.dualBand, configPath, folder);
                row.config = BatchReport::DescribeFile(configPath);
            } else {
                configPath = DeviceXmlPath(mac, folder);
                row.config = BatchFile{configPath, -1, {}};
                // Shared between the row and the closure: the closure fills it under its lock, and
                // TakePendingCopies later moves it into the row.
                row.pendingConfig = std::make_shared<PendingCopy>();
                if (prepares != nullptr)
                    prepares->push_back([templatePath = input_.templatePath, useSheet, params, mac,
                                         dualBand = input_.templateParams.dualBand, configPath,
                                         pending = row.pendingConfig] {
                        // The closure holds its own copies of these values, so it can run after
                        // BuildCopies has returned.
                        const bool ok = WriteDeviceXml(templatePath, useSheet, params, mac,
                                                       dualBand, configPath);
                        BatchFile file = BatchReport::DescribeFile(configPath);
                        std::lock_guard<std::mutex> guard(pending->lock);
                        pending->file = std::move(file);
                        pending->done = true;
                        return ok;
                    });
            }
            if (useSheet)
                BatchReport::TakeIdentifyingValues(params, row);
            if (fromPool)
                row.pool = input_.pool;
        }
        // One entry per device, empty when no configuration is sent, so Start can index it in
        // parallel with devices.
        result.configPaths.push_back(configPath);
        result.batch.AddRow(std::move(row));
    }
    result.outcome = SubmissionOutcome::Started;
    return true;
}

bool CParameterSubmission::WriteCopies(const std::vector<MacAddress>& devices,
                                       SubmissionResult& result, const std::string& folder) {
    return BuildCopies(devices, folder, result);
}

bool CParameterSubmission::Start(const std::vector<MacAddress>& devices, SubmissionResult& result) {
    // prepares gets one entry per device only when a configuration is sent; otherwise it is empty
    // and each job gets an empty prepare.
    std::vector<TransferPrepare> prepares;
    if (!BuildCopies(devices, {}, result, false, &prepares))
        return false;
    // The report is reserved before any job starts, so a failure here sends nothing.
    if (!ReserveReport(devices.size(), result))
        return false;
    for (std::size_t k = 0; k < devices.size(); ++k) {
        if (StartJob(devices[k], *kind_, result.configPaths[k], input_.picturePath,
                     k < prepares.size() ? std::move(prepares[k]) : TransferPrepare{}))
            ++result.jobsStarted;
    }
    // Copies already written (by a starter that runs the step at once).
    result.batch.TakePendingCopies();
    return true;
}

bool CParameterSubmission::ReserveReport(std::size_t rows, SubmissionResult& result) {
    // Without a report folder no report is reserved, and the batch still goes ahead.
    if (reportFolder_.empty())
        return true;
    auto reserved = std::make_shared<ReservedReport>();
    if (!reserved->Create(reportFolder_, result.batch.Started(), rows)) {
        ShowMessage(TranslateText(std::string("The batch report cannot be reserved: nothing was "
                                              "sent!")),
                    MessageIcon::Exclamation);
        result.outcome = SubmissionOutcome::Refused;
        return false;
    }
    result.reserved = std::move(reserved);
    return true;
}

bool CParameterSubmission::StartJob(const MacAddress& mac, PayloadKind kind,
                                    const std::string& configPath, const std::string& logoPath,
                                    TransferPrepare prepare) {
    // The statuses are marked Operating before the job is handed over, even if the starter then
    // declines it.
    if (SendsLogo(kind))
        store_.SetLogStatus(mac, Operating);
    if (SendsConfig(kind))
        store_.SetParaStatus(mac, Operating);
    const TransferJob job = MakeTransferJob(mac, adapterMac_, kind, configPath, logoPath);
    // An empty starter_ makes every job count as not started.
    return starter_ && starter_(job, std::move(prepare));
}

// Every file of every row is checked before any job starts, so one changed or overlong file
// refuses the whole retry.
bool CParameterSubmission::StartRetry(const std::vector<BatchRow>& rows, SubmissionResult& result) {
    result = SubmissionResult{};
    result.outcome = SubmissionOutcome::Refused;
    // A copy its first attempt's job wrote is described as written.
    std::vector<BatchRow> described(rows);
    // A copy that the first attempt's prepare step wrote becomes the described file, with its size
    // and hash.
    for (BatchRow& row : described)
        row.TakePendingCopy();
    for (std::size_t k = 0; k < described.size(); ++k) {
        const BatchRow& row = described[k];
        // The same payload or none: a file edited since the batch would be
        // sent as if it were the one the batch sent.
        for (const BatchFile* file :
             {row.SendsLogo() ? &row.logo : nullptr, row.SendsConfig() ? &row.config : nullptr}) {
            if (file == nullptr)
                continue;
            if (!CheckFileUnchanged(*file))
                return false;
            if (!CheckTransferPath(file->path))
                return false;
        }
    }
    if (!ReserveReport(described.size(), result))
        return false;
    for (std::size_t k = 0; k < described.size(); ++k) {
        BatchRow row = described[k];
        // A new attempt of the device, with its own record.
        row.attemptId.clear();
        ++row.attempt;
        row.startMs = row.endMs = 0;
        row.transmissions = row.retransmissions = 0;
        row.logoStatus = row.configStatus = WaitOperate;
        const std::string configPath = row.SendsConfig() ? row.config.path : std::string();
        const std::string logoPath = row.SendsLogo() ? row.logo.path : std::string();
        result.configPaths.push_back(configPath);
        // With mixed rows, result.kind ends up as the last row's kind.
        result.kind = row.kind;
        // No prepare step is passed: the files already exist and were just checked as unchanged.
        if (StartJob(row.mac, row.kind, configPath, logoPath))
            ++result.jobsStarted;
        result.batch.AddRow(std::move(row));
    }
    result.outcome = SubmissionOutcome::Started;
    return true;
}

SubmissionResult CParameterSubmission::Submit(const SubmissionInput& input) {
    SubmissionResult result;
    // A refused or cancelled preparation returns only its outcome; Start's return value is not
    // needed because result carries the outcome.
    if (!Prepare(input)) {
        result.outcome = outcome_;
        return result;
    }
    Start(input.devices, result);
    return result;
}
