#pragma once

#include <sqlite3.h>

#include <string>

// The pieces of SQLite use shared by the stores kept in history.db.
namespace sqlitefile {

// Makes sure path (and its -wal, -shm and -journal companions) is a regular
// file of ours with mode 0600, creating it when missing, without ever
// following a link. False with error set otherwise.
bool PrepareFile(const std::string& path, std::string& error);

// A read-write connection to an existing file, never through a link, waiting
// up to 10 s for another connection's lock; null when it cannot be opened.
sqlite3* OpenConnection(const std::string& path);

bool Exec(sqlite3* db, const char* sql);

// One prepared statement, finalized with the object.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql) {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return stmt_; }
    explicit operator bool() const { return stmt_ != nullptr; }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

} // namespace sqlitefile
