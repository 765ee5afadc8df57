/*
 * Shared fixtures for the history store tests. They provide builders for MAC addresses and
 * records, a fixed four-record data set with filter queries and their expected results, and
 * helpers that turn records and index lists into id lists so results can be compared with
 * EXPECT_EQ. FilterCases is written against FilterRecords: each expected list holds indexes into
 * that vector, ordered from newest start time first, so the two must change together. Each builder
 * call draws new ids from NewRecordId, so expected ids must be taken from the returned records and
 * not rebuilt.
 */
#pragma once

#include "history/HistoryRecord.h"

#include <string>
#include <vector>

namespace historytest {

// "02:00:00:00:00:NN".
inline MacAddress Mac(int n) {
    // Only the last byte varies, and the cast to std::uint8_t wraps n, so Mac(257) is the same
    // address as Mac(1).
    return MacAddress(MacAddress::Bytes{0x02, 0, 0, 0, 0, static_cast<std::uint8_t>(n)});
}

// A record with every field set to a value of its own, derived from n.
inline HistoryRecord FullRecord(int n, const std::string& station = "bench-1") {
    const std::string k = std::to_string(n);
    HistoryRecord r;
    r.id = NewRecordId();
    r.station = station;
    r.operatorName = "op" + k;
    r.programVersion = "V0.20.6.69";
    r.adapter = "eth" + k;
    r.batchId = "batch-" + k;
    r.attempt = 2;
    r.mac = Mac(n);
    r.ssid2 = "ssid2-" + k;
    // The escaped bytes outside ASCII make the round trip check that text is kept byte for byte.
    r.ssid5 = "ssid5-\xE5\x9B\xBE" + k;
    r.templateName = "Template" + k + ".xls";
    // Fixed-length fillers use a different letter per field, so a store that swapped two of these
    // columns would fail the whole-record comparison.
    r.templateSha256 = std::string(64, 'a');
    r.sheetName = "pool" + k + ".xlsx";
    r.sheetSha256 = std::string(64, 'b');
    r.sheetRow = 7 + n;
    r.configFile = {"cfg" + k + ".xml", 1234 + n, std::string(64, 'c')};
    r.logoFile = {"logo" + k + ".jpg", 5678 + n, std::string(64, 'd')};
    r.wanNames = {"INTERNET_R_VID_" + k, "TR069"};
    r.vlanIds = {"41", "46"};
    // The second user holds a double quote and a backslash, so any escaping a store applies to
    // this list must undo itself exactly.
    r.pppoeUsers = {"user" + k + "@isp", "second\"quoted\\"};
    r.loid = "LOID" + k;
    // The end is always 9000 ms after the start, and both shift with n, so records built from
    // different n differ here too.
    r.startMs = 1760000000000 + n;
    r.endMs = 1760000009000 + n;
    r.configStatus = 2;
    r.logoStatus = 3;
    r.outcome = AttemptOutcome::Failed;
    r.configVerdict = "accepted";
    r.logoVerdict = "image too large";
    r.transmissions = 40 + n;
    r.retransmissions = 3;
    return r;
}

// Four records and searches over them with the expected answers (indexes
// into Records(), newest first), for both stores.
inline std::vector<HistoryRecord> FilterRecords(const std::string& stationA = "A",
                                                const std::string& stationB = "B") {
    std::vector<HistoryRecord> rs(4);
    const MacAddress macs[] = {Mac(1), Mac(1), Mac(2), Mac(3)};
    const AttemptOutcome outcomes[] = {AttemptOutcome::Succeeded, AttemptOutcome::Failed,
                                       AttemptOutcome::Unfinished, AttemptOutcome::Succeeded};
    // Start times are 1000, 2000, 3000 and 4000 ms, so newest first means descending index.
    // Stations alternate A, B, A, B, and records 0 and 1 share Mac(1).
    for (int i = 0; i < 4; ++i) {
        rs[i].id = NewRecordId();
        rs[i].mac = macs[i];
        rs[i].station = i == 0 || i == 2 ? stationA : stationB;
        rs[i].startMs = 1000 * (i + 1);
        rs[i].outcome = outcomes[i];
    }
    rs[0].pppoeUsers = {"alice", "bob"};
    rs[0].loid = "L1";
    rs[0].ssid2 = "net-a";
    rs[0].ssid5 = "net-a5";
    rs[1].pppoeUsers = {"carol"};
    rs[1].loid = "L2";
    rs[2].ssid2 = "carol";
    // Record 3's LOID equals record 0's PPPoE user name, so a value search has to look in both
    // fields.
    rs[3].loid = "alice";
    return rs;
}

struct FilterCase {
    const char* name;
    HistoryQuery query;
    std::vector<int> expected;
};

inline std::vector<FilterCase> FilterCases(const std::string& stationA = "A",
                                           const std::string& stationB = "B") {
    // Builds a default HistoryQuery and lets the case's lambda set only the fields it tests,
    // leaving the rest at their defaults.
    auto q = [](auto&& set) {
        HistoryQuery query;
        set(query);
        return query;
    };
    // The expected lists fix the filter rules. "ali" matches nothing, so value matches are whole
    // values. since 2000 and until 2000 both include record 1, so both bounds are inclusive. The
    // limit case keeps only the newer of the two Mac(1) records.
    return {
        {"station A", q([&](HistoryQuery& x) { x.station = stationA; }), {2, 0}},
        {"station B", q([&](HistoryQuery& x) { x.station = stationB; }), {3, 1}},
        {"mac", q([&](HistoryQuery& x) { x.mac = Mac(1); }), {1, 0}},
        {"pppoe user", q([&](HistoryQuery& x) { x.value = "bob"; }), {0}},
        {"loid or pppoe user", q([&](HistoryQuery& x) { x.value = "alice"; }), {3, 0}},
        {"ssid or pppoe user", q([&](HistoryQuery& x) { x.value = "carol"; }), {2, 1}},
        {"5 GHz ssid", q([&](HistoryQuery& x) { x.value = "net-a5"; }), {0}},
        {"part of a value", q([&](HistoryQuery& x) { x.value = "ali"; }), {}},
        {"since", q([&](HistoryQuery& x) { x.sinceMs = 2000; }), {3, 2, 1}},
        {"until", q([&](HistoryQuery& x) { x.untilMs = 2000; }), {1, 0}},
        {"since and until",
         q([&](HistoryQuery& x) { x.sinceMs = 2000, x.untilMs = 3000; }),
         {2, 1}},
        {"outcome", q([&](HistoryQuery& x) { x.outcome = AttemptOutcome::Succeeded; }), {3, 0}},
        {"station and outcome",
         q([&](HistoryQuery& x) {
             x.station = stationA;
             x.outcome = AttemptOutcome::Unfinished;
         }),
         {2}},
        {"mac and value", q([&](HistoryQuery& x) { x.mac = Mac(1), x.value = "alice"; }), {0}},
        {"limit", q([&](HistoryQuery& x) { x.mac = Mac(1), x.limit = 1; }), {1}},
    };
}

// Keeps the input order, so a comparison also checks the newest-first ordering.
inline std::vector<std::string> Ids(const std::vector<HistoryRecord>& records) {
    std::vector<std::string> ids;
    for (const HistoryRecord& r : records)
        ids.push_back(r.id);
    return ids;
}

// Each index is used without a range check, so it must lie within records.
inline std::vector<std::string> ExpectedIds(const std::vector<HistoryRecord>& records,
                                            const std::vector<int>& indexes) {
    std::vector<std::string> ids;
    for (int i : indexes)
        ids.push_back(records[static_cast<std::size_t>(i)].id);
    return ids;
}

} // namespace historytest
