#pragma once

#include "base/MacAddress.h"
#include "payload/BatchReport.h"
#include "records/TransferProgress.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class CSqlManagement;
class DeviceLink;
class ReservedReport;
class UnitSuccessHook;

// A change of one file's status or acknowledged bytes.
struct FileChange {
    MacAddress mac;
    TransferFile file = TransferFile::Logo;
    int status = 0;
    TransferProgress progress;
};

// One submitted batch followed to its end: its rows' statuses read from the
// store on each Poll, each file's changes for live progress and events, the
// batch report written once (into the files reserved for it before the batch
// was sent), and a retry of the devices that failed. Each attempt is in the
// station's history (StationHistory) from its start and again once final. The window follows its
// last batch with one; push follows its batch with one. Main thread only.
class BatchRun {
public:
    explicit BatchRun(CSqlManagement& store) : store_(store) {}
    // An open batch is written with its statuses as they stand.
    ~BatchRun();
    BatchRun(const BatchRun&) = delete;
    BatchRun& operator=(const BatchRun&) = delete;

    // Starts following batch; an open earlier batch is written first. With
    // reserved, the report goes into those files.
    void Begin(BatchReport batch, std::shared_ptr<ReservedReport> reserved = {});
    // Told of each attempt that ends in success, once (null: none); the hook
    // must outlive the run or be unset first.
    void SetSuccessHook(const UnitSuccessHook* hook) { successHook_ = hook; }

    // Followed and its report not written yet.
    bool Open() const { return open_; }
    const BatchReport& Report() const { return batch_; }

    // Reads the store for every row; returns each file whose status or
    // acknowledged bytes changed since the last Poll. Every started file was
    // Operating first: a file already past it at the first look still
    // begins its changes there.
    std::vector<FileChange> Poll();
    bool AllFinal() const { return batch_.AllFinal(); }

    struct Tally {
        std::size_t succeeded = 0, failed = 0, inTransfer = 0;
    };
    Tally Count() const;

    // Writes the report and closes the batch; false when it could not be
    // written. path receives the JSON file's path.
    bool Write(std::string* path = nullptr);

    // The rows a retry sends again: of a batch still open, those already
    // failed; of a finished one, every device that did not succeed.
    std::vector<BatchRow> FailedRows() const;
    // Starts rows again with the same files on link and follows them as the
    // new batch (writing the open one first). With reportFolder, their
    // report's room is set aside there before anything is sent. False
    // (nothing started) when the retry was refused; the reason was shown.
    bool Retry(DeviceLink& link, const std::vector<BatchRow>& rows,
               const std::string& reportFolder = {});

private:
    // Records an attempt that became final; a success goes to the hook.
    void RecordFinal(const BatchRow& row);

    struct Seen {
        int status = -1;
        std::int64_t bytes = -1;
    };

    CSqlManagement& store_;
    BatchReport batch_;
    std::shared_ptr<ReservedReport> reserved_;
    bool open_ = false;
    std::map<std::pair<MacAddress, int>, Seen> seen_;
    std::set<std::string> recordedFinal_;    // attempts whose final state is in the history
    std::set<std::string> recordedUnderWay_; // attempts recorded once under way
    const UnitSuccessHook* successHook_ = nullptr;
};
