#include "history/SqliteFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sqlitefile {

namespace {

bool IsLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

} // namespace

bool PrepareFile(const std::string& path, std::string& error) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        if (IsLink(path + suffix)) {
            error = "refusing " + path + suffix + ": it is a symbolic link";
            return false;
        }
    }
    // O_NOFOLLOW makes the open fail on a link created after the checks above. O_NONBLOCK keeps
    // the open from blocking on a FIFO, which fstat then rejects as not regular.
    const int fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) {
        error = "cannot open " + path;
        return false;
    }
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                    ((st.st_mode & 07777) == 0600 || ::fchmod(fd, 0600) == 0);
    ::close(fd);
    if (!ok)
        error = "refusing " + path + ": not a regular file of this user";
    return ok;
}

sqlite3* OpenConnection(const std::string& path) {
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    // sqlite3_open_v2 can hand back a handle even when it fails, so the failure path still closes
    // it.
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 10000);
    if (!Exec(db, "PRAGMA synchronous=FULL;PRAGMA foreign_keys=OFF;")) {
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

// Passes no callback and no error pointer, so any result rows are discarded and the only outcome
// is true for SQLITE_OK.
bool Exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

} // namespace sqlitefile
