#pragma once

#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

// One connection to a PostgreSQL server through libpq, shared by the stores
// kept there. The connection is given as a libpq conninfo ("host=...
// dbname=...") or URI ("postgresql://..."), so TLS settings, .pgpass and the
// PG* environment work as for any libpq program. Messages name the server by
// RedactedConnInfo(), never with its password. Every wait on the server
// (connecting included) lasts at most the connect timeout (connect_timeout
// of the conninfo, else kDefaultConnectTimeout seconds) per step, a query at
// most 30 s, and ends early when the abort flag given to Connect is set.
// Every value travels as a query parameter. One thread at a time.
class PgConnection {
public:
    static constexpr int kDefaultConnectTimeout = 5;

    PgConnection() = default;
    ~PgConnection() { Disconnect(); }
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    // False with Error() set when the server cannot be reached or refuses.
    // abort, when given, must outlive the object.
    bool Connect(const std::string& conninfo, const std::atomic<bool>* abort = nullptr);
    bool IsConnected() const { return conn && PQstatus(conn) == CONNECTION_OK; }
    void Disconnect();
    // The last failure, naming the server without its password.
    const std::string& Error() const { return error; }
    void ClearError() { error.clear(); }
    // Records a failure of what.
    void Fail(const std::string& what);

    // Sends one statement (params: nullptr for the simple protocol with
    // several statements) and collects its results; the last one, or
    // nullptr on failure with Error() set. The caller clears the result.
    PGresult* Run(const std::string& sql, const std::vector<std::string>* params);
    bool RunOk(const std::string& sql, const std::vector<std::string>* params);
    // Rolls back the transaction the caller opened, keeping the error that
    // made it give up; returns false.
    bool RollBack();

    // conninfo rewritten as "key=value ..." without the password; a fixed
    // placeholder when it cannot be parsed.
    static std::string RedactedConnInfo(const std::string& conninfo);

private:
    using Clock = std::chrono::steady_clock;
    bool Aborted() const { return abort && abort->load(); }
    // Waits until the socket is ready (reading or writing) or the deadline
    // passes or the abort flag is set.
    bool WaitSocket(bool forWrite, Clock::time_point deadline);

    PGconn* conn = nullptr;
    std::string error;
    std::string shownName;
    std::chrono::seconds connectTimeout{kDefaultConnectTimeout};
    const std::atomic<bool>* abort = nullptr;
};

// Text the server accepts: valid UTF-8 without NUL characters.
std::string PgCleanText(const std::string& text);

// A result, cleared with the object.
class PgResult {
public:
    explicit PgResult(PGresult* result) : result_(result) {}
    ~PgResult() { PQclear(result_); }
    PgResult(const PgResult&) = delete;
    PgResult& operator=(const PgResult&) = delete;
    explicit operator bool() const { return result_ != nullptr; }
    const PGresult* get() const { return result_; }
    int Rows() const { return result_ ? PQntuples(result_) : 0; }
    std::string Text(int row, int column) const {
        const char* value = PQgetvalue(result_, row, column);
        const int size = PQgetlength(result_, row, column);
        return value ? std::string(value, static_cast<std::size_t>(size)) : std::string();
    }
    bool IsNull(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }

private:
    PGresult* result_;
};
