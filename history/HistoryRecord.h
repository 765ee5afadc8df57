#pragma once

#include "base/MacAddress.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One provisioning attempt of one device, as the history keeps it. A first
// try and each retry are separate records, each with its own id. The record
// is written when the attempt starts (outcome Unfinished) and again each time
// its state changes; a later state replaces the earlier one. No field holds a
// password or a key: only names and digests of what was sent.

enum class AttemptOutcome : int { Unfinished = 0, Succeeded = 1, Failed = 2 };

// One file sent to the device (configuration copy or logo). An empty name
// means the file was not part of the attempt.
struct SentFile {
    std::string name;
    std::int64_t size = 0;
    std::string sha256; // lower-case hex

    bool operator==(const SentFile&) const = default;
};

struct HistoryRecord {
    std::string id; // UUID v4 text, see NewRecordId()
    // Set by LocalHistory::Put: the store's sequence number of this state.
    // A larger version is a later state of the same record.
    std::int64_t version = 0;

    std::string station;
    std::string operatorName;
    std::string programVersion;
    std::string adapter;
    std::string batchId;
    int attempt = 1; // 1 for the first try, 2 for the first retry, ...
    MacAddress mac;
    std::string ssid2; // as the device reported them at discovery
    std::string ssid5;

    std::string templateName;
    std::string templateSha256;
    std::string sheetName; // parameter sheet or account pool
    std::string sheetSha256;
    int sheetRow = 0; // 0: no row

    SentFile configFile;
    SentFile logoFile;

    // The subscriber's identifying values.
    std::vector<std::string> wanNames;
    std::vector<std::string> vlanIds;
    std::vector<std::string> pppoeUsers;
    std::string loid;

    std::int64_t startMs = 0; // UTC, milliseconds since the epoch
    std::int64_t endMs = 0;   // 0 while unfinished
    int configStatus = 0;     // ap_status codes of records/TransferStatus.h
    int logoStatus = 0;
    AttemptOutcome outcome = AttemptOutcome::Unfinished;
    std::string configVerdict; // the device's verdict texts
    std::string logoVerdict;
    int transmissions = 0;
    int retransmissions = 0;

    bool operator==(const HistoryRecord&) const = default;
};

// A search of the history. Unset filters match everything; the results are
// newest first (by start time, then id), at most limit of them.
struct HistoryQuery {
    std::optional<MacAddress> mac;
    // Matches a record whose PPPoE user name, LOID or either SSID equals it.
    std::string value;
    std::optional<std::int64_t> sinceMs; // startMs >= sinceMs
    std::optional<std::int64_t> untilMs; // startMs <= untilMs
    std::optional<AttemptOutcome> outcome;
    std::string station; // exact station name
    int limit = 100;
};

// A new random record id: UUID version 4, lower-case "8-4-4-4-12" hex text.
std::string NewRecordId();
// True for the text form NewRecordId() produces (any UUID, either case).
bool IsRecordId(const std::string& text);

// True when record passes every filter of query (the limit aside). The
// stores' SQL applies the same rules.
bool MatchesQuery(const HistoryRecord& record, const HistoryQuery& query);

// Newest first: later start time, then larger id.
bool NewerFirst(const HistoryRecord& a, const HistoryRecord& b);

// The text form of an outcome ("unfinished", "succeeded", "failed") and back.
const char* OutcomeName(AttemptOutcome outcome);
// The outcome of its stored number; Unfinished for any unknown one.
AttemptOutcome OutcomeFromCode(std::int64_t code);
std::optional<AttemptOutcome> ParseOutcome(const std::string& text);
