#include "station/BatchRun.h"

#include "payload/ReservedReport.h"
#include "records/DeviceRecord.h"
#include "station/PayloadPlan.h"
#include "station/UnitSuccessHook.h"
#include "tests/station/StationFixture.h"
#include "xls/XlsWorkbook.h"

using namespace qvtest;

namespace {

class BatchRunTest : public StationFixture {
protected:
    // A logo batch of devices 1..count that answered the search.
    BatchReport LogoBatch(int count) {
        std::vector<int> devices;
        for (int n = 1; n <= count; ++n) {
            Appears(n);
            devices.push_back(n);
        }
        return StationFixture::LogoBatch(devices);
    }
    static std::string Line(const FileChange& c) {
        return c.mac.Text() + " " + (c.file == TransferFile::Logo ? "logo " : "config ") +
               StatusText(c.status) + " " + std::to_string(c.progress.bytesDone);
    }
    static std::vector<std::string> Lines(const std::vector<FileChange>& changes) {
        std::vector<std::string> lines;
        for (const FileChange& c : changes)
            lines.push_back(Line(c));
        return lines;
    }
};

// Followed to its end: each file's changes once, the tally, the report once
// every job is final.
TEST_F(BatchRunTest, ABatchIsFollowedToItsReport) {
    BatchRun run(*store);
    run.Begin(LogoBatch(2));
    EXPECT_EQ(Lines(run.Poll()), (std::vector<std::string>{DeviceMac(1) + " logo Operating 0",
                                                           DeviceMac(2) + " logo Operating 0"}));
    EXPECT_TRUE(run.Poll().empty()) << "nothing changed";
    store->SetProgress(Mac(1), TransferFile::Logo, 1024, 4096);
    EXPECT_EQ(Lines(run.Poll()), std::vector<std::string>{DeviceMac(1) + " logo Operating 1024"});
    store->SetLogStatus(Mac(1), OperateSuccess);
    store->SetLogStatus(Mac(2), TransmitFail);
    EXPECT_EQ(run.Count().inTransfer, 2u);
    run.Poll();
    EXPECT_EQ(run.Count().succeeded, 1u);
    EXPECT_EQ(run.Count().failed, 1u);
    EXPECT_EQ(run.Count().inTransfer, 0u);
    EXPECT_TRUE(run.AllFinal());
    EXPECT_TRUE(Reports().empty());
    std::string path;
    ASSERT_TRUE(run.Write(&path));
    EXPECT_FALSE(run.Open());
    EXPECT_EQ(Reports(), std::vector<std::string>{path});
    EXPECT_EQ(run.FailedRows().size(), 1u);
    EXPECT_EQ(run.FailedRows().front().mac, Mac(2));
}

// A device that was done before the first look still begins with Operating.
TEST_F(BatchRunTest, ChangesBeginWithOperating) {
    BatchRun run(*store);
    run.Begin(LogoBatch(1));
    store->SetLogStatus(Mac(1), OperateSuccess);
    EXPECT_EQ(Lines(run.Poll()),
              (std::vector<std::string>{DeviceMac(1) + " logo Operating 0",
                                        DeviceMac(1) + " logo OperateSuccess 0"}));
}

// Retry: only the failed devices go again with the same files, the earlier
// batch is written first, and the retry is the batch followed now.
TEST_F(BatchRunTest, RetrySendsTheFailedAgainAsANewBatch) {
    BatchRun run(*store);
    run.Begin(LogoBatch(3));
    store->SetLogStatus(Mac(2), OperateFail);
    run.Poll();
    ASSERT_EQ(run.FailedRows().size(), 1u) << "of an open batch: the ones failed so far";
    ASSERT_TRUE(run.Retry(link, run.FailedRows(), dir.path()));
    EXPECT_EQ(JobDevices(), std::vector<MacAddress>{Mac(2)});
    EXPECT_EQ(std::string(link.jobs[0].logoPath), dir.file("logo.jpg"));
    EXPECT_EQ(store->GetLogStatus(Mac(2)), Operating);
    EXPECT_EQ(Reports().size(), 1u) << "the earlier batch, as it stood";
    ASSERT_EQ(run.Report().Rows().size(), 1u);
    EXPECT_EQ(run.Report().Rows().front().mac, Mac(2));

    // A file changed since the batch: the retry is refused, nothing sent.
    store->SetLogStatus(Mac(2), OperateFail);
    run.Poll();
    dir.write("logo.jpg", "\xFF\xD8"
                          "another logo");
    EXPECT_FALSE(run.Retry(link, run.FailedRows(), dir.path()));
    EXPECT_EQ(link.jobs.size(), 1u);
    EXPECT_TRUE(run.Open());
}

// A batch still open when its follower goes is written as it stands.
TEST_F(BatchRunTest, AnOpenBatchIsWrittenWhenTheRunEnds) {
    {
        BatchRun run(*store);
        run.Begin(LogoBatch(1));
        EXPECT_TRUE(run.Open());
    }
    EXPECT_EQ(Reports().size(), 1u);
}

} // namespace

// Labels: a unit that succeeds is handed to the hook once, with its sheet
// row's values; one that failed, or was still in transfer when the batch was
// written, is not.
TEST_F(BatchRunTest, OnlyASucceededUnitReachesTheSuccessHookWithItsRow) {
    auto book = XlsWorkbook::Create();
    ASSERT_TRUE(book->Load(SourceDir() + "resources/bin/ExcelTemplate/Template.xls"));
    XlsSheet& sheet = *book->GetSheet(0);
    const char* headers[] = {"mac(*This column cannot be modified*)", "ssid_2.4g", "wlanPsk_2.4g",
                             "loginPassword"};
    for (int c = 0; c < 4; ++c)
        sheet.WriteStr(0, c, headers[c]);
    for (int n = 1; n <= 3; ++n) {
        sheet.WriteStr(n, 0, DeviceMac(n));
        sheet.WriteStr(n, 1, "Net-" + std::to_string(n));
        sheet.WriteStr(n, 2, "key-of-" + std::to_string(n));
        sheet.WriteStr(n, 3, "pw" + std::to_string(n));
    }
    ASSERT_TRUE(book->Save(dir.file("rows.xls")));
    PayloadPlan plan;
    plan.sheet = dir.file("rows.xls");
    std::vector<LabelRow> labelled;
    UnitSuccessHook hook;
    std::string error;
    ASSERT_TRUE(hook.Arm(
        plan, [&](const LabelRow& row) { labelled.push_back(row); }, error))
        << error;

    BatchRun run(*store);
    run.SetSuccessHook(&hook);
    run.Begin(LogoBatch(3));
    store->SetLogStatus(Mac(1), OperateFail);
    store->SetLogStatus(Mac(2), OperateSuccess);
    run.Poll();
    run.Poll();
    ASSERT_EQ(labelled.size(), 1u);
    EXPECT_EQ(labelled[0].mac, Mac(2));
    EXPECT_EQ(labelled[0].ssid, "Net-2");
    EXPECT_EQ(labelled[0].key, "key-of-2");
    EXPECT_EQ(labelled[0].loginPassword, "pw2");
    ASSERT_TRUE(run.Write());
    EXPECT_EQ(labelled.size(), 1u) << "unit 3 was still in transfer";

    // A retry's success is a success of its own.
    ASSERT_TRUE(run.Retry(link, run.FailedRows(), dir.path()));
    store->SetLogStatus(Mac(1), OperateSuccess);
    store->SetLogStatus(Mac(3), TransmitFail);
    run.Poll();
    ASSERT_EQ(labelled.size(), 2u);
    EXPECT_EQ(labelled[1].mac, Mac(1));
    EXPECT_EQ(labelled[1].ssid, "Net-1");

    PayloadPlan unreadable;
    unreadable.sheet = dir.file("missing.xls");
    EXPECT_FALSE(hook.Arm(
        unreadable, [](const LabelRow&) {}, error));
    EXPECT_FALSE(hook.Armed());
}
