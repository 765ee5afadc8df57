/*
 * Tests LocalHistory, a store kept in a file of a temporary program folder, through its public
 * calls only. Records written with Put are read back with LastOf, Find and Pending: before a
 * Flush, after it, and from a new instance on the same folder. Put returns a positive version for
 * an accepted state and 0 for a refused one, and several tests use that as the refusal signal.
 * Other tests check the file's permissions, refusal of symbolic links and of foreign files, the
 * stored column names, the forwarding bookkeeping of MarkForwarded, and that a record survives the
 * process being killed.
 */
#include "history/LocalHistory.h"

#include "tests/history/HistoryTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using historytest::FullRecord;

TEST(LocalHistory, RecordsComeBackWithEveryFieldAfterReopening) {
    qvtest::TempProgramDir dir;
    HistoryRecord record = FullRecord(5);
    {
        LocalHistory history(dir.path());
        ASSERT_TRUE(history.IsOpen()) << history.OpenError();
        // Copying the returned version into the record makes the later whole-record comparisons
        // cover the version too.
        record.version = history.Put(record);
        ASSERT_GT(record.version, 0);
        // Read back before and after the commit.
        EXPECT_EQ(history.LastOf(record.mac), record);
        ASSERT_TRUE(history.Flush());
        EXPECT_EQ(history.LastOf(record.mac), record);
    }
    LocalHistory reopened(dir.path());
    ASSERT_TRUE(reopened.IsOpen());
    EXPECT_EQ(reopened.LastOf(record.mac), record);
    // Mac(99) was never stored, so LastOf gives an empty optional rather than some other record.
    EXPECT_FALSE(reopened.LastOf(historytest::Mac(99)).has_value());
    // Versions go on from the stored ones.
    EXPECT_GT(reopened.Put(record), record.version);
}

TEST(LocalHistory, ALaterStateReplacesTheEarlierOne) {
    qvtest::TempProgramDir dir;
    LocalHistory history(dir.path());
    HistoryRecord record = FullRecord(1);
    record.outcome = AttemptOutcome::Unfinished;
    // The same id is put twice. The second state gets a higher version and replaces the first, so
    // a default Find returns one record carrying the second version.
    const std::int64_t first = history.Put(record);
    ASSERT_TRUE(history.Flush());
    record.outcome = AttemptOutcome::Succeeded;
    record.endMs = record.startMs + 5;
    const std::int64_t second = history.Put(record);
    EXPECT_GT(second, first);
    ASSERT_TRUE(history.Flush());
    const std::vector<HistoryRecord> all = history.Find({});
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].outcome, AttemptOutcome::Succeeded);
    EXPECT_EQ(all[0].version, second);
}

TEST(LocalHistory, LastOfIsTheLatestAttemptOfTheDevice) {
    qvtest::TempProgramDir dir;
    LocalHistory history(dir.path());
    // retry shares first's MAC and starts later, but it is put before it; other starts latest of
    // all but on Mac(4). LastOf(Mac(3)) must therefore pick by start time among that device's
    // records, not by put order.
    HistoryRecord first = FullRecord(3), retry = FullRecord(3), other = FullRecord(4);
    retry.startMs = first.startMs + 60000;
    retry.attempt = 3;
    other.startMs = retry.startMs + 1;
    history.Put(retry);
    history.Put(first);
    history.Put(other);
    ASSERT_TRUE(history.Flush());
    ASSERT_TRUE(history.LastOf(first.mac).has_value());
    EXPECT_EQ(history.LastOf(first.mac)->id, retry.id);
}

TEST(LocalHistory, RefusesWhatIsNotARecordId) {
    qvtest::TempProgramDir dir;
    LocalHistory history(dir.path());
    // Each of these ids is refused with version 0; which ids are valid is left to IsRecordId,
    // checked below on freshly made ids.
    for (const char* id : {"", "not-a-uuid", "0123456789abcdef0123456789abcdef0123"}) {
        HistoryRecord record = FullRecord(1);
        record.id = id;
        EXPECT_EQ(history.Put(record), 0) << id;
    }
    EXPECT_TRUE(IsRecordId(NewRecordId()));
    EXPECT_NE(NewRecordId(), NewRecordId());
}

TEST(LocalHistory, FindAppliesEachFilterNewestFirst) {
    qvtest::TempProgramDir dir;
    const std::vector<HistoryRecord> records = historytest::FilterRecords();
    LocalHistory history(dir.path());
    for (const HistoryRecord& r : records)
        history.Put(r);
    // Queued, committed, and read by a fresh store: the same answers.
    for (const char* stage : {"queued", "committed", "reopened"}) {
        // The optional lets the third stage open a second instance on the same file while the
        // first is still open; the other stages read through the first.
        std::optional<LocalHistory> reopened;
        if (std::string(stage) == "committed") {
            ASSERT_TRUE(history.Flush());
        }
        if (std::string(stage) == "reopened")
            reopened.emplace(dir.path());
        const LocalHistory& store = reopened ? *reopened : history;
        for (const historytest::FilterCase& c : historytest::FilterCases())
            EXPECT_EQ(historytest::Ids(store.Find(c.query)),
                      historytest::ExpectedIds(records, c.expected))
                << stage << ": " << c.name;
        // Four is the full record count, so a default query must return every record.
        EXPECT_EQ(store.Find({}).size(), 4u) << stage;
    }
}

TEST(LocalHistory, TheFileIsPrivate) {
    struct Case {
        const char* name;
        int existingMode; // -1: no file before
    };
    // The second case makes the file by opening and closing a store, then loosens it to 0644.
    // Reopening must tighten an existing file, not only make new ones private.
    for (const Case c : {Case{"new", -1}, Case{"readable by all", 0644}}) {
        qvtest::TempProgramDir dir;
        const std::string path = dir.file(LocalHistory::kFileName);
        if (c.existingMode >= 0) {
            LocalHistory(dir.path()).Close();
            ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(c.existingMode)), 0);
        }
        LocalHistory history(dir.path());
        ASSERT_TRUE(history.IsOpen()) << c.name;
        history.Put(FullRecord(1));
        ASSERT_TRUE(history.Flush());
        // The -wal file must exist after Flush and carry the same 0600 mode as the main file.
        for (const char* suffix : {"", "-wal"}) {
            struct stat st {};
            ASSERT_EQ(::stat((path + suffix).c_str(), &st), 0) << c.name << suffix;
            // Masking with 07777 keeps the setuid, setgid and sticky bits as well as the
            // permission bits, so any of them being set fails the check.
            EXPECT_EQ(st.st_mode & 07777, 0600u) << c.name << suffix;
        }
    }
}

TEST(LocalHistory, APlantedLinkIsRefusedAndItsTargetUntouched) {
    // Each of the store's three file names is tried as a link, both to an existing file and to a
    // missing one.
    for (const char* linked : {"history.db", "history.db-wal", "history.db-shm"}) {
        for (bool dangling : {false, true}) {
            qvtest::TempProgramDir dir;
            const std::string target = dir.file("elsewhere");
            if (!dangling)
                dir.write("elsewhere", "precious");
            ASSERT_EQ(::symlink(target.c_str(), dir.file(linked).c_str()), 0);
            {
                LocalHistory history(dir.path());
                EXPECT_FALSE(history.IsOpen()) << linked << " dangling=" << dangling;
                EXPECT_FALSE(history.OpenError().empty());
                EXPECT_EQ(history.Put(FullRecord(1)), 0);
                EXPECT_TRUE(history.Find({}).empty());
            }
            struct stat st {};
            // A dangling link must not lead the store to create its target, so lstat on the target
            // has to fail; an existing target must keep its contents.
            if (dangling)
                EXPECT_NE(::lstat(target.c_str(), &st), 0) << linked << ": target made";
            else
                EXPECT_EQ(dir.read("elsewhere"), "precious") << linked;
        }
    }
}

TEST(LocalHistory, AFileThatIsNotAHistoryIsRefusedAndKept) {
    qvtest::TempProgramDir dir;
    // The file is 5000 bytes of filler followed by text. It is refused and must come back byte for
    // byte, so the store neither rewrites nor replaces a file it cannot use.
    const std::string bytes = std::string(5000, 'x') + "not a database";
    dir.write(LocalHistory::kFileName, bytes);
    {
        LocalHistory history(dir.path());
        EXPECT_FALSE(history.IsOpen());
        EXPECT_EQ(history.Put(FullRecord(1)), 0);
    }
    EXPECT_EQ(dir.read(LocalHistory::kFileName), bytes);
}

TEST(LocalHistory, NoColumnCouldHoldASecret) {
    qvtest::TempProgramDir dir;
    LocalHistory(dir.path()).Close();
    sqlite3* db = nullptr;
    // A separate read-only connection reads the schema as it is stored in the file, apart from the
    // store's own connection.
    ASSERT_EQ(sqlite3_open_v2(dir.file(LocalHistory::kFileName).c_str(), &db, SQLITE_OPEN_READONLY,
                              nullptr),
              SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(db, "SELECT name FROM pragma_table_info('history')", -1, &stmt, nullptr),
        SQLITE_OK);
    int columns = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        ++columns;
        for (const char* word : {"pass", "key", "secret", "psk", "pwd"})
            EXPECT_EQ(name.find(word), std::string::npos) << name;
    }
    EXPECT_GT(columns, 30);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

TEST(LocalHistory, AStateChangedWhileBeingForwardedStaysPending) {
    qvtest::TempProgramDir dir;
    LocalHistory history(dir.path());
    HistoryRecord record = FullRecord(1);
    const std::int64_t sent = history.Put(record);
    ASSERT_TRUE(history.Flush());
    std::vector<HistoryRecord> pending = history.Pending(10);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].version, sent);

    // The record is changed and put again before the first state is marked. Marking the older
    // version as forwarded must then leave the newer one pending.
    record.outcome = AttemptOutcome::Succeeded;
    const std::int64_t later = history.Put(record);
    ASSERT_TRUE(history.Flush());
    EXPECT_TRUE(history.MarkForwarded(record.id, sent));
    pending = history.Pending(10);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].version, later);
    EXPECT_EQ(pending[0].outcome, AttemptOutcome::Succeeded);

    // MarkForwarded returns true here and again below for a version that is no longer current, so
    // its result does not say whether anything changed.
    EXPECT_TRUE(history.MarkForwarded(record.id, later));
    EXPECT_EQ(history.PendingCount(), 0u);
    // A late mark of an older state does not bring it back or hide a newer one.
    EXPECT_TRUE(history.MarkForwarded(record.id, sent));
    EXPECT_EQ(history.PendingCount(), 0u);
}

TEST(LocalHistory, PendingIsOldestStateFirstAndLimited) {
    qvtest::TempProgramDir dir;
    LocalHistory history(dir.path());
    std::vector<std::string> ids;
    for (int i = 0; i < 5; ++i) {
        HistoryRecord r = FullRecord(i);
        r.startMs = 100 - i; // start order is not forwarding order
        ids.push_back(r.id);
        history.Put(r);
    }
    ASSERT_TRUE(history.Flush());
    EXPECT_EQ(history.PendingCount(), 5u);
    const std::vector<HistoryRecord> first = history.Pending(3);
    // Pending(3) returns the first three records put while their start times run from 100 down to
    // 96, so pending order follows put order, not start time.
    EXPECT_EQ(historytest::Ids(first), std::vector<std::string>(ids.begin(), ids.begin() + 3));
}

TEST(LocalHistory, ARecordPutOneAndAHalfSecondsBeforeAKillIsKept) {
    qvtest::TempProgramDir dir;
    const HistoryRecord record = FullRecord(8);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The child never returns into the test body. It puts one record without a Flush, reports
    // through the pipe and pauses until killed, so only the store's own background commit can have
    // saved the record.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        LocalHistory history(dir.path());
        const bool put = history.IsOpen() && history.Put(record) > 0;
        // The byte tells the parent whether the store opened and accepted the Put ('y') or not
        // ('n').
        const char byte = put ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    const bool told = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    // The 1.5 s wait happens only after a 'y'. On any other answer the child is killed at once,
    // and the assertion below fails only after the child has been reaped.
    if (told && byte == 'y')
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(told && byte == 'y');
    // WIFSIGNALED confirms that the child ended by the kill, not by exiting on its own.
    ASSERT_TRUE(WIFSIGNALED(status));

    LocalHistory reopened(dir.path());
    ASSERT_TRUE(reopened.IsOpen()) << reopened.OpenError();
    const std::optional<HistoryRecord> found = reopened.LastOf(record.mac);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->id, record.id);
    // Matching id and outcome is enough to show that the record put before the kill was committed.
    EXPECT_EQ(found->outcome, record.outcome);
}
