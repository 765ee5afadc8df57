// Account pools in history.db and on a PostgreSQL server the test starts
// itself: every case runs on both stores.
#include "history/AccountPools.h"
#include "history/LocalHistory.h"

#include "tests/history/HistoryTestSupport.h"
#include "tests/history/PgServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <thread>

using historytest::Mac;

namespace {

// Picks the store a parameterized case runs on: Local opens the pools in the temporary program
// directory's history file, Shared opens them on the PostgreSQL server that the fixture's base
// class starts.
enum class Store { Local, Shared };

// Builds pool row n with a values text whose secret ends in n, one PPPoE user or none when user is
// empty, and the given LOID, so the tests can tell rows apart by their values alone.
PoolRow Row(int n, const std::string& user, const std::string& loid) {
    PoolRow row;
    row.row = n;
    row.values = "{\"secret\":\"pw" + std::to_string(n) + "\"}";
    if (!user.empty())
        row.pppoeUsers.push_back(user);
    row.loid = loid;
    return row;
}

// Builds an import of rows numbered 1 to rows, each user and LOID carrying the prefix; with prefix
// "w", row 3 gets "wuser3" and "wloid3", so pools with different prefixes share no value unless a
// test plants one.
PoolImport Pool(const std::string& name, int rows, const std::string& prefix) {
    PoolImport pool;
    pool.name = name;
    pool.header = "WanName1\tpppUser1\tloid";
    pool.source = name + ".xls";
    pool.station = "bench-1";
    pool.createdMs = 1765000000000;
    for (int n = 1; n <= rows; ++n)
        pool.rows.push_back(
            Row(n, prefix + "user" + std::to_string(n), prefix + "loid" + std::to_string(n)));
    return pool;
}

class AccountPoolsTest : public historytest::PgServerTest,
                         public ::testing::WithParamInterface<Store> {
protected:
    // Only Shared runs the base SetUp, so Local cases need no PostgreSQL and conninfo_ is filled
    // only for Shared.
    void SetUp() override {
        if (GetParam() == Store::Shared)
            historytest::PgServerTest::SetUp();
    }
    // Each call returns a new handle; the concurrency case depends on this to give each station
    // its own connection.
    std::unique_ptr<AccountPools> Open() {
        return GetParam() == Store::Local ? OpenLocalPools(dir.path()) : OpenSharedPools(conninfo_);
    }
    qvtest::TempProgramDir dir;
};

TEST_P(AccountPoolsTest, AnImportIsStoredWholeOrNotAtAll) {
    std::unique_ptr<AccountPools> pools = Open();
    ASSERT_EQ(pools->Error(), "");
    ASSERT_TRUE(pools->Import(Pool("east", 3, ""))) << pools->Error();

    // A second pool whose last row repeats a LOID of the first: refused,
    // and none of its rows or its name is stored.
    PoolImport clash = Pool("west", 3, "w");
    // rows[2] is pool row 3; giving it row 2's LOID of "east" must refuse the whole import, and
    // the error names both rows and the other pool.
    clash.rows[2].loid = "loid2";
    EXPECT_FALSE(pools->Import(clash));
    EXPECT_EQ(pools->Error(), "loid value:loid2 of row 3 is row 2 of pool \"east\"");
    // The same name twice is refused as well.
    EXPECT_FALSE(pools->Import(Pool("east", 1, "e")));
    EXPECT_EQ(pools->Error(), "a pool named \"east\" exists already");

    // After the two refusals only "east" is listed, with all 3 rows free and its source taken from
    // Pool's name plus ".xls".
    const std::optional<std::vector<PoolSummary>> list = pools->List();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front().name, "east");
    EXPECT_EQ(list->front().rows, 3);
    EXPECT_EQ(list->front().Free(), 3);
    EXPECT_EQ(list->front().source, "east.xls");
    // Its accounts are found by value; the refused pool's are not.
    const std::optional<std::vector<PoolAccount>> held =
        pools->FindAccounts({"user1", "wuser1"}, {"loid3", "wloid1"});
    ASSERT_TRUE(held);
    ASSERT_EQ(held->size(), 2u);
    EXPECT_EQ(held->at(0).kind, "pppUser");
    EXPECT_EQ(held->at(0).row, 1);
    EXPECT_EQ(held->at(1).kind, "loid");
    EXPECT_EQ(held->at(1).row, 3);
    // The refused pool can be imported once its rows are its own.
    clash.rows[2].loid = "wloid3";
    EXPECT_TRUE(pools->Import(clash)) << pools->Error();
}

TEST_P(AccountPoolsTest, UnitsTakeTheFreeRowsInImportOrderAndKeepTheirOwn) {
    std::unique_ptr<AccountPools> pools = Open();
    ASSERT_TRUE(pools->Import(Pool("east", 3, ""))) << pools->Error();
    PoolRow row;
    // A new unit gets the lowest free row: MAC 1 at time 1000 takes row 1 together with its
    // values.
    EXPECT_EQ(pools->Take("east", Mac(1), "bench-1", 1000, row), AccountPools::Took::Taken);
    EXPECT_EQ(row.row, 1);
    EXPECT_EQ(row.values, "{\"secret\":\"pw1\"}");
    EXPECT_EQ(pools->Take("east", Mac(2), "bench-2", 2000, row), AccountPools::Took::Taken);
    EXPECT_EQ(row.row, 2);
    // Plugged in again: its own row, not the next.
    EXPECT_EQ(pools->Take("east", Mac(1), "bench-1", 3000, row), AccountPools::Took::Held);
    EXPECT_EQ(row.row, 1);
    EXPECT_EQ(row.takenMs, 1000);

    // A failed attempt's row can be given back and is the first free again;
    // a succeeded one's cannot.
    EXPECT_TRUE(pools->SetOutcome("east", 1, Mac(1), "attempt-a", AttemptOutcome::Succeeded));
    EXPECT_TRUE(pools->SetOutcome("east", 2, Mac(2), "attempt-b", AttemptOutcome::Failed));
    // A mark for a unit that does not hold the row changes nothing.
    EXPECT_TRUE(pools->SetOutcome("east", 2, Mac(9), "attempt-c", AttemptOutcome::Succeeded));
    // Release outcomes by case: a succeeded row is kept, a failed row is freed, a second release
    // finds it NotTaken, row 7 is past the 3 rows, and an unknown pool is NoPool.
    EXPECT_EQ(pools->Release("east", 1), AccountPools::Released::Succeeded);
    EXPECT_EQ(pools->Release("east", 2), AccountPools::Released::Released);
    EXPECT_EQ(pools->Release("east", 2), AccountPools::Released::NotTaken);
    EXPECT_EQ(pools->Release("east", 7), AccountPools::Released::NoRow);
    EXPECT_EQ(pools->Release("north", 1), AccountPools::Released::NoPool);

    const std::optional<std::vector<PoolRow>> rows = pools->Rows("east");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 3u);
    EXPECT_EQ(rows->at(0).mac, Mac(1));
    EXPECT_EQ(rows->at(0).station, "bench-1");
    EXPECT_EQ(rows->at(0).attemptId, "attempt-a");
    EXPECT_EQ(rows->at(0).outcome, AttemptOutcome::Succeeded);
    // Releasing row 2 cleared its MAC.
    EXPECT_FALSE(rows->at(1).mac);
    EXPECT_EQ(rows->at(0).pppoeUsers, std::vector<std::string>{"user1"});
    EXPECT_EQ(rows->at(2).loid, "loid3");
    // Without asking, the values (secrets) stay in the store.
    EXPECT_EQ(rows->at(0).values, "");

    // The freed row 2 is again the lowest free row, so MAC 3 gets it before row 3, and a fifth
    // unit finds the pool Empty.
    EXPECT_EQ(pools->Take("east", Mac(3), "bench-1", 4000, row), AccountPools::Took::Taken);
    EXPECT_EQ(row.row, 2);
    EXPECT_EQ(pools->Take("east", Mac(4), "bench-1", 5000, row), AccountPools::Took::Taken);
    EXPECT_EQ(row.row, 3);
    EXPECT_EQ(pools->Take("east", Mac(5), "bench-1", 6000, row), AccountPools::Took::Empty);
    EXPECT_EQ(pools->Take("north", Mac(5), "bench-1", 6000, row), AccountPools::Took::NoPool);
    const std::optional<PoolSummary> east = pools->Find("east");
    ASSERT_TRUE(east);
    EXPECT_EQ(east->taken, 3);
    EXPECT_EQ(east->Free(), 0);
}

// Several stations (each its own connection) take rows at once: every row
// goes to exactly one unit, and the units beyond the rows get none.
TEST_P(AccountPoolsTest, StationsTakingAtOnceNeverShareARow) {
    {
        // The scope closes the importing handle before the station threads open their own.
        std::unique_ptr<AccountPools> pools = Open();
        ASSERT_TRUE(pools->Import(Pool("east", 40, ""))) << pools->Error();
    }
    constexpr int kStations = 4;
    // 4 stations times 15 units gives 60 units competing for 40 rows.
    constexpr int kUnits = 15; // each: 60 units for 40 rows
    std::mutex lock;
    // Shared by all threads and written only under lock.
    std::map<int, std::vector<int>> takers; // row -> units
    std::atomic<int> empty{0}, failed{0};
    std::vector<std::thread> stations;
    for (int s = 0; s < kStations; ++s) {
        stations.emplace_back([&, s] {
            std::unique_ptr<AccountPools> pools = Open();
            for (int u = 0; u < kUnits; ++u) {
                // Units are numbered 1 to 60 across all stations, so every MAC is distinct; the
                // number also serves as takenMs.
                const int unit = s * kUnits + u + 1;
                PoolRow row;
                // Each MAC takes once, so Held, Failed or NoPool all count as failed here.
                switch (pools->Take("east", Mac(unit), "bench-" + std::to_string(s), unit, row)) {
                case AccountPools::Took::Taken: {
                    std::lock_guard<std::mutex> guard(lock);
                    takers[row.row].push_back(unit);
                    break;
                }
                case AccountPools::Took::Empty:
                    ++empty;
                    break;
                default:
                    ++failed;
                }
            }
        });
    }
    for (std::thread& t : stations)
        t.join();
    EXPECT_EQ(failed.load(), 0);
    // 60 units minus 40 rows leaves 20 that must find the pool Empty.
    EXPECT_EQ(empty.load(), kStations * kUnits - 40);
    // Exactly 40 distinct rows taken, and the loop below checks that each went to a single unit.
    ASSERT_EQ(takers.size(), 40u);
    for (const auto& [row, units] : takers)
        EXPECT_EQ(units.size(), 1u) << "row " << row;
}

// Runs every AccountPoolsTest case once per store and names the instances after it.
INSTANTIATE_TEST_SUITE_P(Stores, AccountPoolsTest, ::testing::Values(Store::Local, Store::Shared),
                         [](const ::testing::TestParamInfo<Store>& info) {
                             return info.param == Store::Local ? "Local" : "Shared";
                         });

TEST(LocalPools, LiveInTheHistoryFileOwnerOnlyAndNeverThroughALink) {
    qvtest::TempProgramDir dir;
    {
        std::unique_ptr<AccountPools> pools = OpenLocalPools(dir.path());
        ASSERT_EQ(pools->Error(), "");
        ASSERT_TRUE(pools->Import(Pool("east", 1, "")));
    }
    // Only the owner may read or write the file holding the pools.
    struct stat st {};
    ASSERT_EQ(stat(dir.file(LocalHistory::kFileName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The history and the pools share the file.
    LocalHistory history(dir.path());
    EXPECT_TRUE(history.IsOpen()) << history.OpenError();

    qvtest::TempProgramDir other;
    // Links another program directory's history file to the real one; opening pools through the
    // link must fail with an error that mentions the link, and List then returns nothing.
    ASSERT_EQ(symlink(dir.file(LocalHistory::kFileName).c_str(),
                      other.file(LocalHistory::kFileName).c_str()),
              0);
    std::unique_ptr<AccountPools> linked = OpenLocalPools(other.path());
    EXPECT_NE(linked->Error().find("symbolic link"), std::string::npos) << linked->Error();
    EXPECT_FALSE(linked->List());
}

TEST(SharedPools, AnUnreachableServerIsAFailureNamedWithoutItsPassword) {
    qvtest::TempProgramDir dir;
    std::unique_ptr<AccountPools> pools =
        OpenSharedPools("host=" + dir.path() + " dbname=none password=hunter2 connect_timeout=2");
    EXPECT_NE(pools->Error(), "");
    EXPECT_EQ(pools->Error().find("hunter2"), std::string::npos);
    PoolRow row;
    // With no connection Take reports Failed rather than Empty or NoPool.
    EXPECT_EQ(pools->Take("east", Mac(1), "bench-1", 1, row), AccountPools::Took::Failed);
    EXPECT_FALSE(pools->List());
}

} // namespace
