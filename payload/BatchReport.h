#pragma once

#include "base/MacAddress.h"
#include "base/PayloadKind.h"
#include "payload/DeviceParams.h"
#include "records/TransferProgress.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CSqlManagement;
class ReservedReport;

// One file a batch sends to a device, as it was when the batch started.
struct BatchFile {
    std::string path;       // empty: the device's job does not send this file
    std::int64_t bytes = 0; // -1 when the file could not be read
    std::string sha256;     // lower-case hex; empty when it could not be read
};

// A configuration copy that its job writes on its transfer thread right
// before sending it: the copy's description, once written. Any thread.
struct PendingCopy {
    std::mutex lock;
    bool done = false;
    BatchFile file;
};

// One device of a batch. Only identifying values of the subscriber are kept:
// never a password or key.
struct BatchRow {
    // The attempt's own id (a UUID, given when the row joins a batch) and its
    // number: 1 the first attempt of the device, 2.. its retries.
    std::string attemptId;
    int attempt = 1;
    MacAddress mac;
    PayloadKind kind = PayloadKind::Both;
    BatchFile logo;
    BatchFile config;                                       // the device's own configuration copy
    std::vector<std::string> wanNames, vlanIds, pppoeUsers; // WAN 1.. in order
    std::string loid;
    // The account pool whose row the copy carries (empty: none), and the
    // row of the pool or parameter sheet it came from (0: none or unknown).
    std::string pool;
    int sheetRow = 0;
    std::int64_t startMs = 0, endMs = 0; // ms since the epoch; 0 not known yet
    std::uint64_t transmissions = 0, retransmissions = 0;
    int logoStatus = 0, configStatus = 0; // ap_status codes
    // Set while the job has still to write config.path: config is then
    // described as unread (bytes -1) until TakePendingCopy finds it written.
    std::shared_ptr<PendingCopy> pendingConfig;

    // Takes the description of the copy its job wrote into config; true when
    // nothing is pending any more.
    bool TakePendingCopy();

    bool SendsLogo() const { return ::SendsLogo(kind); }
    bool SendsConfig() const { return ::SendsConfig(kind); }
    // Every file of the job has its final status.
    bool Final() const;
    // Every file of the job ended in OperateSuccess.
    bool Succeeded() const;
    // A file of the job ended in TransmitFail or OperateFail.
    bool Failed() const;
};

// The record of one submitted batch: which files went to which device, when,
// with what counts and outcome. Written as Log/<date>/batch-<HHMMSS>.csv and
// .json (the same rows) once, when every job is final or the program ends.
// Not thread-safe; the owner calls it from one thread.
// The folder of a batch started at `started` (<program folder>Log/<date>/,
// made when missing) and the stem of its files' names ("batch-HHMMSS");
// false when the folder cannot be made.
bool BatchReportPlace(const std::string& programDirectory,
                      std::chrono::system_clock::time_point started, std::string& folder,
                      std::string& stem);

class BatchReport {
public:
    BatchReport();
    explicit BatchReport(std::chrono::system_clock::time_point started);

    // Size and SHA-256 of the file as it is now (read within a bound).
    static BatchFile DescribeFile(const std::string& path);
    // The subscriber's identifying values of a sheet row (WAN names, VLAN
    // ids, PPPoE users, LOID) and its row number into row.
    static void TakeIdentifyingValues(const DeviceParams& params, BatchRow& row);

    // A row without an attempt id gets a new one.
    void AddRow(BatchRow row);
    // A report of the same batch (start, id, sources) without its rows.
    BatchReport EmptyCopy() const;
    const std::vector<BatchRow>& Rows() const { return rows_; }
    bool Empty() const { return rows_.empty(); }
    std::chrono::system_clock::time_point Started() const { return started_; }
    // The batch's own id (a UUID).
    const std::string& Id() const { return id_; }
    // The template and the sheet the batch was made from (path empty when none).
    void SetSources(BatchFile templateFile, BatchFile sheetFile);
    const BatchFile& TemplateFile() const { return templateFile_; }
    const BatchFile& SheetFile() const { return sheetFile_; }

    // Reads statuses, times and counters of every row from the store, and the
    // descriptions of copies their jobs have written since (TakePendingCopies).
    void Update(CSqlManagement& store);
    void TakePendingCopies();
    bool AllFinal() const;
    int SucceededCount() const;
    int FailedCount() const; // every device that did not succeed
    // The rows a retry of a batch that is over sends again (a report read
    // back): each device's last row (a watch run writes one row per attempt,
    // in the order they ended) when that attempt did not end OperateSuccess
    // for every file it carried, whether a file failed, waited for its
    // verdict or was cut off by a stop. In the order of those last rows.
    std::vector<BatchRow> FailedRows() const;
    // The same for a batch still being followed: a device whose last row is
    // still in transfer is left out unless one of its files already failed
    // (Failed()).
    std::vector<BatchRow> FailedRowsSoFar() const;

    // The two texts: CSV in UTF-8 with a byte-order mark, every field quoted;
    // JSON with the same rows (lists as arrays).
    std::string CsvText() const;
    std::string JsonText() const;

    // Writes both files under <programDirectory>Log/<start date>/, 0600, as
    // whole new files; a name already taken gets "-2", "-3", ... True when
    // both were written; jsonPath then holds the JSON file's path.
    bool Write(const std::string& programDirectory, std::string* jsonPath = nullptr);
    // Writes both texts into the files reserved for this batch instead (see
    // ReservedReport); the same as Write when none was reserved.
    bool Write(const std::string& programDirectory, std::string* jsonPath,
               ReservedReport* reserved);
    bool Written() const { return written_; }

    // Reads a report's JSON file (bounded, regular files only). False with a
    // reason in error when it is not a report this program wrote.
    static bool ReadJson(const std::string& path, BatchReport& report, std::string& error);

private:
    std::vector<BatchRow> LastRowsWhere(bool (*retry)(const BatchRow&)) const;

    std::chrono::system_clock::time_point started_;
    std::string id_;
    BatchFile templateFile_, sheetFile_;
    std::vector<BatchRow> rows_;
    bool written_ = false;
};
