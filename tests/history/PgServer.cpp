/*
 * Runs a private PostgreSQL cluster for tests and hands out databases on it. Unavailable checks
 * for root, the server programs and the postgres user. The constructor then makes a temporary
 * folder, gives it to that user, runs initdb and Start, and sets ok_ only if both succeed. Every
 * server command goes through Run, which executes it as the postgres user with output appended to
 * the folder's log and leaves a message in error_ on failure. PgServerTest keeps one server for a
 * whole suite and gives each test its own database from NewDatabase.
 */
#include "tests/history/PgServer.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace historytest {

namespace {

constexpr const char* kBin = "/usr/lib/postgresql/15/bin/";

// Shell single-quoting: each ' inside becomes '\'' (close, escaped quote, reopen), so a'b turns
// into 'a'\''b'.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace

std::string PgServer::Unavailable() {
    if (::geteuid() != 0)
        return "needs root";
    if (::access((std::string(kBin) + "postgres").c_str(), X_OK) != 0)
        return "PostgreSQL 15 is not installed";
    if (!::getpwnam("postgres"))
        return "no postgres user";
    return {};
}

bool PgServer::Run(const std::string& command, const std::string& what) {
    // As the postgres user, from a folder it may enter; output to the log.
    const std::string line = "cd " + Quoted(folder_) + " && runuser -u postgres -- " + command +
                             " >>" + Quoted(folder_ + "/log") + " 2>&1";
    const int rc = std::system(line.c_str());
    // std::system gives -1 when the shell could not be run and a wait status otherwise; only a
    // normal exit with code 0 counts as success.
    if (rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0)
        return true;
    error_ = what + " failed (see " + folder_ + "/log)";
    return false;
}

PgServer::PgServer() {
    error_ = Unavailable();
    if (!error_.empty())
        return;
    // mkdtemp replaces the XXXXXX in place, so the name must sit in a writable, null-terminated
    // buffer.
    std::vector<char> name{'/', 't', 'm', 'p', '/', 'q', 'v', 'p', 'g',
                           '-', 'X', 'X', 'X', 'X', 'X', 'X', '\0'};
    if (!::mkdtemp(name.data())) {
        error_ = "mkdtemp failed";
        return;
    }
    folder_ = name.data();
    const passwd* pg = ::getpwnam("postgres");
    // The folder is handed to the postgres user so that initdb and the server, run as that user,
    // can create the data folder and socket in it.
    if (::chown(folder_.c_str(), pg->pw_uid, pg->pw_gid) != 0) {
        error_ = "chown failed";
        return;
    }
    // -A trust lets the tests connect without a password. If initdb fails, Start is skipped and
    // ok_ stays false.
    ok_ = Run(std::string(kBin) + "initdb -D " + Quoted(folder_ + "/data") +
                  " -A trust -U postgres -E UTF8 --locale=C --no-sync",
              "initdb") &&
          Start();
}

PgServer::~PgServer() {
    if (running_)
        Stop();
    if (!folder_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
}

bool PgServer::Start() {
    // An empty listen_addresses turns off TCP, -k puts the Unix socket in the folder, and fsync
    // and full-page writes are off to speed the tests.
    const std::string options =
        "-c listen_addresses='' -k " + folder_ + " -c fsync=off -c full_page_writes=off";
    running_ =
        Run(std::string(kBin) + "pg_ctl -D " + Quoted(folder_ + "/data") + " -l " +
                Quoted(folder_ + "/server.log") + " -w -t 60 -o " + Quoted(options) + " start",
            "starting the server");
    return running_;
}

bool PgServer::Stop() {
    const bool stopped = Run(std::string(kBin) + "pg_ctl -D " + Quoted(folder_ + "/data") +
                                 " -m immediate -w -t 60 stop",
                             "stopping the server");
    // running_ stays true when stopping fails, so the destructor tries again.
    if (stopped)
        running_ = false;
    return stopped;
}

std::string PgServer::ConnInfo(const std::string& database) const {
    // A host that starts with a slash makes libpq connect through the Unix socket in that folder.
    return "host=" + folder_ + " dbname=" + database + " user=postgres";
}

std::string PgServer::NewDatabase() {
    // Databases are named t1, t2 and so on; the counter advances even when creation fails, so a
    // name is never tried twice.
    const std::string name = "t" + std::to_string(++databases_);
    PGconn* conn = PQconnectdb(ConnInfo().c_str());
    bool made = false;
    if (PQstatus(conn) == CONNECTION_OK) {
        PGresult* result = PQexec(conn, ("CREATE DATABASE " + name).c_str());
        made = PQresultStatus(result) == PGRES_COMMAND_OK;
        if (!made)
            error_ = PQresultErrorMessage(result);
        PQclear(result);
    } else {
        error_ = PQerrorMessage(conn);
    }
    PQfinish(conn);
    return made ? ConnInfo(name) : std::string();
}

std::unique_ptr<PgServer> PgServerTest::server_;

void PgServerTest::SetUpTestSuite() {
    // The server is made only when its preconditions hold; otherwise server_ stays empty and SetUp
    // skips each test with the reason.
    if (PgServer::Unavailable().empty())
        server_ = std::make_unique<PgServer>();
}

void PgServerTest::TearDownTestSuite() {
    server_.reset();
}

void PgServerTest::SetUp() {
    if (!server_)
        GTEST_SKIP() << PgServer::Unavailable();
    ASSERT_TRUE(server_->ok()) << server_->error();
    // A test that stopped the server leaves it stopped, so the next test's SetUp starts it again.
    if (!server_->running()) {
        ASSERT_TRUE(server_->Start()) << server_->error();
    }
    conninfo_ = server_->NewDatabase();
    ASSERT_FALSE(conninfo_.empty()) << server_->error();
}

} // namespace historytest
