#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace historytest {

// A PostgreSQL server of the test's own: a fresh cluster (initdb, run as the
// postgres user) in a temporary folder, listening only on a Unix socket in
// that folder. Stopped and removed with the folder when the object goes,
// also when the test failed. Needs root and PostgreSQL 15's programs.
class PgServer {
public:
    PgServer();
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    // Why the server cannot be made here (not root, no PostgreSQL, no
    // postgres user), or empty.
    static std::string Unavailable();

    bool ok() const { return ok_; }
    bool running() const { return running_; }
    const std::string& error() const { return error_; }
    // "host=<folder> dbname=<database> user=postgres".
    std::string ConnInfo(const std::string& database = "postgres") const;
    // A new, empty database; its conninfo, or empty on failure.
    std::string NewDatabase();

    // Stops the server (immediately) and starts it again on the same files.
    bool Stop();
    bool Start();

private:
    bool Run(const std::string& command, const std::string& what);
    std::string folder_;
    std::string error_;
    bool ok_ = false;
    bool running_ = false;
    int databases_ = 0;
};

// A test with a database of its own on the process's one server, started at
// the suite's start (and again when a test stopped it); skipped where the
// server cannot be made.
class PgServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;

    static std::unique_ptr<PgServer> server_;
    std::string conninfo_; // the test's own database
};

} // namespace historytest
