// Each attempt of the station in the provisioning history: recorded when its
// job starts and again when it ends, a retry a record of its own, no secret
// anywhere in history.db, and a unit provisioned before left alone.
#include "station/StationHistory.h"

#include "history/LocalHistory.h"
#include "station/BatchRun.h"
#include "station/BenchStation.h"
#include "tests/station/StationFixture.h"

using namespace qvtest;

namespace {

class StationHistoryTest : public StationFixture {
protected:
    // history is declared before previous, so it is built before its address is installed as the
    // current station history. The destructor puts the previous one back.
    StationHistoryTest()
        : history(dir.path(), {"bench-1", "alice", "V9"}), previous(SetStationHistory(&history)) {
        dir.write("t.xml", "<Value Name=\"LOID\" Value=\"x\"/>\n");
    }
    ~StationHistoryTest() override { SetStationHistory(previous); }

    // Flushes first so Find sees every queued record; the records come newest first.
    std::vector<HistoryRecord> Records(const MacAddress& mac) {
        history.Local().Flush();
        HistoryQuery query;
        query.mac = mac;
        return history.Local().Find(query);
    }

    // A configuration batch for device n from a sheet row holding secrets.
    BatchReport ConfigBatch(int n) {
        // The device is stored and queued as answering, as a search would leave it.
        Appears(n);
        DeviceParams row{};
        CopyToField(row.mac, DeviceMac(n));
        CopyToField(row.loid, "LOID" + std::to_string(n));
        // Both passwords contain "SECRET", so the later scan of the history files can find any
        // leak.
        CopyToField(row.loginPassword, "pwSECRETlgn1");
        CopyToField(row.loidPassword, "pwSECRETloi1");
        sheet.rows = {row};
        PayloadPlan plan;
        plan.config = dir.file("t.xml");
        plan.sheet = dir.file("rows.xls");
        // Jobs go to the fake link, which runs each job's prepare step at once and keeps the job.
        CParameterSubmission submission(*store, link.AdapterMac(), JobStarterOn(link), &sheet);
        const std::optional<PlanRefusal> refusal = plan.Prepare(submission, {Mac(n)}, false);
        EXPECT_FALSE(refusal.has_value()) << refusal->Text() << " " << messages.texts().size();
        // Any message the program shows while preparing counts as a failure here.
        for (const std::string& text : messages.texts())
            ADD_FAILURE() << text;
        SubmissionResult result;
        EXPECT_TRUE(submission.Start({Mac(n)}, result));
        return result.batch;
    }

    StationHistory history;
    StationHistory* previous;
    FixedRowsSheet sheet;
};

TEST_F(StationHistoryTest, EachAttemptIsOneRecordFromItsStartToItsEnd) {
    BatchRun run(*store);
    run.Begin(ConfigBatch(1));
    std::vector<HistoryRecord> records = Records(Mac(1));
    ASSERT_EQ(records.size(), 1u) << "recorded when its job starts";
    const HistoryRecord first = records[0];
    EXPECT_EQ(first.outcome, AttemptOutcome::Unfinished);
    EXPECT_EQ(first.attempt, 1);
    EXPECT_EQ(first.station, "bench-1");
    EXPECT_EQ(first.operatorName, "alice");
    EXPECT_EQ(first.programVersion, "V9");
    EXPECT_EQ(first.batchId, run.Report().Id());
    EXPECT_EQ(first.loid, "LOID1");
    EXPECT_EQ(first.templateName, "t.xml");
    EXPECT_EQ(first.templateSha256, BatchReport::DescribeFile(dir.file("t.xml")).sha256);
    EXPECT_EQ(first.sheetName, "rows.xls");
    EXPECT_FALSE(first.configFile.name.empty());
    EXPECT_TRUE(first.logoFile.name.empty()) << "no logo in this attempt";

    // A failed transfer status, once polled, updates the same record to Failed.
    store->SetParaStatus(Mac(1), TransmitFail);
    run.Poll();
    records = Records(Mac(1));
    ASSERT_EQ(records.size(), 1u) << "the same record, its later state";
    EXPECT_EQ(records[0].id, first.id);
    EXPECT_EQ(records[0].outcome, AttemptOutcome::Failed);
    EXPECT_EQ(records[0].configStatus, TransmitFail);
    // The digest is compared with the batch row's config copy, the file actually sent, not with
    // the template.
    EXPECT_EQ(records[0].configFile.sha256,
              BatchReport::DescribeFile(records[0].configFile.name.empty()
                                            ? std::string()
                                            : run.Report().Rows()[0].config.path)
                  .sha256)
        << "the copy as it was sent";

    // The retry is a new attempt: a record of its own, numbered 2.
    ASSERT_TRUE(run.Retry(link, run.FailedRows(), dir.path()));
    store->SetParaStatus(Mac(1), OperateSuccess);
    run.Poll();
    records = Records(Mac(1));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].attempt, 2) << "newest first";
    EXPECT_NE(records[0].id, first.id);
    EXPECT_EQ(records[0].outcome, AttemptOutcome::Succeeded);
    EXPECT_EQ(records[1].outcome, AttemptOutcome::Failed);

    // Nothing of the sheet's secrets reached the history's files.
    history.Local().Flush();
    // Both the database and its WAL file are scanned, since flushed rows may still sit in the WAL.
    for (const char* file : {"history.db", "history.db-wal"}) {
        const std::string bytes = ReadFileBytes(dir.file(file));
        EXPECT_EQ(bytes.find("SECRET"), std::string::npos) << file;
    }
    // A nonempty total shows the scan above read real history bytes.
    EXPECT_NE(ReadFileBytes(dir.file("history.db")) + ReadFileBytes(dir.file("history.db-wal")), "")
        << "the history was written";
}

// A unit whose last attempt succeeded is reported, not sent it again, unless
// the station is told to provision again.
TEST_F(StationHistoryTest, AUnitProvisionedBeforeIsNotSentItTwice) {
    Appears(4);
    // Emptying answered keeps device 4's reply from reaching the station run below.
    link.answered.clear();
    {
        BatchRun run(*store);
        // A logo batch for device 4 that succeeds gives the history a succeeded attempt for it.
        run.Begin(LogoBatch({4}));
        store->SetLogStatus(Mac(4), OperateSuccess);
        run.Poll();
        run.Write();
    }
    // The run starts from a fresh search, as watch's does.
    store->ClearDevices();
    PayloadPlan plan;
    plan.logo = dir.file("logo.jpg");
    BenchStation station(link, *store);
    ASSERT_EQ(station.Start(plan), BenchStation::StartResult::Started);
    // Devices 4 and 5 both answer; only 5 is started, and 4 is reported as already provisioned by
    // bench-1.
    link.answered = {Mac(4), Mac(5)};
    const BenchStation::RoundResult round = station.Round();
    EXPECT_EQ(round.started, std::vector<MacAddress>{Mac(5)});
    ASSERT_EQ(round.outcomes.size(), 1u);
    EXPECT_EQ(round.outcomes[0].kind, StationOutcome::Kind::AlreadyProvisioned);
    EXPECT_EQ(round.outcomes[0].Why().rfind("already provisioned (", 0), 0u)
        << round.outcomes[0].Why();
    EXPECT_NE(round.outcomes[0].Why().find(", bench-1)"), std::string::npos);
    EXPECT_EQ(JobDevices(), std::vector<MacAddress>{Mac(5)});
    station.Stop();

    BenchStation again(link, *store);
    // ProvisionAgain(true) lets device 4 be started again despite its success.
    again.ProvisionAgain(true);
    ASSERT_EQ(again.Start(plan), BenchStation::StartResult::Started);
    link.answered = {Mac(4)};
    EXPECT_EQ(again.Round().started, std::vector<MacAddress>{Mac(4)});
}

// Recorded once more when its transfer is under way: an attempt cut off by a
// kill keeps its start and the digest of its copy.
TEST_F(StationHistoryTest, AnAttemptUnderWayIsRecordedWithItsStart) {
    BatchRun run(*store);
    run.Begin(ConfigBatch(1));
    ASSERT_EQ(Records(Mac(1)).size(), 1u);
    // Before the transfer starts, the record has no start time.
    EXPECT_EQ(Records(Mac(1))[0].startMs, 0) << "its transfer has not started";
    // Once polled, an Operating status gives the record the store's start time and the copy's
    // digest.
    store->SetParaStatus(Mac(1), Operating);
    run.Poll();
    std::vector<HistoryRecord> records = Records(Mac(1));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].outcome, AttemptOutcome::Unfinished);
    EXPECT_EQ(records[0].configStatus, Operating);
    EXPECT_EQ(records[0].startMs, store->GetProgress(Mac(1), TransferFile::Config).startMs);
    EXPECT_GT(records[0].startMs, 0);
    EXPECT_EQ(records[0].configFile.sha256, run.Report().Rows()[0].config.sha256);
    EXPECT_FALSE(records[0].configFile.sha256.empty());

    // The bench station's attempts alike.
    PayloadPlan plan;
    plan.logo = dir.file("logo.jpg");
    BenchStation station(link, *store);
    ASSERT_EQ(station.Start(plan), BenchStation::StartResult::Started);
    Appears(5);
    link.answered = {Mac(5)};
    ASSERT_EQ(station.Round().started, std::vector<MacAddress>{Mac(5)});
    store->SetLogStatus(Mac(5), Operating);
    // While the logo is Operating, Poll reports no outcome, yet the record already has its start.
    EXPECT_TRUE(station.Poll().empty());
    records = Records(Mac(5));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].outcome, AttemptOutcome::Unfinished);
    EXPECT_EQ(records[0].logoStatus, Operating);
    EXPECT_EQ(records[0].startMs, store->GetProgress(Mac(5), TransferFile::Logo).startMs);
    EXPECT_GT(records[0].startMs, 0);
    station.Stop();
}

} // namespace
