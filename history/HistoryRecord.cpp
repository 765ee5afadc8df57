/*
 * Helpers around HistoryRecord: making and checking record ids, the in-memory form of a history
 * search, the newest-first order, and the outcome's numeric and text forms.
 */
#include "history/HistoryRecord.h"

#include <QUuid>

#include <algorithm>
#include <cctype>

std::string NewRecordId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

bool IsRecordId(const std::string& text) {
    // Accepts 36 characters with dashes at positions 8, 13, 18 and 23 and hex digits of either
    // case elsewhere; the UUID version digit is not checked.
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

bool MatchesQuery(const HistoryRecord& record, const HistoryQuery& query) {
    if (query.mac && record.mac != *query.mac)
        return false;
    // An empty value is no filter. Otherwise it must exactly equal the LOID, one SSID or one of
    // the PPPoE user names.
    if (!query.value.empty()) {
        const std::string& v = query.value;
        const bool found = record.loid == v || record.ssid2 == v || record.ssid5 == v ||
                           std::find(record.pppoeUsers.begin(), record.pppoeUsers.end(), v) !=
                               record.pppoeUsers.end();
        if (!found)
            return false;
    }
    // Both bounds are inclusive: sinceMs 1000 accepts a record with startMs 1000.
    if (query.sinceMs && record.startMs < *query.sinceMs)
        return false;
    if (query.untilMs && record.startMs > *query.untilMs)
        return false;
    if (query.outcome && record.outcome != *query.outcome)
        return false;
    if (!query.station.empty() && record.station != query.station)
        return false;
    return true;
}

bool NewerFirst(const HistoryRecord& a, const HistoryRecord& b) {
    if (a.startMs != b.startMs)
        return a.startMs > b.startMs;
    // Equal start times fall back to the id compared as text, descending, so records with distinct
    // ids always get a definite order.
    return a.id > b.id;
}

AttemptOutcome OutcomeFromCode(std::int64_t code) {
    return code == 1   ? AttemptOutcome::Succeeded
           : code == 2 ? AttemptOutcome::Failed
                       : AttemptOutcome::Unfinished;
}

const char* OutcomeName(AttemptOutcome outcome) {
    switch (outcome) {
    case AttemptOutcome::Succeeded:
        return "succeeded";
    case AttemptOutcome::Failed:
        return "failed";
    case AttemptOutcome::Unfinished:
        break;
    }
    // Reached for Unfinished and also for any value outside the three enumerators.
    return "unfinished";
}

std::optional<AttemptOutcome> ParseOutcome(const std::string& text) {
    // Matching is exact and case-sensitive, so "Failed" gives nullopt.
    for (AttemptOutcome o :
         {AttemptOutcome::Unfinished, AttemptOutcome::Succeeded, AttemptOutcome::Failed})
        if (text == OutcomeName(o))
            return o;
    return std::nullopt;
}
