/*
 * Tests the device store, which keeps discovered devices in an SQLite table ap_info inside data.db
 * in the program folder. Each test makes a temporary program folder and a message sink that
 * records what would be shown to the operator, then builds a store on that folder. Devices go in
 * through SaveDiscoveredDevice, statuses change through the Set calls, and results come back
 * through LoadDevicePage, GetDeviceByMac, GetFirstDevice and the Get status calls. The cases cover
 * the file's life from open to close, failed opens, paging, sort order, filtering, status rules
 * and text widths.
 */
#include "records/CSqlManagement.h"

#include "RecordTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using recordtest::Addr;
using recordtest::Device;
using recordtest::DeviceTexts;
using recordtest::Mac;
using recordtest::Padded;

namespace {

// The exact text that a failed open must put into the sink, once and only once.
constexpr const char* kOpenFailed = "Failed to open database, unable to get data.";

// Collects the mac field of each record in list order, so that comparing two vectors checks the
// order as well as the contents. Each char array is read up to its first zero byte.
std::vector<std::string> Macs(const std::vector<ap_info_stu>& records) {
    std::vector<std::string> out;
    for (const auto& r : records)
        out.push_back(r.mac);
    return out;
}

// Compares every byte, padding included, with a zeroed record. Tests fill a record with 0x55
// first, so this proves that a lookup cleared the whole record rather than leaving it untouched.
bool AllZero(const ap_info_stu& record) {
    ap_info_stu zero;
    std::memset(&zero, 0, sizeof zero);
    return std::memcmp(&record, &zero, sizeof zero) == 0;
}

// Members are built in declaration order. The folder must exist before the store opens a file in
// it, so dir comes first. The store is held in a unique_ptr so that a test can destroy it early
// with reset and check what happens to the file.
class StoreTest : public ::testing::Test {
protected:
    qvtest::TempProgramDir dir;
    qvtest::RecordingMessageSink sink;
    std::unique_ptr<CSqlManagement> store = std::make_unique<CSqlManagement>(dir.path());

    // The arguments are in a different order from LoadDevicePage: records come first and page
    // before size. The defaults load page 1 of 48 rows, sorted by MAC ascending, with no filter.
    DevicePage Load(std::vector<ap_info_stu>& records, int page = 1, int size = 48,
                    int key = SortByMac, bool ascending = true, const QString& filter = {}) {
        return store->LoadDevicePage(key, records, size, page, ascending, filter);
    }
    // One page of 100000 rows is larger than any table these tests build, so it returns every row.
    std::vector<std::string> AllMacs(int key = SortByMac, bool ascending = true,
                                     const QString& filter = {}) {
        std::vector<ap_info_stu> records;
        Load(records, 1, 100000, key, ascending, filter);
        return Macs(records);
    }
    // The stored text of one column of the MAC's row, read back through a
    // radio column so it comes out exactly as the table gives it.
    std::string StoredText(const std::string& mac, const std::string& column) {
        // The UPDATE has no WHERE clause, so it overwrites ap_ssid2 in every row. Call this only
        // after any checks on ap_ssid2 are done.
        EXPECT_TRUE(store->ExecuteSql("UPDATE ap_info SET ap_ssid2=" + column));
        ap_info_stu record;
        EXPECT_TRUE(store->GetDeviceByMac(Addr(mac), record));
        return record.ap_ssid2;
    }
};

} // namespace

// A fresh store opens without a message and gives an empty first page that still counts as ok,
// with zero pages. Destroying the store removes the file it made.
TEST_F(StoreTest, FreshStoreIsEmptyAndLivesInTheProgramFolder) {
    EXPECT_TRUE(store->IsOpen());
    EXPECT_EQ(store->DatabasePath(), dir.file("data.db"));
    EXPECT_TRUE(std::filesystem::exists(dir.file("data.db")));
    EXPECT_TRUE(sink.texts().empty());

    std::vector<ap_info_stu> records;
    DevicePage page = Load(records);
    EXPECT_TRUE(page.ok);
    EXPECT_EQ(page.pageCount, 0);
    EXPECT_EQ(page.total, 0);
    EXPECT_TRUE(records.empty());

    // Destroying the store must delete data.db, so nothing from this run is left for the next one.
    store.reset();
    EXPECT_FALSE(std::filesystem::exists(dir.file("data.db")));
}

// An earlier run's database holds a row with para status 4. The new store must begin with an empty
// table, so the old row's status reads as 0 and the count is 0.
TEST(StoreLifecycle, FileOfAnEarlierRunIsDiscarded) {
    qvtest::TempProgramDir dir;
    qvtest::RecordingMessageSink sink;
    {
        // A real database with a row, as an earlier run would leave it.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(dir.file("data.db").c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TABLE ap_info(ID INTEGER PRIMARY KEY,mac char(18),"
                               "ap_para_status integer);"
                               "INSERT INTO ap_info(mac,ap_para_status) "
                               "VALUES('AA:BB:CC:00:00:01 ',4)",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    // A journal lying beside the old file must be removed along with it.
    dir.write("data.db-journal", "stale journal of another file");

    CSqlManagement store(dir.path());
    ASSERT_TRUE(store.IsOpen());
    EXPECT_TRUE(sink.texts().empty());
    EXPECT_FALSE(std::filesystem::exists(dir.file("data.db-journal")));
    std::vector<ap_info_stu> records;
    EXPECT_EQ(store.LoadDevicePage(SortByMac, records, 48, 1, true, {}).total, 0);
    EXPECT_EQ(store.GetParaStatus(Addr(1)), 0);
    EXPECT_TRUE(store.SaveDiscoveredDevice(Device(Mac(1))));
}

// Bytes that are not a database are replaced without any message to the operator.
TEST(StoreLifecycle, GarbageFileIsReplaced) {
    qvtest::TempProgramDir dir;
    qvtest::RecordingMessageSink sink;
    dir.write("data.db", "not a database at all");
    CSqlManagement store(dir.path());
    EXPECT_TRUE(store.IsOpen());
    EXPECT_TRUE(store.SaveDiscoveredDevice(Device(Mac(1))));
    EXPECT_TRUE(sink.texts().empty());
}

// data.db is a symbolic link to another file. The store must replace the link with its own regular
// file instead of writing through it, and the link's target must come through unchanged.
TEST(StoreLifecycle, LinkAtTheNameIsRemovedAndTheFileIsTheOwnersOnly) {
    qvtest::TempProgramDir dir;
    qvtest::RecordingMessageSink sink;
    dir.write("secret", "root only\n");
    ASSERT_EQ(::symlink(dir.file("secret").c_str(), dir.file("data.db").c_str()), 0);
    // With the umask set to 0, a mode of 0600 proves that the store sets the permissions itself.
    // The old umask is restored right after construction so that later tests are not affected.
    const mode_t old = ::umask(0);
    {
        CSqlManagement store(dir.path());
        ::umask(old);
        ASSERT_TRUE(store.IsOpen());
        EXPECT_TRUE(store.SaveDiscoveredDevice(Device(Mac(1))));
        struct stat st {};
        // lstat does not follow links, so S_ISREG here shows that the name no longer points
        // elsewhere.
        ASSERT_EQ(::lstat(dir.file("data.db").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // Stored keys: readable by the owner alone, whatever the umask.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
    // The link target still holds its original bytes after the store has written and closed.
    EXPECT_EQ(qvtest::ReadFileBytes(dir.file("secret")), "root only\n");
}

// Each way the file cannot be made: one message, then every operation fails.
struct FailedOpenCase {
    // Used as the suffix in the instantiated test names.
    const char* name;
    // Prepares the temporary folder if needed and returns the folder path that is handed to the
    // store.
    std::function<std::string(const qvtest::TempProgramDir&)> folder;
};

// Runs the same checks for each way of making the database file fail.
class FailedOpenTest : public ::testing::TestWithParam<FailedOpenCase> {};

TEST_P(FailedOpenTest, ShowsMessageOnceAndEveryOperationFails) {
    qvtest::TempProgramDir dir;
    qvtest::RecordingMessageSink sink;
    // Runs the case's setup, which may create files inside dir before the store is built.
    const std::string folder = GetParam().folder(dir);
    CSqlManagement store(folder);

    EXPECT_FALSE(store.IsOpen());
    ASSERT_EQ(sink.texts(), std::vector<std::string>{kOpenFailed});

    EXPECT_FALSE(store.ExecuteSql("DELETE FROM ap_info"));
    EXPECT_FALSE(store.ClearDevices());
    EXPECT_FALSE(store.SaveDiscoveredDevice(Device(Mac(1))));
    EXPECT_FALSE(store.SetParaStatus(Addr(1), OperateSuccess));
    EXPECT_FALSE(store.SetLogStatus(Addr(1), OperateSuccess));
    EXPECT_EQ(store.GetParaStatus(Addr(1)), 0);
    EXPECT_EQ(store.GetLogStatus(Addr(1)), 0);

    ap_info_stu record;
    // The fill shows that even a failed lookup zeroes the record it was given.
    std::memset(&record, 0x55, sizeof record);
    EXPECT_FALSE(store.GetDeviceByMac(Addr(1), record));
    EXPECT_TRUE(AllZero(record));

    std::vector<ap_info_stu> records;
    // These loops assume the sort keys are the consecutive integers from SortByMac to SortByDate.
    for (int key = SortByMac; key <= SortByDate; ++key) {
        DevicePage page = store.LoadDevicePage(key, records, 48, 1, true, QStringLiteral("AA"));
        EXPECT_FALSE(page.ok);
        EXPECT_EQ(page.pageCount, 0);
        EXPECT_EQ(page.total, 0);
    }
    EXPECT_TRUE(records.empty());
    // No operation after the failed open adds a second message.
    EXPECT_EQ(sink.texts().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Store, FailedOpenTest,
    ::testing::Values(FailedOpenCase{"MissingFolder",
                                     [](const qvtest::TempProgramDir& d) {
                                         // A folder path that does not exist.
                                         return d.file("no/such/folder/");
                                     }},
                      // Something at data.db that cannot be removed: its rows are never used.
                      FailedOpenCase{"UnremovableOldFile",
                                     [](const qvtest::TempProgramDir& d) {
                                         // Writing a file inside data.db makes data.db a directory
                                         // that holds a file.
                                         d.write("data.db/keep", "x");
                                         return d.path();
                                     }},
                      FailedOpenCase{"FolderIsAFile",
                                     [](const qvtest::TempProgramDir& d) {
                                         // The folder path names a regular file.
                                         d.write("plain", "x");
                                         return d.file("plain");
                                     }}),
    [](const auto& info) { return std::string(info.param.name); });

// dir.path() ends in a slash, which pop_back removes. The fixture's store is reset first so that
// only one store has data.db open at a time.
TEST_F(StoreTest, FolderWithoutTrailingSlashIsAccepted) {
    std::string folder = dir.path();
    folder.pop_back();
    store.reset();
    CSqlManagement other(folder);
    EXPECT_TRUE(other.IsOpen());
    EXPECT_EQ(other.DatabasePath(), dir.file("data.db"));
}

// Page counts and page contents for table sizes around one page of 48.
TEST_F(StoreTest, PagesSplitRowsIntoPagesOf48) {
    // Each case pairs a number of rows with the page count expected at 48 rows per page, for
    // example 97 rows giving 3 pages.
    struct Case {
        int rows;
        int pageCount;
    } cases[] = {{0, 0}, {1, 1}, {47, 1}, {48, 1}, {49, 2}, {96, 2}, {97, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        ASSERT_TRUE(store->ClearDevices());
        for (int i = 0; i < c.rows; ++i)
            ASSERT_TRUE(store->SaveDiscoveredDevice(Device(Mac(i))));

        std::vector<std::string> seen;
        // Reads one page past the last, which must come back empty while still reporting the true
        // counts.
        for (int page = 1; page <= c.pageCount + 1; ++page) {
            std::vector<ap_info_stu> records;
            DevicePage result = Load(records, page);
            ASSERT_TRUE(result.ok);
            EXPECT_EQ(result.pageCount, c.pageCount);
            EXPECT_EQ(result.total, c.rows);
            // Expected rows on a page, clamped to the range 0 to 48. With 97 rows, page 3 holds 97
            // - 96 = 1 row and page 4 holds 0, since 97 - 144 clamps to 0. With 49 rows, page 1
            // holds 48.
            const int expected = std::clamp(c.rows - (page - 1) * 48, 0, 48);
            EXPECT_EQ(static_cast<int>(records.size()), expected) << "page " << page;
            for (const auto& mac : Macs(records))
                seen.push_back(mac);
        }
        std::vector<std::string> all;
        for (int i = 0; i < c.rows; ++i)
            all.push_back(Mac(i));
        // Pages read in order must add up to every MAC exactly once, in the order Mac(0), Mac(1)
        // and so on, with no repeats or gaps at page edges.
        EXPECT_EQ(seen, all);
    }
}

// Page 0, negative pages, pages past the end and the largest int all give an ok result with no
// rows and the true counts. For the largest int, an offset of (page - 1) * 48 would not fit in an
// int.
TEST_F(StoreTest, PageOutsideTheRangeIsEmptyWithTrueCounts) {
    for (int i = 0; i < 49; ++i)
        ASSERT_TRUE(store->SaveDiscoveredDevice(Device(Mac(i))));
    for (int page : {0, -1, 3, 1000, 2147483647}) {
        std::vector<ap_info_stu> records;
        DevicePage result = Load(records, page);
        EXPECT_TRUE(result.ok) << page;
        EXPECT_EQ(result.pageCount, 2) << page;
        EXPECT_EQ(result.total, 49) << page;
        EXPECT_TRUE(records.empty()) << page;
    }
}

// LoadDevicePage adds to the list it is given rather than replacing it, so the record placed there
// first stays at index 0.
TEST_F(StoreTest, PageRecordsAreAppendedToTheList) {
    ASSERT_TRUE(store->SaveDiscoveredDevice(Device(Mac(1))));
    std::vector<ap_info_stu> records(1);
    std::strcpy(records[0].mac, "kept");
    EXPECT_TRUE(Load(records).ok);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_STREQ(records[0].mac, "kept");
    EXPECT_EQ(records[1].mac, Mac(1));
}

// A page size of zero or less, or a key outside the four sort keys, makes the load fail with zero
// counts and no records, even though a row exists.
TEST_F(StoreTest, InvalidPageSizeOrSortKeyFailsWithoutRecords) {
    ASSERT_TRUE(store->SaveDiscoveredDevice(Device(Mac(1))));
    struct Case {
        int key;
        int size;
    } cases[] = {{SortByMac, 0}, {SortByMac, -48}, {-1, 48}, {4, 48}};
    for (const auto& c : cases) {
        std::vector<ap_info_stu> records;
        DevicePage result = Load(records, 1, c.size, c.key);
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.total, 0);
        EXPECT_EQ(result.pageCount, 0);
        EXPECT_TRUE(records.empty());
    }
}

// Every sort key in both directions, read in pages of 2 so that the pages
// together must give the whole order without repeats or gaps.
TEST_F(StoreTest, OrdersByEachKeyAndDirection) {
    struct Row {
        std::string mac;
        std::string date;
        int para;
        int log;
    };
    // Status texts in byte order: OperateFail < OperateSuccess < Operating <
    // TransmitFail < TransmitFinish < WaitOperate; code 6 has no text (NULL,
    // first when ascending).
    const std::vector<Row> rows = {
        {"AA:BB:CC:00:00:05", "2026-03-01 00:00:00", Operating, TransmitFail},
        {"00:00:00:00:00:09", "2025-12-31 23:59:59", OperateFail, WaitOperate},
        {"FF:00:00:00:00:01", "2026-03-01 00:00:01", TransmitFinish, OperateSuccess},
        {"AA:BB:CC:00:00:04", "2026-01-15 12:00:00", 6, Operating},
        {"10:00:00:00:00:00", "2026-03-01 00:00:00", WaitOperate, 6},
    };
    // Each row gets its own date, set through the discovery texts, and its own para and log status
    // codes.
    for (const auto& r : rows) {
        DeviceTexts t;
        t.time = r.date;
        ASSERT_TRUE(store->SaveDiscoveredDevice(Device(r.mac, t)));
        ASSERT_TRUE(store->SetParaStatus(Addr(r.mac), r.para));
        ASSERT_TRUE(store->SetLogStatus(Addr(r.mac), r.log));
    }
    // keys[key] is indexed by the sort key's value, so this array must stay in the same order as
    // the keys from SortByMac to SortByDate. Statuses sort by their text, not their code.
    const std::function<std::string(const Row&)> keys[] = {
        [](const Row& r) { return r.mac; },
        [](const Row& r) { return StatusText(r.log); },
        [](const Row& r) { return StatusText(r.para); },
        [](const Row& r) { return r.date; },
    };
    for (int key = SortByMac; key <= SortByDate; ++key) {
        for (bool ascending : {true, false}) {
            SCOPED_TRACE(testing::Message() << "key " << key << (ascending ? " asc" : " desc"));
            // Indices into rows, which stable_sort puts into the expected order.
            std::vector<std::size_t> order(rows.size());
            for (std::size_t i = 0; i < order.size(); ++i)
                order[i] = i;
            // Equal keys keep the order in which the devices were found;
            // descending is the exact reverse of ascending.
            std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
                // StatusText(6) is empty, which sorts first, just as the stored NULL does when
                // ascending. For SortByDate, rows 0 and 4 share a date, so row 0 comes first
                // ascending and row 4 comes first descending.
                return keys[key](rows[a]) < keys[key](rows[b]);
            });
            if (!ascending)
                std::reverse(order.begin(), order.end());
            std::vector<std::string> expected;
            for (std::size_t i : order)
                expected.push_back(rows[i].mac);

            std::vector<ap_info_stu> records;
            // Three pages of 2 cover the 5 rows as 2 + 2 + 1, all added to one list in page order.
            for (int page = 1; page <= 3; ++page)
                ASSERT_TRUE(Load(records, page, 2, key, ascending).ok);
            EXPECT_EQ(Macs(records), expected);
        }
    }
}

TEST_F(StoreTest, FilterIsALiteralCaseSensitiveSubstringOfTheMac) {
    const std::vector<std::string> macs = {"AA:BB:CC:00:00:01", "AA:BB:CC:00:00:02",
                                           "AB:BB:CC:00:10:01", "A%_\\'B:XX:XX:XX:X"};
    for (const auto& mac : macs)
        ASSERT_TRUE(store->SaveDiscoveredDevice(Device(mac)));
    struct Case {
        const char* filter;
        std::vector<std::string> matches;
    } cases[] = {
        {"", macs},
        {"00:01", {macs[0]}},
        {"0:0", {macs[0], macs[1], macs[2]}},
        {"AA:BB:CC:00:00:02", {macs[1]}},
        {"aa", {}},       // case matters, as for every MAC comparison
        {"A_", {}},       // '_' is no wildcard ...
        {"%", {macs[3]}}, // ... and '%' matches only itself
        {"%_", {macs[3]}},
        {"_", {macs[3]}},
        {"\\", {macs[3]}},
        {"\\'", {macs[3]}},
        {"'", {macs[3]}},
        {"' OR '1'='1", {}},
        {"'; DELETE FROM ap_info; --", {}},
        {"\"", {}},
        {"ZZ", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        std::vector<ap_info_stu> records;
        // Every case is expected to succeed, whatever the filter's characters.
        DevicePage result = Load(records, 1, 48, SortByMac, true, QString::fromUtf8(c.filter));
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.total, static_cast<int>(c.matches.size()));
        // At most four rows can match, so a non-empty result always fits on one page.
        EXPECT_EQ(result.pageCount, c.matches.empty() ? 0 : 1);
        std::vector<std::string> expected = c.matches;
        // Results are in MAC order by byte. The MAC that starts with "A%" sorts before the ones
        // that start with "AA", since '%' comes before 'A'.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Macs(records), expected);
    }
    // Filters that look like SQL statements changed nothing: all four rows are still present.
    EXPECT_EQ(AllMacs().size(), macs.size());
}

// Only the second 60 MACs are expected to match "CC:10". Of those 60 matches, descending page 1
// holds 48 and page 2 holds the last 12, which end with the smallest matching MAC, Mac(0x100000 +
// 60).
TEST_F(StoreTest, FilteredPagesCountOnlyMatchingRows) {
    for (int i = 0; i < 120; ++i)
        ASSERT_TRUE(store->SaveDiscoveredDevice(Device(i < 60 ? Mac(i) : Mac(0x100000 + i))));
    std::vector<ap_info_stu> records;
    DevicePage result = Load(records, 2, 48, SortByMac, false, QStringLiteral("CC:10"));
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.total, 60);
    EXPECT_EQ(result.pageCount, 2);
    ASSERT_EQ(records.size(), 12u);
    EXPECT_EQ(records.back().mac, Mac(0x100000 + 60));
}

// Saving a MAC that is already stored updates its row: there is still one row per MAC, both
// statuses go back to WaitOperate, and the texts and date are replaced.
TEST_F(StoreTest, RediscoveryOverwritesTheRowAndResetsBothStatuses) {
    const std::string mac = Mac(7);
    ASSERT_TRUE(store->SaveDiscoveredDevice(Device(Mac(6))));
    ASSERT_TRUE(store->SaveDiscoveredDevice(Device(mac)));
    ASSERT_TRUE(store->SetParaStatus(Addr(mac), TransmitFinish));
    ASSERT_TRUE(store->SetLogStatus(Addr(mac), OperateFail));

    DeviceTexts later;
    later.time = "2026-05-06 07:08:09";
    later.ssid2 = "renamed";
    later.key5 = "";
    ASSERT_TRUE(store->SaveDiscoveredDevice(Device(mac, later)));

    EXPECT_EQ(AllMacs(), (std::vector<std::string>{Mac(6), mac})); // same row, same place
    EXPECT_EQ(store->GetParaStatus(Addr(mac)), WaitOperate);
    EXPECT_EQ(store->GetLogStatus(Addr(mac)), WaitOperate);
    ap_info_stu record;
    ASSERT_TRUE(store->GetDeviceByMac(Addr(mac), record));
    // Texts read back padded with blanks to their column width of 33.
    EXPECT_EQ(std::string(record.ap_ssid2), Padded("renamed", 33));
    EXPECT_EQ(std::string(record.ap_wpakey5), "");

    std::vector<ap_info_stu> records;
    ASSERT_TRUE(Load(records, 1, 48, SortByDate, false).ok);
    // Sorting by date, newest first, shows that the rediscovery's time replaced the old date.
    EXPECT_EQ(std::string(records[0].ap_date), Padded("2026-05-06 07:08:09", 33));

    // The status text columns are reset along with the codes.
    EXPECT_EQ(StoredText(mac, "ap_para_status_str"), Padded("WaitOperate", 33));
    EXPECT_EQ(StoredText(mac, "ap_log_status_str"), Padded("WaitOperate", 33));
}

// Setting one status of a device changes neither its other status nor another device's, which
// stays at WaitOperate.
TEST_F(StoreTest, StatusesOfOneDeviceAreIndependent) {
    const std::string mac = Mac(1);
    ASSERT_TRUE(store->SaveDiscoveredDevice(Device(mac)));
    ASSERT_TRUE(store->SaveDiscoveredDevice(Device(Mac(2))));
    EXPECT_TRUE(store->SetParaStatus(Addr(mac), Operating));
    EXPECT_TRUE(store->SetLogStatus(Addr(mac), TransmitFail));
    EXPECT_TRUE(store->SetParaStatus(Addr(mac), OperateSuccess));
    EXPECT_EQ(store->GetParaStatus(Addr(mac)), OperateSuccess);
    EXPECT_EQ(store->GetLogStatus(Addr(mac)), TransmitFail);
    EXPECT_EQ(store->GetParaStatus(Addr(2)), WaitOperate);
    EXPECT_EQ(StoredText(mac, "ap_para_status_str"), Padded("OperateSuccess", 33));
    EXPECT_EQ(StoredText(mac, "ap_log_status_str"), Padded("TransmitFail", 33));

    std::vector<ap_info_stu> records;
    ASSERT_TRUE(Load(records).ok);
    EXPECT_EQ(records[0].ap_para_status, OperateSuccess);
    EXPECT_EQ(records[0].ap_log_status, TransmitFail);
}

// A transfer outcome is written only when no operate verdict, OperateSuccess or OperateFail, is
// already stored. The call returns whether it wrote.
TEST_F(StoreTest, TransferOutcomeNeverHidesAVerdictThatCameFirst) {
    const std::string mac = Mac(1);
    ASSERT_TRUE(store->SaveDiscoveredDevice(Device(mac)));
    struct Case {
        int before;
        int outcome;
        int after;
    };
    const Case cases[] = {
        {Operating, TransmitFinish, TransmitFinish},
        {Operating, TransmitFail, TransmitFail},
        {OperateSuccess, TransmitFinish, OperateSuccess},
        {OperateFail, TransmitFinish, OperateFail},
        {OperateSuccess, TransmitFail, OperateSuccess},
        {WaitOperate, TransmitFail, TransmitFail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " then " << c.outcome);
        ASSERT_TRUE(store->SetParaStatus(Addr(mac), c.before));
        ASSERT_TRUE(store->SetLogStatus(Addr(mac), c.before));
        // The expected return is true exactly when the status changed to the outcome. For example,
        // OperateSuccess followed by TransmitFinish keeps OperateSuccess and returns false.
        EXPECT_EQ(store->SetParaTransferStatus(Addr(mac), c.outcome), c.after == c.outcome);
        EXPECT_EQ(store->SetLogTransferStatus(Addr(mac), c.outcome), c.after == c.outcome);
        EXPECT_EQ(store->GetParaStatus(Addr(mac)), c.after);
        EXPECT_EQ(store->GetLogStatus(Addr(mac)), c.after);
    }
    // A MAC with no row gives false.
    EXPECT_FALSE(store->SetParaTransferStatus(Addr(9), TransmitFinish));
}

// Codes that have no text, here -1 and 6, are stored and read back as they are, with an empty
// status text.
TEST_F(StoreTest, CodeWithoutTextIsStoredWithAnEmptyText) {
    const std::string mac = Mac(1);
    ASSERT_TRUE(store->SaveDiscoveredDevice(Device(mac)));
    for (int code : {-1, 6}) {
        EXPECT_TRUE(store->SetParaStatus(Addr(mac), code));
        EXPECT_EQ(store->GetParaStatus(Addr(mac)), code);
        EXPECT_EQ(StoredText(mac, "ap_para_status_str"), "");
    }
}

TEST_F(StoreTest, UnknownMacOrAnotherSpellingFindsNoRow) {
    // Rows stored under other spellings of the MAC: a lookup compares the
    // exact text form, so none of them is the MAC's row.
    const char* spellings[] = {
        "aa:bb:cc:dd:ee:0f", // lower case
        "AA-BB-CC-DD-EE-0F", "AABBCCDDEE0F",
        "AA:BB:CC:DD:EE:0", // cut short
    };
    for (const char* text : spellings)
        ASSERT_TRUE(store->SaveDiscoveredDevice(Device(text)));
    for (const char* mac : {"AA:BB:CC:DD:EE:0F", "AA:BB:CC:DD:EE:00"}) {
        SCOPED_TRACE(mac);
        EXPECT_FALSE(store->SetParaStatus(Addr(mac), OperateFail));
        EXPECT_FALSE(store->SetLogStatus(Addr(mac), OperateFail));
        EXPECT_EQ(store->GetParaStatus(Addr(mac)), 0);
        EXPECT_EQ(store->GetLogStatus(Addr(mac)), 0);
        ap_info_stu record;
        std::memset(&record, 0x55, sizeof record);
        // Unlike a failed open, a lookup that finds no row returns true, with the record cleared.
        EXPECT_TRUE(store->GetDeviceByMac(Addr(mac), record));
        EXPECT_TRUE(AllZero(record));
    }
    // Only the exact spelling matches. The other four rows keep para status 0.
    ASSERT_TRUE(store->SaveDiscoveredDevice(Device("AA:BB:CC:DD:EE:0F")));
    ASSERT_TRUE(store->SetParaStatus(Addr("AA:BB:CC:DD:EE:0F"), Operating));
    EXPECT_EQ(store->GetParaStatus(Addr("AA:BB:CC:DD:EE:0F")), Operating);
    EXPECT_EQ(store->GetLogStatus(Addr("AA:BB:CC:DD:EE:0F")), WaitOperate);
    EXPECT_EQ(store->GetParaStatus(Addr("AA:BB:CC:DD:EE:00")), 0);
    std::vector<ap_info_stu> records;
    ASSERT_TRUE(Load(records).ok);
    ASSERT_EQ(records.size(), 5u);
    for (const ap_info_stu& r : records)
        EXPECT_EQ(r.ap_para_status, std::string(r.mac) == "AA:BB:CC:DD:EE:0F" ? Operating : 0)
            << r.mac;
}

// GetDeviceByMac fills the MAC and the four radio texts. The date and both statuses stay zero even
// though a status was set. A 64-byte key fills its column exactly, so it has no padding.
TEST_F(StoreTest, DeviceByMacFillsMacAndRadioTextsOnly) {
    DeviceTexts t;
    t.ssid2 = "home";
    t.ssid5 = "";
    t.key2 = std::string(64, 'k');
    t.key5 = "secret";
    ASSERT_TRUE(store->SaveDiscoveredDevice(Device(Mac(3), t)));
    ASSERT_TRUE(store->SetParaStatus(Addr(3), TransmitFinish));

    ap_info_stu record;
    std::memset(&record, 0x55, sizeof record);
    ASSERT_TRUE(store->GetDeviceByMac(Addr(3), record));
    EXPECT_EQ(std::string(record.mac), Mac(3));
    EXPECT_EQ(std::string(record.ap_ssid2), Padded("home", 33));
    EXPECT_EQ(std::string(record.ap_ssid5), ""); // empty text is NULL: no blanks
    EXPECT_EQ(std::string(record.ap_wpakey2), std::string(64, 'k'));
    EXPECT_EQ(std::string(record.ap_wpakey5), Padded("secret", 64));
    EXPECT_EQ(std::string(record.ap_date), "");
    EXPECT_EQ(record.ap_para_status, 0);
    EXPECT_EQ(record.ap_log_status, 0);
}

// On an empty table the call succeeds with a zeroed record. The first row is the first one saved,
// Mac(9), not the lowest MAC. An empty MacAddress matches no row.
TEST_F(StoreTest, FirstDeviceIsTheFirstRow) {
    ap_info_stu record;
    EXPECT_TRUE(store->GetFirstDevice(record));
    EXPECT_TRUE(AllZero(record));
    ASSERT_TRUE(store->SaveDiscoveredDevice(Device(Mac(9))));
    ASSERT_TRUE(store->SaveDiscoveredDevice(Device(Mac(1))));
    EXPECT_TRUE(store->GetFirstDevice(record));
    EXPECT_EQ(std::string(record.mac), Mac(9));
    EXPECT_FALSE(store->SetParaStatus(MacAddress(), Operating));
    EXPECT_EQ(store->GetParaStatus(MacAddress()), 0);
}

// What a discovery reply carries, and what the table and the record keep.
TEST_F(StoreTest, TextsAreKeptToColumnAndFieldWidths) {
    // One character that takes two bytes in UTF-8.
    const std::string e = "\xC3\xA9"; // é: two bytes, one character
    std::string e17;
    for (int i = 0; i < 17; ++i)
        e17 += e;
    struct Case {
        const char* name;
        std::string ssid2, ssid5, key2, key5;
        std::string readSsid2, readSsid5, readKey2, readKey5;
    } cases[] = {
        // Fields without a terminating zero are read whole, never into the next.
        {"FullFields", std::string(34, 'a'), std::string(34, 'b'), std::string(66, 'c'),
         std::string(66, 'd'), std::string(33, 'a'), std::string(33, 'b'), std::string(64, 'c'),
         std::string(64, 'd')},
        {"ShortTexts", "x", "y z", "k", "", Padded("x", 33), Padded("y z", 33), Padded("k", 64),
         ""},
        // 17 two-byte characters plus 16 blanks: 50 bytes, cut to 33 on a
        // character boundary (16 characters).
        {"MultiByte", e17, "", "", e17, e17.substr(0, 32), "", "", e17 + std::string(31, ' ')},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceTexts t;
        t.ssid2 = c.ssid2;
        t.ssid5 = c.ssid5;
        t.key2 = c.key2;
        t.key5 = c.key5;
        t.time = std::string(40, '9'); // a time without zero: 32 bytes, cut to 33 columns
        // Each case uses a fresh MAC, so rows do not overwrite each other.
        const std::string mac = Mac(++n);
        ASSERT_TRUE(store->SaveDiscoveredDevice(Device(mac, t)));

        ap_info_stu record;
        ASSERT_TRUE(store->GetDeviceByMac(Addr(mac), record));
        EXPECT_EQ(std::string(record.ap_ssid2), c.readSsid2);
        EXPECT_EQ(std::string(record.ap_ssid5), c.readSsid5);
        EXPECT_EQ(std::string(record.ap_wpakey2), c.readKey2);
        EXPECT_EQ(std::string(record.ap_wpakey5), c.readKey5);

        std::vector<ap_info_stu> records;
        // Filtering by the full MAC loads just this row through the page path, which also fills
        // the date.
        ASSERT_TRUE(Load(records, 1, 48, SortByMac, true, QString::fromStdString(mac)).ok);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(std::string(records[0].ap_date), Padded(std::string(32, '9'), 33));
        EXPECT_EQ(std::string(records[0].ap_ssid2), c.readSsid2);
        EXPECT_EQ(std::string(records[0].ap_wpakey5), c.readKey5);
    }
}

// Rows written directly with SQL read back padded like saved rows. Columns that were not set read
// back as empty text or 0.
TEST_F(StoreTest, RowsWrittenByStatementsReadBackPadded) {
    ASSERT_TRUE(store->ExecuteSql(
        "INSERT INTO ap_info(mac,ap_ssid2,ap_para_status) VALUES('AA:BB:CC:DD:EE:FF','n',2)"));
    std::vector<ap_info_stu> records;
    ASSERT_TRUE(Load(records).ok);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(std::string(records[0].mac), "AA:BB:CC:DD:EE:FF");
    EXPECT_EQ(std::string(records[0].ap_ssid2), Padded("n", 33));
    EXPECT_EQ(std::string(records[0].ap_ssid5), "");
    EXPECT_EQ(records[0].ap_para_status, 2);
    EXPECT_EQ(records[0].ap_log_status, 0);
}

// A bad statement or a missing table returns false without showing a message, and the store stays
// usable.
TEST_F(StoreTest, ExecuteSqlReportsWhetherTheStatementWasAccepted) {
    EXPECT_TRUE(store->ExecuteSql("DELETE FROM ap_info"));
    EXPECT_FALSE(store->ExecuteSql("DELETE * FROM ap_info"));
    EXPECT_FALSE(store->ExecuteSql("select * from no_such_table"));
    EXPECT_TRUE(sink.texts().empty()); // rejected statements are not shown to the operator
    EXPECT_TRUE(store->SaveDiscoveredDevice(Device(Mac(1))));
}

// Clearing an empty table also succeeds. After a clear, status lookups find no row and a status
// set fails, and clearing again still succeeds.
TEST_F(StoreTest, ClearDevicesEmptiesTheTable) {
    EXPECT_TRUE(store->ClearDevices());
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(store->SaveDiscoveredDevice(Device(Mac(i))));
    ASSERT_TRUE(store->SetLogStatus(Addr(2), TransmitFinish));
    EXPECT_TRUE(store->ClearDevices());
    for (int key = SortByMac; key <= SortByDate; ++key) {
        std::vector<ap_info_stu> records;
        DevicePage result = Load(records, 1, 48, key);
        EXPECT_TRUE(result.ok);
        EXPECT_EQ(result.total, 0);
        EXPECT_EQ(result.pageCount, 0);
        EXPECT_TRUE(records.empty());
    }
    EXPECT_EQ(store->GetLogStatus(Addr(2)), 0);
    EXPECT_FALSE(store->SetLogStatus(Addr(2), TransmitFinish));
    EXPECT_TRUE(store->ClearDevices());
}

// Close may be called twice. It deletes the file, and every call afterwards fails or returns 0.
TEST_F(StoreTest, ClosedStoreFailsEverything) {
    ASSERT_TRUE(store->SaveDiscoveredDevice(Device(Mac(1))));
    store->Close();
    store->Close();
    EXPECT_FALSE(store->IsOpen());
    EXPECT_FALSE(std::filesystem::exists(dir.file("data.db")));
    EXPECT_FALSE(store->SetParaStatus(Addr(1), Operating));
    EXPECT_EQ(store->GetParaStatus(Addr(1)), 0);
    std::vector<ap_info_stu> records;
    EXPECT_FALSE(Load(records).ok);
    EXPECT_FALSE(store->ClearDevices());
}

// Codes 0 to 5 map to these texts in this order; any other code gives an empty text.
TEST(StatusText, CodesAndTexts) {
    const char* texts[] = {"WaitOperate", "Operating",      "OperateSuccess",
                           "OperateFail", "TransmitFinish", "TransmitFail"};
    for (int code = 0; code < 6; ++code)
        EXPECT_EQ(StatusText(code), texts[code]);
    for (int code : {-1, 6, 1000})
        EXPECT_EQ(StatusText(code), "");
}

// GetInstance always returns the same store, placed in the program folder. Shutdown closes it and
// deletes the file, yet GetInstance still returns the same closed object, whose calls fail.
// Shutdown may be called again.
TEST(StoreInstance, OneStoreInTheProgramFolderUntilShutdown) {
    qvtest::TempProgramDir dir;
    qvtest::RecordingMessageSink sink;
    CSqlManagement* store = CSqlManagement::GetInstance();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(CSqlManagement::GetInstance(), store);
    EXPECT_TRUE(store->IsOpen());
    EXPECT_EQ(store->DatabasePath(), dir.file("data.db"));
    EXPECT_TRUE(store->SaveDiscoveredDevice(Device(Mac(1))));

    CSqlManagement::Shutdown();
    EXPECT_FALSE(std::filesystem::exists(dir.file("data.db")));
    EXPECT_EQ(CSqlManagement::GetInstance(), store);
    EXPECT_FALSE(store->SetParaStatus(Addr(1), Operating));
    EXPECT_EQ(store->GetParaStatus(Addr(1)), 0);
    CSqlManagement::Shutdown();
}
