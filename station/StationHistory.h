#pragma once

#include "history/HistoryRecord.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class AccountPools;
class BatchReport;
class CSqlManagement;
class SharedHistory;
class HistoryForwarder;
class LocalHistory;
struct BatchRow;

// Where the history's shared database is: the --history-url value, else
// QUORVANTIX_HISTORY_URL, else [History] Url= of the program folder's
// Setting.ini; empty when none is set.
std::string SharedHistoryUrl(const std::string& urlOption, const std::string& programDirectory);

// The provisioning history of this process's station: each attempt's record
// goes into history.db in the program folder when its job starts (outcome
// unfinished) and again when every file of it is final; with a shared
// database a forwarder sends the records there in the background. The
// programs install one at start (SetStationHistory); without one the station
// records nothing. Main thread only; the writes themselves never wait for
// the disk or the server.
class StationHistory {
public:
    struct Identity {
        std::string station;
        std::string operatorName;
        std::string programVersion;
    };

    // Opens folder/history.db; with sharedUrl, starts the forwarder.
    StationHistory(const std::string& folder, Identity identity, const std::string& sharedUrl = {});
    ~StationHistory();
    StationHistory(const StationHistory&) = delete;
    StationHistory& operator=(const StationHistory&) = delete;

    bool IsOpen() const;
    const std::string& OpenError() const;
    LocalHistory& Local() { return *local_; }
    // Null without a shared database.
    HistoryForwarder* Forwarder() { return forwarder_.get(); }
    const std::string& SharedUrl() const { return sharedUrl_; }

    // The record of the attempt row of batch, as the row stands now: the
    // device's SSIDs from store, the adapter the link uses.
    void Record(const BatchRow& row, const BatchReport& batch, CSqlManagement& store,
                const std::string& adapter);

    // "already provisioned (DATE, STATION)" when the device's last recorded
    // attempt succeeded; nullopt otherwise.
    std::optional<std::string> AlreadyProvisioned(const MacAddress& mac) const;

    const std::string& StationName() const { return identity_.station; }

    // The account pools beside the history: on the shared database when one
    // is set, else in history.db. Opened at the first call (and again once
    // the store cannot be used, its connection lost); null with error set
    // when they cannot be reached.
    AccountPools* Pools(std::string& error);
    // The succeeded attempts that gave one of these PPPoE user names or
    // LOIDs: this station's, and with a shared database every station's.
    // nullopt with error set when the shared database cannot be asked.
    std::optional<std::vector<HistoryRecord>> FindGiven(const std::vector<std::string>& pppoeUsers,
                                                        const std::vector<std::string>& loids,
                                                        std::string& error);

private:
    Identity identity_;
    std::string folder_;
    std::string sharedUrl_;
    std::unique_ptr<AccountPools> pools_;
    std::unique_ptr<SharedHistory> sharedReader_;
    // The SSIDs each attempt's device reported at discovery, read from the
    // store once per attempt (its later records reuse them); an attempt's
    // entry goes once its final state is recorded.
    std::unordered_map<std::string, std::pair<std::string, std::string>> ssids_;
    std::unique_ptr<LocalHistory> local_;
    std::unique_ptr<HistoryForwarder> forwarder_;
};

// The station history in use, or null. Returns the previous one.
StationHistory* SetStationHistory(StationHistory* history);
StationHistory* CurrentStationHistory();

// Records every row of batch in the current history (when there is one).
void RecordAttempts(const BatchReport& batch, CSqlManagement& store);
// Records one row of batch in the current history (when there is one).
void RecordAttempt(const BatchRow& row, const BatchReport& batch, CSqlManagement& store);
// True for a row in transfer that has what its record at the start lacked:
// the start time of its transfer and the description of its configuration
// copy. Recorded once more then, an attempt cut off by a kill keeps them.
bool AttemptUnderWay(const BatchRow& row);
