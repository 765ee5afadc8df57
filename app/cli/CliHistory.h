#pragma once

#include <memory>
#include <string>

class StationHistory;

// The options before the command that say who and where the station is and
// where its shared history lives (--station, --operator, --history-url).
struct StationOptions {
    std::string station;
    std::string operatorName;
    std::string historyUrl;
};
StationOptions& CliStationOptions();

// The station history of a command, installed for the station's classes
// while it lives (see StationHistory): history.db in the program folder,
// forwarded to the shared database when one is set. When history.db cannot
// be opened it says so on stderr ("<command>: the history PATH cannot be
// opened: WHY") and Get() is null.
class CliHistory {
public:
    explicit CliHistory(const char* command);
    // Commits what is queued and closes; records not yet forwarded wait for
    // the next run or `history sync`.
    ~CliHistory();
    CliHistory(const CliHistory&) = delete;
    CliHistory& operator=(const CliHistory&) = delete;

    StationHistory* Get() const { return history_.get(); }

private:
    std::unique_ptr<StationHistory> history_;
    StationHistory* previous_ = nullptr;
};
