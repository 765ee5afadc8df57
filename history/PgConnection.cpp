/*
 * Drives libpq in nonblocking mode so every wait has a deadline and honours an abort flag. Connect
 * rebuilds the connection parameters, forcing UTF-8 and adding a connect timeout and an
 * application name when none are given, then polls the handshake through WaitSocket. Run sends one
 * query, flushes it, and reads every result before handing back the last one. Every failure goes
 * through Fail, which prefixes shownName, a description of the connection without its password.
 */
#include "history/PgConnection.h"

#include <QString>

#include <cerrno>
#include <cstdlib>
#include <poll.h>

namespace {

// A single deadline covers both sending the query and reading all of its results.
constexpr auto kQueryTimeout = std::chrono::seconds(30);
// Each poll waits at most this long, so Aborted() is checked about ten times a second.
constexpr auto kPollSlice = std::chrono::milliseconds(100);

// Server notices ("already exists, skipping") are not the operator's concern.
void IgnoreNotice(void*, const char*) {}

} // namespace

// Invalid UTF-8 comes back with replacement characters, and NUL bytes are removed, because libpq
// takes text parameters as C strings that end at the first NUL.
std::string PgCleanText(const std::string& text) {
    std::string clean =
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUtf8().toStdString();
    std::erase(clean, '\0');
    return clean;
}

// libpq messages end with a newline, which is trimmed so the text fits one line.
void PgConnection::Fail(const std::string& what) {
    error = shownName + ": " + what;
    while (!error.empty() && (error.back() == '\n' || error.back() == ' '))
        error.pop_back();
}

// Returns true only when the socket is ready. For example, with 250 ms left it polls for 100, 100
// and then 50 ms. EINTR retries the poll, and any other poll error, the deadline or an abort
// returns false.
bool PgConnection::WaitSocket(bool forWrite, Clock::time_point deadline) {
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

PGresult* PgConnection::Run(const std::string& sql, const std::vector<std::string>* params) {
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
    // In nonblocking mode PQflush returns 1 while unsent data remains, so it waits for the socket
    // to become writable.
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
    // Results are read until PQgetResult returns null, so the connection is ready for the next
    // query. The first error message is kept, and any error makes the whole call return nullptr.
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

bool PgConnection::RunOk(const std::string& sql, const std::vector<std::string>* params) {
    PgResult result(Run(sql, params));
    return static_cast<bool>(result);
}

// Keeps the error that led here, so a failing ROLLBACK does not overwrite it. It always returns
// false so callers can write return RollBack().
bool PgConnection::RollBack() {
    const std::string failure = error;
    if (IsConnected())
        RunOk("ROLLBACK", nullptr);
    error = failure;
    return false;
}

// For example, "host=db password=x dbname=h" gives "host=db dbname=h".
std::string PgConnection::RedactedConnInfo(const std::string& conninfo) {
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

bool PgConnection::Connect(const std::string& conninfo, const std::atomic<bool>* abort_) {
    Disconnect();
    abort = abort_;
    shownName = "PostgreSQL (" + RedactedConnInfo(conninfo) + ")";
    char* parseError = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &parseError);
    PQfreemem(parseError);
    if (!options) {
        Fail("the connection string cannot be read");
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
            // Values below two seconds, including non-numbers, which atoi reads as 0, give a
            // two-second deadline.
            connectTimeout = std::chrono::seconds(seconds >= 2 ? seconds : 2);
        }
        hasName = hasName || key == "application_name";
    }
    PQconninfoFree(options);
    if (!hasTimeout) {
        connectTimeout = std::chrono::seconds(kDefaultConnectTimeout);
        keys.push_back("connect_timeout");
        values.push_back(std::to_string(kDefaultConnectTimeout));
    }
    if (!hasName) {
        keys.push_back("application_name");
        values.push_back("quorvantix");
    }
    // Any client_encoding given by the caller was skipped above, so the session is always UTF-8,
    // which PgCleanText also produces.
    keys.push_back("client_encoding");
    values.push_back("UTF8");
    std::vector<const char*> keyPtrs, valuePtrs;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        keyPtrs.push_back(keys[i].c_str());
        valuePtrs.push_back(values[i].c_str());
    }
    keyPtrs.push_back(nullptr);
    valuePtrs.push_back(nullptr);

    conn = PQconnectStartParams(keyPtrs.data(), valuePtrs.data(), 0);
    if (!conn || PQstatus(conn) == CONNECTION_BAD) {
        Fail(conn ? PQerrorMessage(conn) : "out of memory");
        Disconnect();
        return false;
    }
    // libpq leaves connect_timeout to the caller of PQconnectPoll.
    const auto deadline = Clock::now() + connectTimeout;
    // libpq's handshake starts by waiting for the socket to be writable before the first
    // PQconnectPoll.
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK) {
        if (state == PGRES_POLLING_FAILED) {
            Fail(PQerrorMessage(conn));
            Disconnect();
            return false;
        }
        if (!WaitSocket(state == PGRES_POLLING_WRITING, deadline)) {
            Fail(Aborted() ? "stopped" : "connection timed out");
            Disconnect();
            return false;
        }
        state = PQconnectPoll(conn);
    }
    PQsetNoticeProcessor(conn, IgnoreNotice, nullptr);
    // Nonblocking mode keeps PQsendQuery from stalling on a full send buffer; Run's flush loop
    // then finishes sending the query.
    if (PQsetnonblocking(conn, 1) != 0) {
        Fail(PQerrorMessage(conn));
        Disconnect();
        return false;
    }
    error.clear();
    return true;
}

void PgConnection::Disconnect() {
    if (conn) {
        PQfinish(conn);
        conn = nullptr;
    }
}
