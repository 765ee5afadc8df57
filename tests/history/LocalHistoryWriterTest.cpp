// The writer thread of LocalHistory; also run under ThreadSanitizer.
#include "history/LocalHistory.h"

#include "tests/history/HistoryTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

namespace {

// Rows committed to the file, as another connection sees them.
int CommittedRows(const std::string& path) {
    // A fresh read-only connection sees only committed rows, never the store's queue. -1 stands
    // for a file that could not be opened or queried, and it can never equal an expected count.
    sqlite3* db = nullptr;
    int rows = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM history", -1, &stmt, nullptr) ==
                SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            rows = sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return rows;
}

} // namespace

TEST(LocalHistoryWriter, CommitsWithinAboutASecondWithoutFlush) {
    qvtest::TempProgramDir dir;
    LocalHistory history(dir.path());
    ASSERT_TRUE(history.IsOpen());
    history.Put(historytest::FullRecord(1));
    history.Put(historytest::FullRecord(2));
    // A generous deadline: only that it happens without a Flush is checked.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Polls every 50 ms until both rows are visible or the deadline passes; the check below
    // reports the count actually reached.
    while (CommittedRows(history.Path()) != 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(CommittedRows(history.Path()), 2);
}

TEST(LocalHistoryWriter, PutsFromManyThreadsAllArrive) {
    qvtest::TempProgramDir dir;
    // 4 threads put 300 records each. Every tenth record (i = 0, 10, ..., 290) is put a second
    // time as Succeeded, so each station expects 300 ids, 30 of them succeeded.
    constexpr int kThreads = 4, kEach = 300;
    std::vector<std::vector<std::string>> ids(kThreads);
    {
        LocalHistory history(dir.path());
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) {
                    HistoryRecord r = historytest::FullRecord(i);
                    r.station = "thread" + std::to_string(t);
                    ids[t].push_back(r.id);
                    EXPECT_GT(history.Put(r), 0);
                    // A second state of some, from the same thread.
                    if (i % 10 == 0) {
                        r.outcome = AttemptOutcome::Succeeded;
                        EXPECT_GT(history.Put(r), 0);
                    }
                    if (i == kEach / 2 && t == 0) {
                        // One thread flushes halfway, so a Flush runs while the other threads are
                        // still putting and the main thread is reading.
                        EXPECT_TRUE(history.Flush());
                    }
                }
            });
        // Reads go on meanwhile.
        for (int i = 0; i < 20; ++i) {
            history.Find({});
            history.PendingCount();
        }
        for (std::thread& t : threads)
            t.join();
        // Closed by the destructor without a Flush.
    }
    LocalHistory reopened(dir.path());
    for (int t = 0; t < kThreads; ++t) {
        HistoryQuery query;
        query.station = "thread" + std::to_string(t);
        // A limit of 3000 is far above a station's 300 records, so the query returns all of them.
        query.limit = 10 * kEach;
        const std::vector<HistoryRecord> found = reopened.Find(query);
        const std::vector<std::string> foundIds = historytest::Ids(found);
        const std::set<std::string> got(foundIds.begin(), foundIds.end());
        EXPECT_EQ(got, std::set<std::string>(ids[t].begin(), ids[t].end()));
        int succeeded = 0;
        for (const HistoryRecord& r : found)
            succeeded += r.outcome == AttemptOutcome::Succeeded;
        // Exactly 30 succeeded per station shows that each second state replaced the first instead
        // of adding a row.
        EXPECT_EQ(succeeded, kEach / 10);
    }
    // 1200 pending means one per id, because a replaced state still leaves a single pending
    // record.
    EXPECT_EQ(reopened.PendingCount(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(LocalHistoryWriter, ABurstBeyondTheQueueBoundIsKept) {
    qvtest::TempProgramDir dir;
    // The burst is half again the queue bound. Every Put must still be accepted, so a full queue
    // holds the caller up rather than refusing, and the destructor commits the rest.
    const std::size_t count = LocalHistory::kMaxQueued + LocalHistory::kMaxQueued / 2;
    HistoryRecord r;
    r.station = "burst";
    {
        LocalHistory history(dir.path());
        for (std::size_t i = 0; i < count; ++i) {
            r.id = NewRecordId();
            ASSERT_GT(history.Put(r), 0);
        }
    }
    LocalHistory reopened(dir.path());
    EXPECT_EQ(reopened.PendingCount(), count);
}

TEST(LocalHistoryWriter, PutWaitsForRoomWhileTheDiskIsHeld) {
    qvtest::TempProgramDir dir;
    LocalHistory history(dir.path());
    ASSERT_TRUE(history.IsOpen());
    // Another connection holds the write lock: the writer cannot commit.
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(history.Path().c_str(), &holder), SQLITE_OK);
    // BEGIN IMMEDIATE takes the database's write lock at once and holds it until the COMMIT below.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    const std::size_t total = 3 * LocalHistory::kMaxQueued;
    std::atomic<std::size_t> put{0};
    std::thread producer([&] {
        HistoryRecord r;
        r.station = "held";
        for (std::size_t i = 0; i < total; ++i) {
            r.id = NewRecordId();
            if (history.Put(r) > 0)
                ++put;
        }
    });
    // The producer stops growing the queue: wait until it stands still.
    std::size_t last = 0;
    // Sampled every 50 ms, put must stay the same and nonzero for 10 samples in a row (half a
    // second) before the producer counts as blocked; zero is excluded so a slow start is not taken
    // for blocking.
    for (int still = 0; still < 10;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::size_t now = put.load();
        still = now == last && now > 0 ? still + 1 : 0;
        last = now;
    }
    // Fewer than the total shows that Put blocked instead of accepting records it had no room for.
    EXPECT_LT(last, total);
    // At most the queue and the batch the writer holds.
    EXPECT_LE(last, 2 * LocalHistory::kMaxQueued);

    // Releasing the lock lets the writer commit, so the blocked Put calls resume and all 3 ×
    // kMaxQueued records arrive.
    ASSERT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(holder);
    producer.join();
    EXPECT_EQ(put.load(), total);
    ASSERT_TRUE(history.Flush());
    EXPECT_EQ(CommittedRows(history.Path()), static_cast<int>(total));
}
