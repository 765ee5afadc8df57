// What the link reports goes to the sink it was handed, never to the
// process-wide record store. No frame is sent: the adapter does not exist.

#include "link/AcTransmitManage.h"
#include "link/TransferPool.h"
#include "link/TransferRunner.h"
#include "records/TransferStatusSink.h"
#include "tests/link/RecordingStatusSink.h"
#include "tests/support/TestSupport.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// kDeviceText must spell kDevice in the upper-case, colon-separated form the sink lines use,
// because every expected line below is built from it.
constexpr std::uint8_t kDevice[6] = {0x02, 0x00, 0x00, 0x00, 0x20, 0x0A};
constexpr std::uint8_t kTool[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
constexpr const char* kDeviceText = "02:00:00:00:20:0A";

class TransferSinkTest : public ::testing::Test {
protected:
    // Where the process-wide store would make its file, were it used.
    bool StoreFileMade() const { return std::filesystem::exists(dir_.file("data.db")); }
    // Gives the job an adapter name that matches no adapter, so opening the link fails and each
    // file ends as TransmitFail without a frame going out.
    static std::function<std::string()> NoAdapter() {
        return [] { return std::string("qv-none0"); };
    }
    // With openAttempts set to 1 the job gives up after a single failed open, so every report is
    // in the sink by the time the call returns.
    static TransferTiming OneAttempt() {
        TransferTiming timing;
        timing.openAttempts = 1;
        return timing;
    }

    // dir_ is the temporary program folder that StoreFileMade checks, and sink_ keeps each call it
    // receives as one text line, in order.
    qvtest::TempProgramDir dir_;
    qvtest::RecordingStatusSink sink_;
};

// The kind number picks the payload. 1 reports only the logo, 2 only the config, and 3 the logo
// first and then the config. For each file the sink first gets a "transmissions ... 0+0" line and
// then its "transfer ... TransmitFail" line.
TEST_F(TransferSinkTest, AJobThatCannotSendReportsEveryFileToItsSink) {
    const std::string d = kDeviceText;
    const struct {
        int kind;
        bool gate;
        std::vector<std::string> calls;
    } cases[] = {
        {1, false, {"transmissions " + d + " logo 0+0", "logo transfer " + d + " TransmitFail"}},
        {2, true, {"transmissions " + d + " config 0+0", "para transfer " + d + " TransmitFail"}},
        {3,
         true,
         {"transmissions " + d + " logo 0+0", "logo transfer " + d + " TransmitFail",
          "transmissions " + d + " config 0+0", "para transfer " + d + " TransmitFail"}},
    };
    // Each case gets a fresh sink so its Calls() holds only that kind's lines.
    for (const auto& c : cases) {
        qvtest::RecordingStatusSink sink;
        VerdictGate gate;
        const TransferJob job =
            MakeTransferJob(MacAddress::FromBytes(kDevice), MacAddress::FromBytes(kTool),
                            *KindFromNumber(c.kind), dir_.file("c.xml"), dir_.file("logo.jpg"));
        // The gate is passed only for the kinds that include the config file, and the expected
        // lines are the same either way.
        RunTransferJob(job, NoAdapter(), sink, OneAttempt(), true, c.gate ? &gate : nullptr);
        EXPECT_EQ(sink.Calls(), c.calls) << "kind " << c.kind;
    }
    // Checked once after all three kinds, so none of them may have made the store file.
    EXPECT_FALSE(StoreFileMade());
}

TEST_F(TransferSinkTest, AJobThatNeverRunsIsMarkedFailedInItsSink) {
    const std::string d = kDeviceText;
    const std::vector<std::string> failed = {"logo " + d + " TransmitFail",
                                             "para " + d + " TransmitFail"};
    TransferPool pool(1, std::chrono::milliseconds(50));
    const TransferJob job = MakeTransferJob(
        MacAddress::FromBytes(kDevice), MacAddress::FromBytes(kTool), PayloadKind::Both, {}, {});
    // Its preparation fails on the worker.
    ASSERT_TRUE(QueueTransferJob(
        pool, job, [] { return false; }, NoAdapter(), sink_));
    EXPECT_EQ(sink_.WaitForCalls(2), failed);
    // No worker can be made.
    qvtest::RecordingStatusSink refused;
    // When the pool cannot make a thread, QueueTransferJob returns false and writes the same two
    // failure lines before it returns, so refused.Calls() is read without waiting. The preparation
    // callback is empty because it never runs.
    TransferPool none(1, std::chrono::milliseconds(50));
    none.SetThreadCreationFails(true);
    EXPECT_FALSE(QueueTransferJob(none, job, {}, NoAdapter(), refused));
    EXPECT_EQ(refused.Calls(), failed);
    EXPECT_FALSE(StoreFileMade());
}

TEST_F(TransferSinkTest, TheManagerReportsDevicesAndVerdictsToItsSink) {
    // A Discover reply from kDevice makes the manager report the device, which is the "device"
    // line expected below.
    AcTransmitManage manager(sink_);
    TransmitFrame reply = ZeroFrame();
    std::memcpy(reply.bytes + frame::kSource, kDevice, 6);
    reply.Set16(frame::kCategory, Discover);
    reply.Set16(frame::kOpcode, Reply);
    manager.HandleReply(reply);

    // A verdict counts once the file's last chunk went out and was acknowledged.
    const std::uint64_t key = MacAddress::FromBytes(kDevice).Key();
    // Begin, LastChunkSent and a delivered End, in that order, leave the gate holding a delivered
    // Para file for this key. Without them the ParaSuccess result below would be dropped and only
    // the device line would show.
    manager.Verdicts().Begin(key, Para);
    manager.Verdicts().LastChunkSent(key, Para);
    manager.Verdicts().End(key, Para, true, {}, {});
    // Copying the reply keeps kDevice as the source, so the verdict's key matches the one the gate
    // was opened with.
    TransmitFrame verdict = reply;
    verdict.Set16(frame::kCategory, Para);
    verdict.Set16(frame::kOpcode, ParaSuccess);
    manager.HandleResult(verdict);

    const std::string d = kDeviceText;
    // Order matters: the device line from HandleReply must come before the verdict from
    // HandleResult.
    EXPECT_EQ(sink_.Calls(),
              (std::vector<std::string>{"device " + d, "para " + d + " OperateSuccess"}));
    EXPECT_FALSE(StoreFileMade());
}

} // namespace
