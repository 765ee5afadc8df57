/*
 * Stores provisioning attempt records in a shared PostgreSQL table through the PgConnection held
 * in Impl. Connect must succeed first: it opens the link and, in one transaction, creates the
 * schema table, the history table and its indexes when they are missing. Field order comes from
 * historycolumns. ParamWriter turns each field of a record into one text parameter in that order,
 * and RowReader reads the selected columns back in the same order, so the SQL column list, the
 * placeholder numbers and the visiting order must stay aligned. Query values travel as numbered
 * parameters.
 */
#include "history/SharedHistory.h"

#include "history/HistoryColumns.h"
#include "history/PgConnection.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <optional>

// SharedHistory.h repeats the default without including PgConnection.h; this assertion fails the
// build if the two values drift apart.
static_assert(SharedHistory::kDefaultConnectTimeout == PgConnection::kDefaultConnectTimeout);

namespace {

// The string is sent through the simple protocol as several statements, so creation is one
// transaction and the advisory lock is released at its COMMIT. The version row is inserted only
// while the schema table is empty, so a later Connect keeps the version already stored.
std::string CreateStatements() {
    // One creator at a time: two stations starting together must not race
    // on CREATE TABLE IF NOT EXISTS.
    return "BEGIN;"
           "SELECT pg_advisory_xact_lock(7216093301);"
           "CREATE TABLE IF NOT EXISTS quorvantix_history_schema(version integer NOT NULL);"
           "CREATE TABLE IF NOT EXISTS provisioning_history("
           "id text PRIMARY KEY,version bigint NOT NULL,station text,operator_name text,"
           "program_version text,adapter text,batch_id text,attempt integer,mac text,ssid2 text,"
           "ssid5 text,template_name text,template_sha256 text,sheet_name text,"
           "sheet_sha256 text,sheet_row integer,config_name text,config_size bigint,"
           "config_sha256 text,logo_name text,logo_size bigint,logo_sha256 text,"
           "wan_names jsonb,vlan_ids jsonb,pppoe_users jsonb,loid text,start_ms bigint,"
           "end_ms bigint,config_status integer,logo_status integer,outcome integer,"
           "config_verdict text,logo_verdict text,transmissions integer,"
           "retransmissions integer);"
           "CREATE INDEX IF NOT EXISTS provisioning_history_mac "
           "ON provisioning_history(mac,start_ms);"
           "CREATE INDEX IF NOT EXISTS provisioning_history_start "
           "ON provisioning_history(start_ms);"
           "INSERT INTO quorvantix_history_schema(version) SELECT " +
           std::to_string(SharedHistory::kSchemaVersion) +
           " WHERE NOT EXISTS(SELECT 1 FROM quorvantix_history_schema);"
           "COMMIT;";
}

// With columns id,version,mac this gives VALUES($1,$2,$3) and SET
// version=EXCLUDED.version,mac=EXCLUDED.mac. id is left out of SET because it is the conflict key.
// The WHERE makes a replay with an equal or smaller version change nothing, so a duplicate is
// stored once and an older state never replaces a newer one.
std::string UpsertStatement() {
    std::string values, sets;
    int n = 0;
    for (const std::string name : historycolumns::Names()) {
        ++n;
        // n counts id too, so there is one placeholder per parameter that ParamWriter pushes.
        values += (n > 1 ? ",$" : "$") + std::to_string(n);
        if (name == "id")
            continue;
        sets += (sets.empty() ? "" : ",") + name + "=EXCLUDED." + name;
    }
    // The column list from JoinNames must follow the order of Names(), or parameter $k lands in
    // the wrong column.
    return "INSERT INTO provisioning_history(" + historycolumns::JoinNames() + ") VALUES(" +
           values + ") ON CONFLICT (id) DO UPDATE SET " + sets +
           " WHERE EXCLUDED.version>provisioning_history.version";
}

// Visit calls one overload per field, and each overload appends exactly one parameter. Text goes
// through PgCleanText so the server accepts it, a list becomes a JSON array of cleaned items, and
// an outcome is sent as its integer code.
struct ParamWriter {
    std::vector<std::string>& values;
    void operator()(const char*, const std::string& v) { values.push_back(PgCleanText(v)); }
    void operator()(const char*, std::int64_t v) { values.push_back(std::to_string(v)); }
    void operator()(const char*, int v) { values.push_back(std::to_string(v)); }
    void operator()(const char*, const MacAddress& v) {
        values.push_back(historycolumns::MacToText(v));
    }
    void operator()(const char*, AttemptOutcome v) {
        values.push_back(std::to_string(static_cast<int>(v)));
    }
    void operator()(const char*, const std::vector<std::string>& v) {
        std::vector<std::string> clean;
        for (const std::string& item : v)
            clean.push_back(PgCleanText(item));
        values.push_back(historycolumns::ListToJson(clean));
    }
};

// column advances on every read, so fields must be visited in the order of the SELECT list. For a
// NULL, libpq gives an empty string, so text fields become empty and numbers read as 0.
struct RowReader {
    const PGresult* result;
    int row;
    int column = 0;
    std::string Text() {
        const char* value = PQgetvalue(result, row, column);
        const int size = PQgetlength(result, row, column);
        ++column;
        return value ? std::string(value, static_cast<std::size_t>(size)) : std::string();
    }
    std::int64_t Number() { return std::strtoll(Text().c_str(), nullptr, 10); }
    void operator()(const char*, std::string& v) { v = Text(); }
    void operator()(const char*, std::int64_t& v) { v = Number(); }
    // The 64-bit value is narrowed to int.
    void operator()(const char*, int& v) { v = static_cast<int>(Number()); }
    void operator()(const char*, MacAddress& v) { v = historycolumns::MacFromText(Text()); }
    void operator()(const char*, AttemptOutcome& v) { v = OutcomeFromCode(Number()); }
    void operator()(const char*, std::vector<std::string>& v) {
        v = historycolumns::ListFromJson(Text());
    }
};

} // namespace

struct SharedHistory::Impl {
    PgConnection db;
};

SharedHistory::SharedHistory() : impl_(new Impl) {}

SharedHistory::~SharedHistory() {
    Disconnect();
}

std::string SharedHistory::RedactedConnInfo(const std::string& conninfo) {
    return PgConnection::RedactedConnInfo(conninfo);
}

// When creating the tables fails, the connection is dropped so IsConnected reports false;
// ClearError then makes a success leave no earlier message behind.
bool SharedHistory::Connect(const std::string& conninfo, const std::atomic<bool>* abort) {
    if (!impl_->db.Connect(conninfo, abort))
        return false;
    if (!impl_->db.RunOk(CreateStatements(), nullptr)) {
        impl_->db.Disconnect();
        return false;
    }
    impl_->db.ClearError();
    return true;
}

bool SharedHistory::IsConnected() const {
    return impl_->db.IsConnected();
}

void SharedHistory::Disconnect() {
    impl_->db.Disconnect();
}

const std::string& SharedHistory::Error() const {
    return impl_->db.Error();
}

bool SharedHistory::Upsert(const std::vector<HistoryRecord>& records) {
    // An empty list needs no transaction; the result only reports whether the connection is up.
    if (records.empty())
        return IsConnected();
    PgConnection& db = impl_->db;
    if (!db.RunOk("BEGIN", nullptr))
        return false;
    // Built once and reused for every record of the batch.
    const std::string sql = UpsertStatement();
    for (const HistoryRecord& record : records) {
        std::vector<std::string> params;
        historycolumns::Visit(record, ParamWriter{params});
        // RollBack keeps this statement's error and returns false, so none of the batch is stored.
        if (!db.RunOk(sql, &params))
            return db.RollBack();
    }
    return db.RunOk("COMMIT", nullptr);
}

std::vector<HistoryRecord> SharedHistory::Find(const HistoryQuery& query) {
    std::vector<HistoryRecord> records;
    // A non-positive limit returns nothing without asking the server.
    if (query.limit <= 0)
        return records;
    std::vector<std::string> params;
    // Appends a value and returns its placeholder, so numbers follow the order of the filters:
    // with mac and station set, mac is $1, station is $2 and the limit is $3.
    auto param = [&](const std::string& value) {
        params.push_back(value);
        return "$" + std::to_string(params.size());
    };
    std::string sql =
        "SELECT " + historycolumns::JoinNames() + " FROM provisioning_history WHERE true";
    if (query.mac)
        sql += " AND mac=" + param(historycolumns::MacToText(*query.mac));
    if (!query.value.empty()) {
        const std::string p = param(PgCleanText(query.value));
        // One parameter is used four times; the jsonb operator ? matches when pppoe_users holds it
        // as a string element.
        sql += " AND (loid=" + p + " OR ssid2=" + p + " OR ssid5=" + p + " OR pppoe_users ? " + p +
               ")";
    }
    if (query.sinceMs)
        sql += " AND start_ms>=" + param(std::to_string(*query.sinceMs));
    if (query.untilMs)
        sql += " AND start_ms<=" + param(std::to_string(*query.untilMs));
    if (query.outcome)
        sql += " AND outcome=" + param(std::to_string(static_cast<int>(*query.outcome)));
    if (!query.station.empty())
        sql += " AND station=" + param(PgCleanText(query.station));
    sql +=
        " ORDER BY start_ms DESC,id COLLATE \"C\" DESC LIMIT " + param(std::to_string(query.limit));
    // On failure Run gives nullptr; Rows() is then 0, so the list comes back empty with Error()
    // set.
    PgResult result(impl_->db.Run(sql, &params));
    for (int row = 0; row < result.Rows(); ++row) {
        HistoryRecord record;
        historycolumns::Visit(record, RowReader{result.get(), row});
        records.push_back(std::move(record));
    }
    return records;
}

std::optional<std::vector<HistoryRecord>>
SharedHistory::FindGiven(const std::vector<std::string>& pppoeUsers,
                         const std::vector<std::string>& loids, int limit) {
    std::vector<HistoryRecord> records;
    // No names and no LOIDs, or no room, gives an empty list without a query, which is distinct
    // from the nullopt of a failure.
    if (limit <= 0 || (pppoeUsers.empty() && loids.empty()))
        return records;
    const auto clean = [](const std::vector<std::string>& texts) {
        std::vector<std::string> out;
        for (const std::string& text : texts)
            out.push_back(PgCleanText(text));
        return historycolumns::ListToJson(out);
    };
    // Each list is sent as one JSON array and expanded on the server, so any number of values
    // takes only three parameters.
    std::vector<std::string> params{clean(loids), clean(pppoeUsers), std::to_string(limit)};
    PgResult result(impl_->db.Run(
        "SELECT " + historycolumns::JoinNames() +
            " FROM provisioning_history WHERE outcome=1 AND (loid IN (SELECT "
            "jsonb_array_elements_text($1::jsonb)) OR pppoe_users ?| ARRAY(SELECT "
            "jsonb_array_elements_text($2::jsonb))) ORDER BY start_ms DESC,id COLLATE \"C\" DESC "
            "LIMIT $3",
        &params));
    if (!result)
        return std::nullopt;
    for (int row = 0; row < result.Rows(); ++row) {
        HistoryRecord record;
        historycolumns::Visit(record, RowReader{result.get(), row});
        records.push_back(std::move(record));
    }
    return records;
}
