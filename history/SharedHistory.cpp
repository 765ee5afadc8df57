#include "history/SharedHistory.h"

#include "history/HistoryColumns.h"

#include <libpq-fe.h>

#include <QString>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <poll.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kQueryTimeout = std::chrono::seconds(30);
constexpr auto kPollSlice = std::chrono::milliseconds(100);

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

std::string UpsertStatement() {
    std::string values, sets;
    int n = 0;
    for (const std::string name : historycolumns::Names()) {
        ++n;
        values += (n > 1 ? ",$" : "$") + std::to_string(n);
        if (name == "id")
            continue;
        sets += (sets.empty() ? "" : ",") + name + "=EXCLUDED." + name;
    }
    return "INSERT INTO provisioning_history(" + historycolumns::JoinNames() + ") VALUES(" +
           values + ") ON CONFLICT (id) DO UPDATE SET " + sets +
           " WHERE EXCLUDED.version>provisioning_history.version";
}

// Text the server accepts: valid UTF-8 without NUL characters.
std::string CleanText(const std::string& text) {
    std::string clean =
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUtf8().toStdString();
    std::erase(clean, '\0');
    return clean;
}

struct ParamWriter {
    std::vector<std::string>& values;
    void operator()(const char*, const std::string& v) { values.push_back(CleanText(v)); }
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
            clean.push_back(CleanText(item));
        values.push_back(historycolumns::ListToJson(clean));
    }
};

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
    void operator()(const char*, int& v) { v = static_cast<int>(Number()); }
    void operator()(const char*, MacAddress& v) { v = historycolumns::MacFromText(Text()); }
    void operator()(const char*, AttemptOutcome& v) {
        const std::int64_t code = Number();
        v = code == 1   ? AttemptOutcome::Succeeded
            : code == 2 ? AttemptOutcome::Failed
                        : AttemptOutcome::Unfinished;
    }
    void operator()(const char*, std::vector<std::string>& v) {
        v = historycolumns::ListFromJson(Text());
    }
};

// Server notices ("already exists, skipping") are not the operator's concern.
void IgnoreNotice(void*, const char*) {}

struct ResultHolder {
    PGresult* result = nullptr;
    ~ResultHolder() { PQclear(result); }
};

} // namespace

struct SharedHistory::Impl {
    PGconn* conn = nullptr;
    std::string error;
    std::string shownName;
    std::chrono::seconds connectTimeout{kDefaultConnectTimeout};
    const std::atomic<bool>* abort = nullptr;

    bool Aborted() const { return abort && abort->load(); }
    void Fail(const std::string& what);
    // Waits until the socket is ready (reading or writing) or the deadline
    // passes or the abort flag is set.
    bool WaitSocket(bool forWrite, Clock::time_point deadline);
    // Sends one statement (params: nullptr for the simple protocol with
    // several statements) and collects its results; the last one, or
    // nullptr on failure with error set.
    PGresult* Run(const std::string& sql, const std::vector<std::string>* params);
    bool RunOk(const std::string& sql, const std::vector<std::string>* params);
};

void SharedHistory::Impl::Fail(const std::string& what) {
    error = shownName + ": " + what;
    while (!error.empty() && (error.back() == '\n' || error.back() == ' '))
        error.pop_back();
}

bool SharedHistory::Impl::WaitSocket(bool forWrite, Clock::time_point deadline) {
    const int fd = PQsocket(conn);
    if (fd < 0)
        return false;
    while (!Aborted()) {
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        pollfd p{fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::min(left, kPollSlice).count()));
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
    return false;
}

PGresult* SharedHistory::Impl::Run(const std::string& sql, const std::vector<std::string>* params) {
    if (!conn) {
        Fail("not connected");
        return nullptr;
    }
    const auto deadline = Clock::now() + kQueryTimeout;
    int sent = 0;
    if (params) {
        std::vector<const char*> values;
        for (const std::string& v : *params)
            values.push_back(v.c_str());
        sent = PQsendQueryParams(conn, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                 values.data(), nullptr, nullptr, 0);
    } else {
        sent = PQsendQuery(conn, sql.c_str());
    }
    if (!sent) {
        Fail(PQerrorMessage(conn));
        return nullptr;
    }
    int flushed = 0;
    while ((flushed = PQflush(conn)) == 1)
        if (!WaitSocket(true, deadline)) {
            Fail(Aborted() ? "stopped" : "no answer from the server");
            return nullptr;
        }
    if (flushed < 0) {
        Fail(PQerrorMessage(conn));
        return nullptr;
    }
    PGresult* last = nullptr;
    bool failed = false;
    for (;;) {
        while (PQisBusy(conn)) {
            if (!WaitSocket(false, deadline)) {
                PQclear(last);
                Fail(Aborted() ? "stopped" : "no answer from the server");
                return nullptr;
            }
            if (!PQconsumeInput(conn)) {
                PQclear(last);
                Fail(PQerrorMessage(conn));
                return nullptr;
            }
        }
        PGresult* result = PQgetResult(conn);
        if (!result)
            break;
        const ExecStatusType status = PQresultStatus(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            if (!failed)
                Fail(PQresultErrorMessage(result));
            failed = true;
        }
        PQclear(last);
        last = result;
    }
    if (failed) {
        PQclear(last);
        return nullptr;
    }
    return last;
}

bool SharedHistory::Impl::RunOk(const std::string& sql, const std::vector<std::string>* params) {
    ResultHolder holder{Run(sql, params)};
    return holder.result != nullptr;
}

SharedHistory::SharedHistory() : impl_(new Impl) {}

SharedHistory::~SharedHistory() {
    Disconnect();
}

std::string SharedHistory::RedactedConnInfo(const std::string& conninfo) {
    char* parseError = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &parseError);
    PQfreemem(parseError);
    if (!options)
        return "(unreadable connection string)";
    std::string text;
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        if (!o->val || std::string(o->keyword) == "password")
            continue;
        if (!text.empty())
            text += ' ';
        text += std::string(o->keyword) + '=' + o->val;
    }
    PQconninfoFree(options);
    return text;
}

bool SharedHistory::Connect(const std::string& conninfo, const std::atomic<bool>* abort) {
    Disconnect();
    impl_->abort = abort;
    impl_->shownName = "PostgreSQL (" + RedactedConnInfo(conninfo) + ")";
    char* parseError = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &parseError);
    PQfreemem(parseError);
    if (!options) {
        impl_->Fail("the connection string cannot be read");
        return false;
    }
    std::vector<std::string> keys, values;
    bool hasTimeout = false, hasName = false;
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        if (!o->val)
            continue;
        const std::string key = o->keyword;
        if (key == "client_encoding")
            continue;
        keys.push_back(key);
        values.push_back(o->val);
        if (key == "connect_timeout") {
            hasTimeout = true;
            const int seconds = std::atoi(o->val);
            impl_->connectTimeout = std::chrono::seconds(seconds >= 2 ? seconds : 2);
        }
        hasName = hasName || key == "application_name";
    }
    PQconninfoFree(options);
    if (!hasTimeout) {
        impl_->connectTimeout = std::chrono::seconds(kDefaultConnectTimeout);
        keys.push_back("connect_timeout");
        values.push_back(std::to_string(kDefaultConnectTimeout));
    }
    if (!hasName) {
        keys.push_back("application_name");
        values.push_back("quorvantix");
    }
    keys.push_back("client_encoding");
    values.push_back("UTF8");
    std::vector<const char*> keyPtrs, valuePtrs;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        keyPtrs.push_back(keys[i].c_str());
        valuePtrs.push_back(values[i].c_str());
    }
    keyPtrs.push_back(nullptr);
    valuePtrs.push_back(nullptr);

    impl_->conn = PQconnectStartParams(keyPtrs.data(), valuePtrs.data(), 0);
    if (!impl_->conn || PQstatus(impl_->conn) == CONNECTION_BAD) {
        impl_->Fail(impl_->conn ? PQerrorMessage(impl_->conn) : "out of memory");
        Disconnect();
        return false;
    }
    // libpq leaves connect_timeout to the caller of PQconnectPoll.
    const auto deadline = Clock::now() + impl_->connectTimeout;
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK) {
        if (state == PGRES_POLLING_FAILED) {
            impl_->Fail(PQerrorMessage(impl_->conn));
            Disconnect();
            return false;
        }
        if (!impl_->WaitSocket(state == PGRES_POLLING_WRITING, deadline)) {
            impl_->Fail(impl_->Aborted() ? "stopped" : "connection timed out");
            Disconnect();
            return false;
        }
        state = PQconnectPoll(impl_->conn);
    }
    PQsetNoticeProcessor(impl_->conn, IgnoreNotice, nullptr);
    if (PQsetnonblocking(impl_->conn, 1) != 0 || !impl_->RunOk(CreateStatements(), nullptr)) {
        if (impl_->error.empty())
            impl_->Fail(PQerrorMessage(impl_->conn));
        Disconnect();
        return false;
    }
    impl_->error.clear();
    return true;
}

bool SharedHistory::IsConnected() const {
    return impl_->conn && PQstatus(impl_->conn) == CONNECTION_OK;
}

void SharedHistory::Disconnect() {
    if (impl_->conn) {
        PQfinish(impl_->conn);
        impl_->conn = nullptr;
    }
}

const std::string& SharedHistory::Error() const {
    return impl_->error;
}

bool SharedHistory::Upsert(const std::vector<HistoryRecord>& records) {
    if (records.empty())
        return IsConnected();
    if (!impl_->RunOk("BEGIN", nullptr))
        return false;
    const std::string sql = UpsertStatement();
    for (const HistoryRecord& record : records) {
        std::vector<std::string> params;
        historycolumns::Visit(record, ParamWriter{params});
        if (!impl_->RunOk(sql, &params)) {
            const std::string error = impl_->error;
            if (impl_->conn && PQstatus(impl_->conn) == CONNECTION_OK)
                impl_->RunOk("ROLLBACK", nullptr);
            impl_->error = error;
            return false;
        }
    }
    return impl_->RunOk("COMMIT", nullptr);
}

std::vector<HistoryRecord> SharedHistory::Find(const HistoryQuery& query) {
    std::vector<HistoryRecord> records;
    if (query.limit <= 0)
        return records;
    std::vector<std::string> params;
    auto param = [&](const std::string& value) {
        params.push_back(value);
        return "$" + std::to_string(params.size());
    };
    std::string sql =
        "SELECT " + historycolumns::JoinNames() + " FROM provisioning_history WHERE true";
    if (query.mac)
        sql += " AND mac=" + param(historycolumns::MacToText(*query.mac));
    if (!query.value.empty()) {
        const std::string p = param(CleanText(query.value));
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
        sql += " AND station=" + param(CleanText(query.station));
    sql +=
        " ORDER BY start_ms DESC,id COLLATE \"C\" DESC LIMIT " + param(std::to_string(query.limit));
    ResultHolder holder{impl_->Run(sql, &params)};
    if (!holder.result)
        return records;
    const int rows = PQntuples(holder.result);
    for (int row = 0; row < rows; ++row) {
        HistoryRecord record;
        historycolumns::Visit(record, RowReader{holder.result, row});
        records.push_back(std::move(record));
    }
    return records;
}
