// The shared history and the forwarder against a PostgreSQL server the test
// starts itself (see PgServer).
#include "history/SharedHistory.h"
#include "history/HistoryForwarder.h"
#include "history/LocalHistory.h"

#include "tests/history/HistoryTestSupport.h"
#include "tests/history/PgServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <memory>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using historytest::FullRecord;
using historytest::PgServer;

namespace {

template <class F> bool WaitFor(F&& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

HistoryForwarder::Options QuickOptions() {
    HistoryForwarder::Options options;
    options.batchSize = 25;
    options.pollInterval = std::chrono::milliseconds(50);
    options.minBackoff = std::chrono::milliseconds(100);
    options.maxBackoff = std::chrono::milliseconds(400);
    return options;
}

std::vector<HistoryRecord> AllOf(const std::string& conninfo, const std::string& station) {
    SharedHistory shared;
    if (!shared.Connect(conninfo))
        return {};
    HistoryQuery query;
    query.station = station;
    query.limit = 100000;
    return shared.Find(query);
}

} // namespace

class SharedHistoryTest : public historytest::PgServerTest {};

TEST_F(SharedHistoryTest, AnUpsertStoresEachIdOnceAndKeepsTheLatestState) {
    SharedHistory shared;
    ASSERT_TRUE(shared.Connect(conninfo_)) << shared.Error();
    HistoryRecord record = FullRecord(1, "s");
    struct Step {
        std::int64_t version;
        AttemptOutcome outcome;
        std::int64_t expectedVersion; // what is stored afterwards
    };
    for (const Step& step : {Step{2, AttemptOutcome::Unfinished, 2},
                             Step{2, AttemptOutcome::Unfinished, 2}, // the same state again
                             Step{5, AttemptOutcome::Succeeded, 5},  // a later state
                             Step{3, AttemptOutcome::Failed, 5},     // an older one, late
                             Step{5, AttemptOutcome::Failed, 5}}) {  // not later: kept
        HistoryRecord state = record;
        state.version = step.version;
        state.outcome = step.outcome;
        ASSERT_TRUE(shared.Upsert({state})) << shared.Error();
        const std::vector<HistoryRecord> stored = AllOf(conninfo_, "s");
        ASSERT_EQ(stored.size(), 1u) << step.version;
        EXPECT_EQ(stored[0].version, step.expectedVersion);
        if (step.expectedVersion == 5) {
            EXPECT_EQ(stored[0].outcome, AttemptOutcome::Succeeded);
        }
    }
    // Every field comes back as it was sent.
    record.version = 9;
    ASSERT_TRUE(shared.Upsert({record}));
    EXPECT_EQ(AllOf(conninfo_, "s"), std::vector<HistoryRecord>{record});
}

TEST_F(SharedHistoryTest, FindAppliesEachFilterNewestFirst) {
    SharedHistory shared;
    ASSERT_TRUE(shared.Connect(conninfo_)) << shared.Error();
    std::vector<HistoryRecord> records = historytest::FilterRecords();
    for (HistoryRecord& r : records)
        r.version = 1;
    ASSERT_TRUE(shared.Upsert(records)) << shared.Error();
    for (const historytest::FilterCase& c : historytest::FilterCases())
        EXPECT_EQ(historytest::Ids(shared.Find(c.query)),
                  historytest::ExpectedIds(records, c.expected))
            << c.name;
}

TEST_F(SharedHistoryTest, MessagesNeverShowThePassword) {
    for (const char* conninfo :
         {"host=/nonexistent/qv dbname=x user=u password=Sesame-4711 connect_timeout=2",
          "postgresql://u:Sesame-4711@localhost:1/x?connect_timeout=2",
          "host=/nonexistent/qv password='Sesame-4711"}) {
        EXPECT_EQ(SharedHistory::RedactedConnInfo(conninfo).find("Sesame"), std::string::npos)
            << conninfo;
        SharedHistory shared;
        EXPECT_FALSE(shared.Connect(conninfo));
        EXPECT_FALSE(shared.Error().empty());
        EXPECT_EQ(shared.Error().find("Sesame"), std::string::npos) << shared.Error();
    }
    EXPECT_NE(SharedHistory::RedactedConnInfo("host=h dbname=d").find("dbname=d"),
              std::string::npos);
}

TEST_F(SharedHistoryTest, TwoStationsForwardingAtOnceStoreEveryRecordOnce) {
    constexpr int kEach = 120;
    qvtest::TempProgramDir dirA, dirB;
    LocalHistory a(dirA.path()), b(dirB.path());
    std::set<std::string> idsA, idsB;
    // Both start on an empty database: the tables are made by one of them.
    HistoryForwarder fa(a, conninfo_, QuickOptions()), fb(b, conninfo_, QuickOptions());
    for (int i = 0; i < kEach; ++i) {
        HistoryRecord ra = FullRecord(i, "A"), rb = FullRecord(i, "B");
        idsA.insert(ra.id);
        idsB.insert(rb.id);
        a.Put(ra);
        b.Put(rb);
        if (i % 3 == 0) { // a later state of some, possibly while the first is sent
            ra.outcome = rb.outcome = AttemptOutcome::Succeeded;
            a.Put(ra);
            b.Put(rb);
        }
    }
    EXPECT_TRUE(WaitFor([&] {
        return a.PendingCount() + b.PendingCount() == 0 && a.Flush() && b.Flush() &&
               a.PendingCount() + b.PendingCount() == 0;
    })) << fa.LastError()
        << fb.LastError();
    for (const auto& [station, ids] : {std::pair{"A", idsA}, std::pair{"B", idsB}}) {
        const std::vector<HistoryRecord> stored = AllOf(conninfo_, station);
        const std::vector<std::string> storedIds = historytest::Ids(stored);
        EXPECT_EQ(storedIds.size(), ids.size()) << station;
        EXPECT_EQ(std::set<std::string>(storedIds.begin(), storedIds.end()), ids) << station;
        int succeeded = 0;
        for (const HistoryRecord& r : stored)
            succeeded += r.outcome == AttemptOutcome::Succeeded;
        EXPECT_EQ(succeeded, (kEach + 2) / 3) << station;
    }
}

TEST_F(SharedHistoryTest, RecordsPutWhileTheServerIsDownArriveOnceItIsBack) {
    qvtest::TempProgramDir dir;
    LocalHistory local(dir.path());
    HistoryForwarder forwarder(local, conninfo_, QuickOptions());
    std::vector<HistoryRecord> records;
    for (int i = 0; i < 20; ++i) {
        records.push_back(FullRecord(i, "down"));
        local.Put(records.back());
    }
    ASSERT_TRUE(WaitFor([&] { return AllOf(conninfo_, "down").size() == 20; }));

    ASSERT_TRUE(server_->Stop()) << server_->error();
    for (int i = 20; i < 40; ++i) {
        records.push_back(FullRecord(i, "down"));
        EXPECT_GT(local.Put(records.back()), 0);
    }
    for (int i = 0; i < 5; ++i) {
        records[i].outcome = AttemptOutcome::Succeeded;
        EXPECT_GT(local.Put(records[i]), 0);
    }
    ASSERT_TRUE(local.Flush());
    // The forwarder tries, fails, and the records wait.
    EXPECT_TRUE(WaitFor([&] { return !forwarder.LastError().empty(); }));
    EXPECT_EQ(local.PendingCount(), 25u);
    EXPECT_EQ(forwarder.LastError().find("password"), std::string::npos);

    ASSERT_TRUE(server_->Start()) << server_->error();
    EXPECT_TRUE(WaitFor([&] { return local.PendingCount() == 0; })) << forwarder.LastError();
    const std::vector<HistoryRecord> stored = AllOf(conninfo_, "down");
    ASSERT_EQ(stored.size(), 40u);
    std::set<std::string> ids;
    for (const HistoryRecord& r : stored) {
        ids.insert(r.id);
        const auto sent = std::find_if(records.begin(), records.end(),
                                       [&](const HistoryRecord& x) { return x.id == r.id; });
        ASSERT_NE(sent, records.end());
        EXPECT_EQ(r.outcome, sent->outcome) << r.id;
    }
    EXPECT_EQ(ids.size(), 40u);
}

TEST_F(SharedHistoryTest, SyncNowSaysHowManyWentAndHowManyWait) {
    qvtest::TempProgramDir dir;
    LocalHistory local(dir.path());
    HistoryForwarder::Options options = QuickOptions();
    options.background = false;
    HistoryForwarder forwarder(local, conninfo_, options);
    struct Step {
        int puts;
        bool serverUp;
        std::size_t sent, waiting;
        bool reached;
    };
    for (const Step& step : {Step{60, true, 60, 0, true}, Step{0, true, 0, 0, true},
                             Step{3, false, 0, 3, false}, Step{2, true, 5, 0, true}}) {
        if (step.serverUp != server_->running()) {
            ASSERT_TRUE(step.serverUp ? server_->Start() : server_->Stop()) << server_->error();
        }
        for (int i = 0; i < step.puts; ++i)
            local.Put(FullRecord(i, "sync"));
        const HistoryForwarder::SyncResult result = forwarder.SyncNow();
        EXPECT_EQ(result.sent, step.sent) << step.puts;
        EXPECT_EQ(result.waiting, step.waiting) << step.puts;
        EXPECT_EQ(result.reached, step.reached) << step.puts;
    }
    EXPECT_EQ(AllOf(conninfo_, "sync").size(), 65u);
    EXPECT_EQ(forwarder.ForwardedCount(), 65u);
}

TEST(HistoryForwarder, StopsWithoutWaitingForAServerThatNeverAnswers) {
    // Accepts connections (the kernel completes them) and never says a word.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const std::string conninfo = "host=127.0.0.1 port=" + std::to_string(ntohs(address.sin_port)) +
                                 " dbname=x user=u connect_timeout=900";
    qvtest::TempProgramDir dir;
    LocalHistory local(dir.path());
    local.Put(FullRecord(1));
    ASSERT_TRUE(local.Flush());
    {
        HistoryForwarder forwarder(local, conninfo, QuickOptions());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Leaving the scope must not wait out the 900 s connect timeout
        // (a hang here ends in the test's time limit).
    }
    EXPECT_EQ(local.PendingCount(), 1u);
    ::close(listener);
}
