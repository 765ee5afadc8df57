#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

struct FileChange;
class BatchRun;
class ReservedReport;
class CliProgress;

// How push follows a started batch.
struct FollowOptions {
    int waitSeconds = 60;
    bool events = false; // one JSON line per status or progress change on stdout
    // Shows "D done, F failed, T in transfer" while it follows (on a terminal).
    CliProgress* progress = nullptr;
};

// The event lines of --events: one JSON line on stdout
// {"device","file","status","bytes","total","time"} per change.
void PrintFileChanges(const std::vector<FileChange>& changes);

// Polls the run every 100 ms until every row is final, the wait ends or a
// stop signal arrived. True when stopped by a signal (CatchStopSignals).
bool FollowBatch(BatchRun& run, const FollowOptions& options);

// After a report was written (or not): "<command>: report PATH (and .csv)"
// on stderr with announce, or "<command>: the batch report could not be
// written" when it was not. Gives written.
bool AnnounceReport(bool written, const std::string& path, bool announce, const char* command);

// Makes the report's files with room for rows rows before anything is sent;
// null (after "<command>: the batch report could not be reserved in
// <folder>; nothing was sent") when that fails.
std::shared_ptr<ReservedReport> ReserveBatchReport(std::size_t rows, const char* command);
