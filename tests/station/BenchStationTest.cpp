// The bench station's rounds with the fake device link: answers handed in
// per round, jobs recorded, the record store filled directly.
#include "station/BenchStation.h"
#include "station/UnitSuccessHook.h"

#include "records/DeviceRecord.h"
#include "tests/station/StationFixture.h"

using namespace qvtest;

namespace {

using Kind = StationOutcome::Kind;

class BenchStationTest : public StationFixture {
protected:
    PayloadPlan LogoPayload() const {
        PayloadPlan plan;
        plan.logo = dir.file("logo.jpg");
        return plan;
    }
    // Device n is in the store (listed) without answering yet.
    void Listed(int n) {
        Appears(n);
        link.answered.pop_back();
    }
    static std::string Outcomes(const std::vector<StationOutcome>& outcomes) {
        static const char* const kNames[] = {"succeeded", "failed",     "skipped",
                                             "refused",   "unfinished", "already"};
        std::string text;
        for (const StationOutcome& o : outcomes)
            text += o.mac.Text().substr(12) + ":" + kNames[static_cast<int>(o.kind)] + ":" +
                    std::to_string(o.attempt) + " ";
        return text;
    }
};

// The run's report has room for an attempt before it is sent: without it
// the new device is refused, and nothing is sent.
TEST_F(BenchStationTest, ADeviceIsRefusedWhenTheReportHasNoRoomForIt) {
    Listed(1);
    std::filesystem::remove_all(dir.file("Log"));
    dir.write("Log", "a file where the folder should be");
    BenchStation station(link, *store);
    const BatchReport submitted = LogoBatch({1});
    // The command line starts no run whose report cannot be had.
    EXPECT_EQ(station.Start(LogoPayload(), &submitted, {}, true),
              BenchStation::StartResult::ReportNotReserved);
    EXPECT_FALSE(station.Running());
    EXPECT_EQ(link.discoveries, 0) << "not even a search";
    // The window's run goes on, and refuses each device until there is room.
    ASSERT_EQ(BenchStation::StartResult::Started, station.Start(LogoPayload(), &submitted));
    EXPECT_FALSE(station.ReportReserved());
    link.answered = {Mac(1)};
    Appears(2);
    const BenchStation::RoundResult round = station.Round();
    EXPECT_TRUE(round.started.empty());
    ASSERT_EQ(round.outcomes.size(), 1u);
    EXPECT_TRUE(round.outcomes[0].reportFull);
    EXPECT_TRUE(link.jobs.empty());
    EXPECT_EQ(store->GetLogStatus(Mac(2)), WaitOperate);
    EXPECT_NE(station.StatusLine().find("The batch report cannot be reserved: nothing was sent!"),
              std::string::npos)
        << station.StatusLine();
    station.Stop();
}

// A new device gets the payload once; the devices of the submitted batch and
// the devices left unticked are not sent it again.
TEST_F(BenchStationTest, EachNewDeviceIsProvisionedOnce) {
    Listed(1); // ticked and submitted
    Listed(2); // left unticked
    BenchStation station(link, *store);
    const BatchReport submitted = LogoBatch({1});
    ASSERT_EQ(BenchStation::StartResult::Started, station.Start(LogoPayload(), &submitted));
    EXPECT_TRUE(station.Running());
    EXPECT_EQ(link.discoveries, 1) << "the search goes on";
    EXPECT_EQ(link.clears, 0) << "the statuses shown stay";

    link.answered = {Mac(1), Mac(2)};
    Appears(3);
    EXPECT_EQ(station.Round().started, std::vector<MacAddress>{Mac(3)});
    EXPECT_EQ(JobDevices(), std::vector<MacAddress>{Mac(3)});
    EXPECT_EQ(std::string(link.jobs[0].logoPath), dir.file("logo.jpg"));
    EXPECT_EQ(link.jobs[0].kind, 1) << "the job record keeps its number";
    EXPECT_EQ(store->GetLogStatus(Mac(3)), Operating);
    EXPECT_EQ(store->GetLogStatus(Mac(2)), WaitOperate);
    EXPECT_TRUE(messages.texts().empty()) << "no question and no window for the station's batches";

    // It keeps answering: nothing is sent again. A later device gets its turn.
    link.answered = {Mac(3), Mac(1)};
    EXPECT_TRUE(station.Round().started.empty());
    Appears(4);
    EXPECT_EQ(station.Round().started, std::vector<MacAddress>{Mac(4)});
    EXPECT_EQ(JobDevices(), (std::vector<MacAddress>{Mac(3), Mac(4)}));
    EXPECT_EQ(link.discoveries, 4);

    store->SetLogStatus(Mac(1), OperateSuccess);
    store->SetLogStatus(Mac(3), OperateSuccess);
    store->SetLogStatus(Mac(4), TransmitFail);
    EXPECT_EQ(Outcomes(station.Round().outcomes), "00:01:succeeded:1 00:03:succeeded:1 "
                                                  "00:04:failed:1 ");
    EXPECT_EQ(station.StatusLine(), "Provisioning new devices: 2 provisioned, 1 failed, 0 skipped");
    EXPECT_TRUE(Reports().empty());
    EXPECT_TRUE(station.Stop().empty());
    EXPECT_FALSE(station.Running());
    EXPECT_TRUE(station.ReportWritten());
    EXPECT_EQ(Reports(), std::vector<std::string>{station.ReportPath()}) << "the run's report";
    EXPECT_TRUE(station.Round().started.empty()) << "a stopped station sends nothing";
    EXPECT_EQ(link.jobs.size(), 2u);
}

// A device that failed is tried again only after it was away for three
// rounds and answers again; one that keeps answering is left as it is. The
// report keeps both attempts of the device, each with its own statuses.
TEST_F(BenchStationTest, AFailedDeviceIsTriedAgainWhenItComesBackAndBothAttemptsAreKept) {
    BenchStation station(link, *store);
    ASSERT_EQ(BenchStation::StartResult::Started, station.Start(LogoPayload()));
    Appears(5);
    Appears(6);
    ASSERT_EQ(station.Round().started.size(), 2u);
    store->SetLogStatus(Mac(5), TransmitFail);
    store->SetLogStatus(Mac(6), OperateFail);
    for (int round = 0; round < 4; ++round) {
        link.answered = {Mac(6)}; // never away
        EXPECT_TRUE(station.Round().started.empty()) << round;
    }
    link.answered = {Mac(5), Mac(6)};
    EXPECT_EQ(station.Round().started, std::vector<MacAddress>{Mac(5)});
    ASSERT_EQ(link.jobs.size(), 3u);
    EXPECT_EQ(MacAddress::FromBytes(link.jobs[2].deviceMac), Mac(5));
    EXPECT_EQ(std::string(link.jobs[2].logoPath), dir.file("logo.jpg"));
    EXPECT_EQ(store->GetLogStatus(Mac(5)), Operating);
    EXPECT_EQ(station.Attempt(Mac(5)), 2);

    store->SetLogStatus(Mac(5), OperateSuccess);
    EXPECT_EQ(Outcomes(station.Poll()), "00:05:succeeded:2 ");
    station.Stop();
    std::vector<std::string> statuses;
    for (const BatchRow& row : station.Report().Rows())
        if (row.mac == Mac(5))
            statuses.push_back(StatusText(row.logoStatus));
    EXPECT_EQ(statuses, (std::vector<std::string>{"TransmitFail", "OperateSuccess"}))
        << "the first attempt and the retry, each as it ended";
    // The written report holds both rows too.
    BatchReport written;
    std::string error;
    ASSERT_TRUE(BatchReport::ReadJson(station.ReportPath(), written, error)) << error;
    statuses.clear();
    for (const BatchRow& row : written.Rows())
        if (row.mac == Mac(5))
            statuses.push_back(StatusText(row.logoStatus));
    EXPECT_EQ(statuses, (std::vector<std::string>{"TransmitFail", "OperateSuccess"}));
}

// The payload must stay as it was at the start: a changed logo refuses the
// device (and says why), and nothing is sent.
TEST_F(BenchStationTest, ADeviceIsRefusedWhileThePayloadHasChanged) {
    BenchStation station(link, *store);
    ASSERT_EQ(BenchStation::StartResult::Started, station.Start(LogoPayload()));
    dir.write("logo.jpg", "\xFF\xD8"
                          "edited since");
    Appears(7);
    const BenchStation::RoundResult round = station.Round();
    EXPECT_TRUE(link.jobs.empty());
    ASSERT_EQ(round.outcomes.size(), 1u);
    EXPECT_EQ(round.outcomes[0].kind, Kind::Refused);
    EXPECT_NE(round.outcomes[0].Why().find("changed since the batch"), std::string::npos)
        << round.outcomes[0].Why();
    EXPECT_TRUE(messages.texts().empty()) << "an unattended refusal opens no window";
}

// Unfinished at the stop: a device in transfer and one still waiting for its turn.
TEST_F(BenchStationTest, TheStopNamesWhatIsUnfinished) {
    BenchStation station(link, *store);
    ASSERT_EQ(BenchStation::StartResult::Started, station.Start(LogoPayload()));
    for (int n = 1; n <= static_cast<int>(ProvisionWatch::kMaxNewPerRound) + 1; ++n)
        Appears(n);
    EXPECT_EQ(station.Round().started.size(), ProvisionWatch::kMaxNewPerRound);
    EXPECT_EQ(station.WaitingCount(), 1u);
    const std::vector<StationOutcome> stopped = station.Stop();
    ASSERT_EQ(stopped.size(), ProvisionWatch::kMaxNewPerRound + 1);
    for (const StationOutcome& o : stopped)
        EXPECT_EQ(o.kind, Kind::Unfinished);
    EXPECT_EQ(stopped.back().attempt, 0) << "never started";
    EXPECT_EQ(station.Report().Rows().size(), ProvisionWatch::kMaxNewPerRound);
}

// With a sheet only the devices that have a row get the payload.
class RowsSheet : public StationSheetReader {
public:
    std::vector<MacAddress> rows;
    bool readable = true;
    bool SheetMacs(const std::string&, std::vector<MacAddress>& macs) override {
        macs = rows;
        return readable;
    }
};

TEST_F(BenchStationTest, WithASheetADeviceWithoutARowIsSkipped) {
    RowsSheet sheet;
    sheet.rows = {Mac(7)};
    PayloadPlan payload = LogoPayload();
    payload.sheet = dir.file("rows.xls");
    BenchStation station(link, *store, &sheet);
    sheet.readable = false;
    EXPECT_EQ(station.Start(payload), BenchStation::StartResult::SheetUnreadable);
    EXPECT_FALSE(station.Running());
    sheet.readable = true;
    ASSERT_EQ(BenchStation::StartResult::Started, station.Start(payload));
    Appears(8);
    const BenchStation::RoundResult round = station.Round();
    EXPECT_TRUE(round.started.empty());
    EXPECT_EQ(Outcomes(round.outcomes), "00:08:skipped:0 ");
    EXPECT_TRUE(link.jobs.empty());
    EXPECT_EQ(store->GetLogStatus(Mac(8)), WaitOperate);
    EXPECT_EQ(station.Count(ProvisionWatch::State::Skipped), 1u);
    EXPECT_NE(station.StatusLine().find("1 skipped"), std::string::npos);
}

} // namespace

// A bench run hands each unit that succeeds to the success hook, once.
TEST_F(BenchStationTest, ASucceededUnitReachesTheSuccessHook) {
    UnitSuccessHook hook;
    std::vector<MacAddress> labelled;
    std::string error;
    ASSERT_TRUE(hook.Arm(
        LogoPayload(), [&](const LabelRow& row) { labelled.push_back(row.mac); }, error));
    BenchStation station(link, *store);
    station.SetSuccessHook(&hook);
    ASSERT_EQ(BenchStation::StartResult::Started, station.Start(LogoPayload()));
    link.answered.clear();
    Appears(1);
    Appears(2);
    EXPECT_EQ(station.Round().started, (std::vector<MacAddress>{Mac(1), Mac(2)}));
    store->SetLogStatus(Mac(1), OperateFail);
    store->SetLogStatus(Mac(2), OperateSuccess);
    station.Poll();
    station.Poll();
    EXPECT_EQ(labelled, std::vector<MacAddress>{Mac(2)});
    station.Stop();
    EXPECT_EQ(labelled, std::vector<MacAddress>{Mac(2)});
}
