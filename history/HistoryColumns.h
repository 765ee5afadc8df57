#pragma once

#include "history/HistoryRecord.h"

#include <string>
#include <vector>

// The columns a history record is stored in, shared by the local and the
// shared store so both keep the same fields under the same names. Lists are
// kept as JSON arrays of strings.
namespace historycolumns {

// Calls f(columnName, field) for every field of the record, in column order;
// Record is HistoryRecord or const HistoryRecord.
template <class Record, class F> void Visit(Record& r, F&& f) {
    f("id", r.id);
    f("version", r.version);
    f("station", r.station);
    f("operator_name", r.operatorName);
    f("program_version", r.programVersion);
    f("adapter", r.adapter);
    f("batch_id", r.batchId);
    f("attempt", r.attempt);
    f("mac", r.mac);
    f("ssid2", r.ssid2);
    f("ssid5", r.ssid5);
    f("template_name", r.templateName);
    f("template_sha256", r.templateSha256);
    f("sheet_name", r.sheetName);
    f("sheet_sha256", r.sheetSha256);
    f("sheet_row", r.sheetRow);
    f("config_name", r.configFile.name);
    f("config_size", r.configFile.size);
    f("config_sha256", r.configFile.sha256);
    f("logo_name", r.logoFile.name);
    f("logo_size", r.logoFile.size);
    f("logo_sha256", r.logoFile.sha256);
    f("wan_names", r.wanNames);
    f("vlan_ids", r.vlanIds);
    f("pppoe_users", r.pppoeUsers);
    f("loid", r.loid);
    f("start_ms", r.startMs);
    f("end_ms", r.endMs);
    f("config_status", r.configStatus);
    f("logo_status", r.logoStatus);
    f("outcome", r.outcome);
    f("config_verdict", r.configVerdict);
    f("logo_verdict", r.logoVerdict);
    f("transmissions", r.transmissions);
    f("retransmissions", r.retransmissions);
}

// The column names in order.
const std::vector<const char*>& Names();
// The column names in order, joined with prefix before each and separator
// between them ("a,b,c", "excluded.a,...").
std::string JoinNames(const std::string& prefix = {}, const std::string& separator = ",");
int Count();

std::string ListToJson(const std::vector<std::string>& list);
// Reads what ListToJson wrote; anything else gives an empty list.
std::vector<std::string> ListFromJson(const std::string& json);

// The MAC column's text; parsing it back gives the zero MAC for bad text.
std::string MacToText(const MacAddress& mac);
MacAddress MacFromText(const std::string& text);

} // namespace historycolumns
