// The history page's core: the search a filter text makes, the attempts it
// lists from this station's history.db (or the shared one, else this one
// with the reason), and their CSV.
#include "station/HistoryView.h"

#include "history/LocalHistory.h"
#include "history/SharedHistory.h"
#include "station/StationHistory.h"
#include "tests/history/HistoryTestSupport.h"
#include "tests/history/PgServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>

using namespace historytest;
using historytest::PgServer;

namespace {

struct QueryCase {
    const char* filter;
    std::optional<MacAddress> mac;
    std::string value;
};

// The cases show which filters count as a MAC: colons, dashes or twelve bare hex digits, with
// surrounding blanks trimmed. Five groups such as "02:00:00:00:00" are not a MAC, so they become a
// value search, kept as typed. A blank or whitespace-only filter sets neither field, so nothing
// narrows the search but the limit.
TEST(HistoryViewTest, AFilterThatReadsAsAMacSearchesTheDeviceAnythingElseItsValues) {
    const QueryCase cases[] = {
        {"", std::nullopt, ""},
        {"  \t", std::nullopt, ""},
        {"02:00:00:00:00:07", Mac(7), ""},
        {" 02-00-00-00-00-07 ", Mac(7), ""},
        {"020000000007", Mac(7), ""},
        {"02:00:00:00:00", std::nullopt, "02:00:00:00:00"},
        {" user7@isp ", std::nullopt, "user7@isp"},
        {"LOID 7", std::nullopt, "LOID 7"},
    };
    for (const QueryCase& c : cases) {
        const HistoryQuery query = HistoryView::QueryFor(c.filter);
        EXPECT_EQ(query.mac, c.mac) << c.filter;
        EXPECT_EQ(query.value, c.value) << c.filter;
        EXPECT_EQ(query.limit, HistoryView::kLimit) << c.filter;
        // Whatever the filter, the query sets no time bounds, outcome or station, so only the MAC
        // or value and kLimit narrow the listing.
        EXPECT_FALSE(query.sinceMs || query.untilMs || query.outcome || !query.station.empty());
    }
}

// Builds a StationHistory in a temporary program folder as station "bench-1", operator "alice",
// version "V9", with an optional shared-history url. FilterRecords is stored in the local history
// and flushed before any test lists it.
class HistoryViewListTest : public ::testing::Test {
protected:
    // The url defaults to empty. With an empty url the listings below come only from the local
    // history; the unreachable subclass passes one.
    explicit HistoryViewListTest(const std::string& url = {})
        : history(dir.path(), {"bench-1", "alice", "V9"}, url) {
        records = FilterRecords();
        for (const HistoryRecord& r : records)
            history.Local().Put(r);
        history.Local().Flush();
    }
    std::vector<std::string> Ids(const std::vector<HistoryRecord>& rs) const {
        std::vector<std::string> ids;
        for (const HistoryRecord& r : rs)
            ids.push_back(r.id);
        return ids;
    }
    // Turns indexes into records, in the order FilterRecords gave them, into ids, so each expected
    // listing can be written as a short index list.
    std::vector<std::string> Ids(const std::vector<int>& indexes) const {
        std::vector<std::string> ids;
        for (int i : indexes)
            ids.push_back(records[static_cast<std::size_t>(i)].id);
        return ids;
    }

    qvtest::TempProgramDir dir;
    StationHistory history;
    std::vector<HistoryRecord> records;
    HistoryView view;
};

// The empty filter gives {3, 2, 1, 0}, newest first. A filter matches a whole LOID, PPPoE user,
// SSID or MAC, so "ali" finds nothing although "alice" finds two.
TEST_F(HistoryViewListTest, ListsTheLocalAttemptsTheFilterFindsNewestFirst) {
    const struct {
        const char* filter;
        std::vector<int> expected;
    } cases[] = {
        {"", {3, 2, 1, 0}},
        {"02:00:00:00:00:01", {1, 0}},
        {"02-00-00-00-00-02", {2}},
        {"bob", {0}},        // second PPPoE user
        {"alice", {3, 0}},   // LOID or PPPoE user
        {" carol ", {2, 1}}, // SSID or PPPoE user
        {"net-a5", {0}},     // 5 GHz SSID
        {"ali", {}},         // only whole values
        {"02:00:00:00:00:09", {}},
    };
    for (const auto& c : cases) {
        const HistoryView::Listing listing = view.List(&history, c.filter, true);
        EXPECT_EQ(Ids(listing.records), Ids(c.expected)) << c.filter;
        EXPECT_FALSE(listing.shared);
        EXPECT_EQ(listing.sharedError, "");
    }
    // With no history installed, List returns an empty listing rather than failing.
    EXPECT_TRUE(view.List(nullptr, "", true).records.empty()) << "no history installed";
}

class HistoryViewUnreachableTest : public HistoryViewListTest {
protected:
    // The socket folder does not exist, and connect_timeout=2 bounds each connection attempt to
    // two seconds so the test stays short.
    HistoryViewUnreachableTest()
        : HistoryViewListTest("host=/nonexistent-qv-socket-folder dbname=h connect_timeout=2") {}
};

TEST_F(HistoryViewUnreachableTest, AnUnreachableSharedHistoryFallsBackToTheLocalOneAndSaysWhy) {
    // Whether or not List may reconnect, the listing is the local one ({2, 1} for "carol"), and
    // the reason names PostgreSQL.
    for (bool reconnect : {true, false, true}) {
        const HistoryView::Listing listing = view.List(&history, "carol", reconnect);
        EXPECT_EQ(Ids(listing.records), Ids(std::vector<int>{2, 1}));
        EXPECT_FALSE(listing.shared);
        EXPECT_NE(listing.sharedError.find("PostgreSQL"), std::string::npos) << listing.sharedError;
    }
}

// Against a PostgreSQL server of the test's own (skipped without root).
TEST(HistoryViewSharedTest, ReadsTheSharedHistoryAndFallsBackWhileItIsDown) {
    // Unavailable() gives a nonempty reason when no server can be run here, and the test is
    // skipped with that reason.
    if (!PgServer::Unavailable().empty())
        GTEST_SKIP() << PgServer::Unavailable();
    PgServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    const std::string url = server.NewDatabase();
    ASSERT_FALSE(url.empty()) << server.error();
    // far is only in the shared history; near only here at first (the
    // station's forwarder may send it there meanwhile).
    HistoryRecord far = FullRecord(9, "far-away");
    far.loid = "LOID-far";
    {
        SharedHistory shared;
        ASSERT_TRUE(shared.Connect(url)) << shared.Error();
        ASSERT_TRUE(shared.Upsert({far}));
    }
    qvtest::TempProgramDir dir;
    StationHistory history(dir.path(), {"bench-1", "alice", "V9"}, url);
    HistoryRecord near = FullRecord(8, "bench-1");
    history.Local().Put(near);
    history.Local().Flush();
    HistoryView view;

    // With the server up, the LOID search is answered from the shared history, the only place
    // "far" exists.
    HistoryView::Listing listing = view.List(&history, "LOID-far", true);
    EXPECT_TRUE(listing.shared);
    EXPECT_EQ(listing.sharedError, "");
    ASSERT_EQ(listing.records.size(), 1u);
    EXPECT_EQ(listing.records[0].id, far.id);

    // Once the server is stopped, List without reconnecting falls back with a reason. "far" is
    // then not found, and the empty filter lists only the local "near".
    ASSERT_TRUE(server.Stop());
    listing = view.List(&history, "LOID-far", false);
    EXPECT_FALSE(listing.shared);
    EXPECT_NE(listing.sharedError, "");
    EXPECT_TRUE(listing.records.empty());
    listing = view.List(&history, "", false);
    EXPECT_FALSE(listing.shared);
    ASSERT_EQ(listing.records.size(), 1u);
    EXPECT_EQ(listing.records[0].id, near.id);

    // After a restart, a List that may not reconnect still reads locally. Only a List with
    // reconnect true reaches the shared history again.
    ASSERT_TRUE(server.Start()) << server.error();
    listing = view.List(&history, "LOID-far", false);
    EXPECT_FALSE(listing.shared) << "a failed shared history waits for the next showing";
    listing = view.List(&history, "LOID-far", true);
    EXPECT_TRUE(listing.shared) << listing.sharedError;
    ASSERT_EQ(listing.records.size(), 1u);
    EXPECT_EQ(listing.records[0].id, far.id);
}

// Pins TZ to UTC and restores the previous value, or unsets it, afterwards. The time column then
// reads the same on every machine, since startMs is turned into local time text.
class HistoryViewCsvTest : public ::testing::Test {
protected:
    HistoryViewCsvTest() {
        const char* tz = std::getenv("TZ");
        savedTz = tz ? std::optional<std::string>(tz) : std::nullopt;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    ~HistoryViewCsvTest() override {
        if (savedTz)
            ::setenv("TZ", savedTz->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    std::optional<std::string> savedTz;
};

TEST_F(HistoryViewCsvTest, TheCsvHasABomAHeaderAndEveryFieldQuoted) {
    // The station name holds quotes and a comma. In the CSV its quotes are doubled and the field
    // stays whole inside its own quotes.
    HistoryRecord full = FullRecord(4, "bench \"east\", 2");
    full.startMs = 1760000000000; // 2025-10-09 08:53:20 UTC
    full.outcome = AttemptOutcome::Succeeded;
    // A record with only an id and a MAC gives empty quoted fields, an empty time and the outcome
    // "unfinished".
    HistoryRecord bare;
    bare.id = NewRecordId();
    bare.mac = Mac(5);
    const std::string expected =
        "\xEF\xBB\xBF"
        "\"time\",\"station\",\"operator\",\"mac\",\"outcome\",\"loid\",\"pppoeUser\","
        "\"files\"\r\n"
        "\"2025-10-09 08:53:20\",\"bench \"\"east\"\", 2\",\"op4\",\"02:00:00:00:00:04\","
        "\"succeeded\",\"LOID4\",\"user4@isp\",\"cfg4.xml logo4.jpg\"\r\n"
        "\"\",\"\",\"\",\"02:00:00:00:00:05\",\"unfinished\",\"\",\"\",\"\"\r\n";
    EXPECT_EQ(HistoryView::Csv({full, bare}), expected);
    // An empty list still gives the BOM and the header line, up to and including its CRLF.
    EXPECT_EQ(HistoryView::Csv({}), expected.substr(0, expected.find("\r\n") + 2));
}

TEST(HistoryViewWriteTest, TheCsvFileIsMade0600AndNeverThroughALink) {
    qvtest::TempProgramDir dir;
    HistoryRecord r = FullRecord(1);
    const std::string csv = HistoryView::Csv({r});

    const std::string path = dir.file("out.csv");
    // WriteCsv writes exactly Csv's bytes and leaves the file with mode 0600.
    ASSERT_TRUE(HistoryView::WriteCsv(path, {r}));
    EXPECT_EQ(qvtest::ReadFileBytes(path), csv);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    dir.write("target.txt", "kept");
    // A symlink at the chosen path is replaced by a regular file holding the CSV, and the file it
    // pointed to keeps "kept".
    std::filesystem::create_symlink(dir.file("target.txt"), dir.file("link.csv"));
    ASSERT_TRUE(HistoryView::WriteCsv(dir.file("link.csv"), {r}));
    EXPECT_EQ(dir.read("target.txt"), "kept") << "the link's target is never written";
    EXPECT_FALSE(std::filesystem::is_symlink(dir.file("link.csv")));
    EXPECT_EQ(qvtest::ReadFileBytes(dir.file("link.csv")), csv);

    // A missing parent folder or an empty path makes WriteCsv return false.
    EXPECT_FALSE(HistoryView::WriteCsv(dir.file("missing/out.csv"), {r}));
    EXPECT_FALSE(HistoryView::WriteCsv("", {r}));
}

} // namespace
