// Account pools as the station uses them, in history.db, with the fake device
// link: imports that are checked whole, units that each take their own row
// when their job starts, and the guard against giving an account twice.
#include "station/StationAccounts.h"

#include "history/LocalHistory.h"
#include "payload/ConfigXml.h"
#include "station/BenchStation.h"
#include "station/StationHistory.h"
#include "station/UnitSuccessHook.h"
#include "tests/station/StationFixture.h"

#include <QDateTime>

using namespace qvtest;

namespace {

using Kind = StationOutcome::Kind;

const char* kTemplate = "<Value Name=\"LOID_OLD\" Value=\"\"/>\r\n"
                        "<Value Name=\"SUSER_PASSWORD\" Value=\"root\"/>\r\n"
                        "<ATM_VC_TBL>\r\n"
                        "  <Value Name=\"WanName\" Value=\"INTERNET\"/>\r\n"
                        "  <Value Name=\"vid\" Value=\"41\"/>\r\n"
                        "  <Value Name=\"pppUser\" Value=\"\"/>\r\n"
                        "  <Value Name=\"pppPasswd\" Value=\"\"/>\r\n"
                        "  <Value Name=\"ChannelMode\" Value=\"2\"/>\r\n";

class StationPoolsTest : public StationFixture {
protected:
    StationPoolsTest()
        : history(dir.path(), {"bench-1", "alice", "V9"}), previous(SetStationHistory(&history)) {
        dir.write("t.xml", kTemplate);
        EXPECT_TRUE(ParseTemplateXml(dir.file("t.xml"), templateParams));
    }
    ~StationPoolsTest() override { SetStationHistory(previous); }

    // Row n: its own account, secrets included.
    DeviceParams Account(int n, const std::string& mac = {}) const {
        DeviceParams r{};
        const std::string k = std::to_string(n);
        CopyToField(r.mac, mac);
        r.wanCount = 1;
        CopyToField(r.wanName[0], "INTERNET");
        CopyToField(r.vid[0], "41");
        CopyToField(r.pppUser[0], "user" + k);
        CopyToField(r.pppPassword[0], "pwSECRET" + k);
        CopyToField(r.loid, "loid" + k);
        CopyToField(r.loginPassword, "login" + k);
        r.row = n;
        return r;
    }
    std::vector<DeviceParams> Accounts(int first, int last) const {
        std::vector<DeviceParams> rows;
        for (int n = first; n <= last; ++n)
            rows.push_back(Account(n));
        return rows;
    }
    PayloadPlan PoolPlan(const std::string& pool) const {
        PayloadPlan plan;
        plan.config = dir.file("t.xml");
        plan.pool = pool;
        plan.templateParams = templateParams;
        return plan;
    }
    AccountPools& Pools() {
        std::string error;
        AccountPools* pools = history.Pools(error);
        EXPECT_NE(pools, nullptr) << error;
        return *pools;
    }
    // A succeeded attempt of the history that gave loid and user to mac.
    void GivenBefore(const MacAddress& mac, const std::string& loid, const std::string& user) {
        HistoryRecord r;
        r.id = NewRecordId();
        r.station = "bench-7";
        r.mac = mac;
        r.loid = loid;
        r.pppoeUsers = {user};
        r.startMs = r.endMs = 1765000000000;
        r.outcome = AttemptOutcome::Succeeded;
        ASSERT_GT(history.Local().Put(r), 0);
    }
    // The configuration copy job k sent.
    std::string Copy(std::size_t k) const {
        return k < link.jobs.size() ? ReadFileBytes(link.jobs[k].configPath) : std::string();
    }
    static bool Carries(const std::string& copy, int n) {
        const std::string k = std::to_string(n);
        return copy.find("Value=\"user" + k + "\"") != std::string::npos &&
               copy.find("Value=\"pwSECRET" + k + "\"") != std::string::npos &&
               copy.find("Value=\"loid" + k + "\"") != std::string::npos &&
               copy.find("Value=\"login" + k + "\"") != std::string::npos;
    }

    DeviceParams templateParams{};
    StationHistory history;
    StationHistory* previous;
};

TEST_F(StationPoolsTest, AnImportIsCheckedWholeAndARefusedOneWritesNothing) {
    struct Case {
        const char* name;
        std::vector<DeviceParams> rows;
        bool reuse;
        std::vector<std::string> problems;
    };
    std::vector<DeviceParams> repeated = Accounts(1, 3);
    CopyToField(repeated[2].pppUser[0], "user1");
    CopyToField(repeated[1].loid, "loid1");
    std::vector<DeviceParams> tied = Accounts(1, 2);
    CopyToField(tied[1].mac, "02:00:00:00:00:09");
    std::vector<DeviceParams> broken = Accounts(1, 2);
    CopyToField(broken[0].vid[0], "5000");
    GivenBefore(Mac(50), "loid2", "someone");
    const std::string once = ": an account can be given to one device only!";
    const Case cases[] = {
        {"repeats inside",
         repeated,
         false,
         {"Row 2 loid value:loid1 repeats row 1 loid" + once,
          "Row 3 pppUser1 value:user1 repeats row 1 pppUser1" + once}},
        {"a row tied to a unit",
         tied,
         false,
         {"Row 2 holds the MAC 02:00:00:00:00:09: a pool's rows are not tied to a unit (leave "
          "the mac column empty)"}},
        {"a broken rule",
         broken,
         false,
         {"The MAC: vid1 value:5000 is invalid. Please check that the following rules are "
          "met:VLAN ID must be an integer ranging from 1 to 4094!"}},
        {"given before",
         Accounts(1, 2),
         false,
         {"Row 2 loid value:loid2 was given to the MAC:" + Mac(50).Text() + " on " +
          QDateTime::fromMSecsSinceEpoch(1765000000000)
              .toString(QStringLiteral("yyyy-MM-dd HH:mm"))
              .toStdString() +
          " by bench-7 (--reuse-accounts imports it anyway)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PoolImportResult result =
            ImportAccountPool("east", "east.xls", templateParams, false, c.rows, c.reuse);
        EXPECT_FALSE(result.imported);
        EXPECT_EQ(result.problems, c.problems);
        const std::optional<std::vector<PoolSummary>> list = Pools().List();
        ASSERT_TRUE(list);
        EXPECT_TRUE(list->empty()) << "nothing written";
    }
    // With --reuse-accounts the history's LOID may go out again.
    const PoolImportResult reused =
        ImportAccountPool("east", "east.xls", templateParams, false, Accounts(1, 2), true);
    ASSERT_TRUE(reused.imported) << ::testing::PrintToString(reused.problems);
    // Another pool may not hold a row of this one's accounts.
    std::vector<DeviceParams> west = Accounts(3, 4);
    CopyToField(west[1].pppUser[0], "user2");
    const PoolImportResult clash =
        ImportAccountPool("west", "west.xls", templateParams, false, west, false);
    EXPECT_FALSE(clash.imported);
    EXPECT_EQ(clash.problems, std::vector<std::string>{"Row 4 pppUser1 value:user2 is row 2 of "
                                                       "pool \"east\"" +
                                                       once});
    EXPECT_FALSE(Pools().Find("west"));
}

// The bench: units plugged in over time each take the next free row when
// their job starts and get a copy of that row's values; a unit that failed
// and comes back gets the same row; a unit the pool has no row for gets
// nothing while the station goes on; a row given back is taken again.
TEST_F(StationPoolsTest, EachUnitTakesItsOwnRowWhenItsJobStarts) {
    ASSERT_TRUE(ImportAccountPool("east", "east.xls", templateParams, false, Accounts(1, 3), false)
                    .imported);
    BenchStation station(link, *store);
    // A unit that succeeds gets its label from the row it took.
    std::vector<LabelRow> labelled;
    UnitSuccessHook hook;
    std::string error;
    ASSERT_TRUE(hook.Arm(
        PoolPlan("east"), [&](const LabelRow& row) { labelled.push_back(row); }, error))
        << error;
    station.SetSuccessHook(&hook);
    ASSERT_EQ(station.Start(PoolPlan("east")), BenchStation::StartResult::Started);
    Appears(1);
    Appears(2);
    ASSERT_EQ(station.Round().started, (std::vector<MacAddress>{Mac(1), Mac(2)}));
    ASSERT_EQ(link.jobs.size(), 2u);
    EXPECT_TRUE(Carries(Copy(0), 1)) << Copy(0);
    EXPECT_TRUE(Carries(Copy(1), 2)) << Copy(1);
    std::optional<std::vector<PoolRow>> rows = Pools().Rows("east");
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->at(0).mac, Mac(1));
    EXPECT_EQ(rows->at(1).mac, Mac(2));
    EXPECT_FALSE(rows->at(2).mac);

    // Unit 1 fails and comes back after three silent rounds: same row.
    store->SetParaStatus(Mac(1), TransmitFail);
    store->SetParaStatus(Mac(2), OperateSuccess);
    EXPECT_EQ(station.Poll().size(), 2u);
    ASSERT_EQ(labelled.size(), 1u);
    EXPECT_EQ(labelled[0].mac, Mac(2));
    EXPECT_EQ(labelled[0].loid, "loid2");
    EXPECT_EQ(labelled[0].loginPassword, "login2");
    for (int round = 0; round < 4; ++round)
        station.Round();
    link.answered = {Mac(1)};
    EXPECT_EQ(station.Round().started, std::vector<MacAddress>{Mac(1)});
    ASSERT_EQ(link.jobs.size(), 3u);
    EXPECT_TRUE(Carries(Copy(2), 1)) << Copy(2);

    // Two more units, one row left: the second gets nothing and is told why.
    Appears(3);
    Appears(4);
    BenchStation::RoundResult round = station.Round();
    EXPECT_EQ(round.started, std::vector<MacAddress>{Mac(3)});
    ASSERT_EQ(round.outcomes.size(), 1u);
    EXPECT_EQ(round.outcomes[0].mac, Mac(4));
    EXPECT_EQ(round.outcomes[0].kind, Kind::Refused);
    EXPECT_EQ(round.outcomes[0].Why(), "no free row in pool east");
    EXPECT_TRUE(Carries(Copy(3), 3)) << Copy(3);
    EXPECT_NE(station.StatusLine().find(Mac(4).Text() + ": no free row in pool east"),
              std::string::npos)
        << station.StatusLine();
    EXPECT_TRUE(station.Running());

    // The outcomes are kept with the rows: a unit's succeeded row stays
    // its; a failed one may be given back, and the next unit takes it.
    store->SetParaStatus(Mac(1), OperateFail);
    station.Poll();
    EXPECT_EQ(Pools().Release("east", 2), AccountPools::Released::Succeeded);
    EXPECT_EQ(Pools().Release("east", 1), AccountPools::Released::Released);
    Appears(5);
    EXPECT_EQ(station.Round().started, std::vector<MacAddress>{Mac(5)});
    EXPECT_TRUE(Carries(Copy(4), 1)) << Copy(4);
    station.Stop();

    // Each attempt's record names the pool and the row it carried.
    history.Local().Flush();
    HistoryQuery query;
    query.mac = Mac(5);
    const std::vector<HistoryRecord> records = history.Local().Find(query);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].sheetName, "pool east");
    EXPECT_EQ(records[0].sheetRow, 1);
    // The secrets never reach the report.
    const std::string report = ReadFileBytes(station.ReportPath());
    EXPECT_EQ(report.find("pwSECRET"), std::string::npos);
    EXPECT_EQ(report.find("login1"), std::string::npos);
    EXPECT_NE(report.find("\"pool\": \"east\""), std::string::npos) << report;
}

// A sheet's row that would give an account the history records as given to
// another unit is refused, naming that unit, date and station; sent again to
// its own unit, or with reuseAccounts, it goes.
TEST_F(StationPoolsTest, AnAccountGivenToAnotherUnitIsNotGivenAgain) {
    GivenBefore(Mac(50), "loid2", "someone");
    GivenBefore(Mac(1), "loid1", "user1");
    FixedRowsSheet sheet;
    sheet.rows = {Account(1, DeviceMac(1)), Account(2, DeviceMac(2))};
    PayloadPlan plan;
    plan.config = dir.file("t.xml");
    plan.sheet = dir.file("rows.xls");
    plan.templateParams = templateParams;
    CParameterSubmission submission(*store, link.AdapterMac(), JobStarterOn(link), &sheet);
    std::optional<PlanRefusal> refusal = plan.Prepare(submission, {Mac(1), Mac(2)}, false);
    ASSERT_TRUE(refusal);
    const std::string when = QDateTime::fromMSecsSinceEpoch(1765000000000)
                                 .toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                                 .toStdString();
    EXPECT_EQ(refusal->Text(),
              "--sheet " + plan.sheet +
                  ": accounts given to other devices before (--reuse-accounts sends them "
                  "anyway):\nThe MAC:" +
                  DeviceMac(2) + " loid value:loid2 was given to the MAC:" + Mac(50).Text() +
                  " on " + when + " by bench-7");
    // In the window the operator is asked, naming them.
    messages.setNextAnswer(MessageAnswer::Ok); // the question before any batch is sent
    messages.setNextAnswer(MessageAnswer::Cancel);
    refusal = plan.Prepare(submission, {Mac(1), Mac(2)}, true);
    ASSERT_TRUE(refusal);
    ASSERT_FALSE(messages.texts().empty());
    EXPECT_NE(messages.texts().back().find("loid value:loid2 was given to the MAC:"),
              std::string::npos);
    plan.reuseAccounts = true;
    EXPECT_FALSE(plan.Prepare(submission, {Mac(1), Mac(2)}, false));
    plan.reuseAccounts = false;
    sheet.rows = {Account(1, DeviceMac(1))};
    EXPECT_FALSE(plan.Prepare(submission, {Mac(1)}, false)) << "its own unit may get it again";
}

} // namespace
