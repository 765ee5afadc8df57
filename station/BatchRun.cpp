/*
 * Follows one submitted batch. Begin installs it and records its attempts. Poll refreshes row
 * statuses from the store and reports per-file changes. Write records every row not yet final in
 * the history and writes the report. The open_ flag gates Poll and the destructor's last write.
 * recordedFinal_ and recordedUnderWay_ are keyed by attemptId, so each attempt is recorded under
 * way at most once and final at most once.
 */
#include "station/BatchRun.h"

#include "base/ProgramDirectory.h"
#include "payload/ReservedReport.h"
#include "payload/Submission.h"
#include "records/CSqlManagement.h"
#include "records/DeviceRecord.h"
#include "station/DeviceLink.h"
#include "station/StationHistory.h"
#include "station/UnitSuccessHook.h"

BatchRun::~BatchRun() {
    if (open_) {
        batch_.Update(store_);
        Write();
    }
}

void BatchRun::Begin(BatchReport batch, std::shared_ptr<ReservedReport> reserved) {
    // The earlier batch is refreshed from the store before it is written, so its report carries
    // its latest statuses.
    if (open_) {
        batch_.Update(store_);
        Write();
    }
    batch_ = std::move(batch);
    reserved_ = std::move(reserved);
    seen_.clear();
    recordedFinal_.clear();
    recordedUnderWay_.clear();
    // An empty batch is never open: Poll then returns nothing and no report is written for it.
    open_ = !batch_.Empty();
    RecordAttempts(batch_, store_);
}

std::vector<FileChange> BatchRun::Poll() {
    std::vector<FileChange> changes;
    if (!open_)
        return changes;
    batch_.Update(store_);
    for (const BatchRow& row : batch_.Rows()) {
        if (row.Final()) {
            // The set insert succeeds only the first time an attempt id is seen final, so each
            // final attempt is recorded and reported to the hook once.
            if (recordedFinal_.insert(row.attemptId).second)
                RecordFinal(row);
        } else if (AttemptUnderWay(row) && recordedUnderWay_.insert(row.attemptId).second) {
            RecordAttempt(row, batch_, store_);
        }
    }
    for (const BatchRow& row : batch_.Rows()) {
        for (const TransferFile file : {TransferFile::Logo, TransferFile::Config}) {
            const bool logo = file == TransferFile::Logo;
            if (logo ? !row.SendsLogo() : !row.SendsConfig())
                continue;
            const int status = logo ? store_.GetLogStatus(row.mac) : store_.GetParaStatus(row.mac);
            const TransferProgress progress = store_.GetProgress(row.mac, file);
            // A key seen for the first time starts at status -1 and bytes -1, so the first look
            // always reports a change.
            Seen& last = seen_[{row.mac, static_cast<int>(file)}];
            if (last.status == status && last.bytes == progress.bytesDone)
                continue;
            // A file first seen at a status other than Operating or WaitOperate gets a made-up
            // Operating change with empty progress ahead of its real one, so two changes are
            // pushed for it.
            if (last.status == -1 && status != Operating && status != WaitOperate)
                changes.push_back({row.mac, file, Operating, TransferProgress{}});
            last = {status, progress.bytesDone};
            changes.push_back({row.mac, file, status, progress});
        }
    }
    return changes;
}

void BatchRun::RecordFinal(const BatchRow& row) {
    RecordAttempt(row, batch_, store_);
    if (successHook_ != nullptr && row.Succeeded())
        successHook_->Succeeded(row.mac);
}

BatchRun::Tally BatchRun::Count() const {
    Tally tally;
    for (const BatchRow& row : batch_.Rows()) {
        // A succeeded row is counted only as succeeded; the final-but-not-succeeded rows count as
        // failed, and all others as in transfer.
        if (row.Succeeded())
            ++tally.succeeded;
        else if (row.Final())
            ++tally.failed;
        else
            ++tally.inTransfer;
    }
    return tally;
}

bool BatchRun::Write(std::string* path) {
    // The attempts still in transfer are in the history as they stand.
    for (const BatchRow& row : batch_.Rows())
        if (recordedFinal_.insert(row.attemptId).second)
            RecordFinal(row);
    // The batch closes before the write is tried, so a failed write is not retried by Poll or the
    // destructor.
    open_ = false;
    return batch_.Write(GetProgramDirectory(), path, reserved_.get());
}

std::vector<BatchRow> BatchRun::FailedRows() const {
    // An open batch gives only rows already failed; a closed one gives every row that did not
    // succeed.
    return open_ ? batch_.FailedRowsSoFar() : batch_.FailedRows();
}

bool BatchRun::Retry(DeviceLink& link, const std::vector<BatchRow>& rows,
                     const std::string& reportFolder) {
    CParameterSubmission submission(store_, link.AdapterMac(), JobStarterOn(link));
    // With no folder, no room is set aside for the retry's report.
    if (!reportFolder.empty())
        submission.ReserveReportIn(reportFolder);
    SubmissionResult result;
    // On refusal the current batch stays as it is and keeps being followed.
    if (!submission.StartRetry(rows, result))
        return false;
    // Begin writes the open batch first, then follows the retry.
    Begin(std::move(result.batch), std::move(result.reserved));
    return true;
}
