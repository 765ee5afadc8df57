// Transfer jobs on a veth pair against quorvantix-devsim: kinds, statuses,
// and many devices at once over a lossy link.

#include "base/ProgramDirectory.h"
#include "link/AcTransmitManage.h"
#include "link/CaptureHandle.h"
#include "link/TransferPool.h"
#include "link/TransferRunner.h"
#include "records/CSqlManagement.h"
#include "tests/link/LinkNetFixture.h"
#include "tests/link/RecordingStatusSink.h"

#include <filesystem>

#include <atomic>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <sys/wait.h>
#include <thread>

namespace qvtest {
namespace {

class JobNetTest : public LinkNetTest {
protected:
    void SetUp() override {
        LinkNetTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        store_ = std::make_unique<CSqlManagement>(dir_.path());
        ASSERT_TRUE(store_->IsOpen());
    }
    void TearDown() override {
        store_.reset();
        LinkNetTest::TearDown();
    }
    static void DeviceMac(int i, std::uint8_t mac[6]) {
        const std::uint8_t base[6] = {0x02, 0x00, 0x00, 0x00, 0x10, 0x00};
        std::memcpy(mac, base, 6);
        mac[5] = static_cast<std::uint8_t>(i);
    }
    void AddRow(const std::uint8_t mac[6]) {
        DiscoveredDevice d;
        std::memset(&d, 0, sizeof d);
        std::memcpy(d.macText, MacAddress::FromBytes(mac).Text().c_str(), 17);
        std::strcpy(d.time, "2026-01-01 00:00:00");
        ASSERT_TRUE(store_->SaveDiscoveredDevice(d));
    }
    void Run(const TransferJob& job, const TransferTiming& timing = {},
             VerdictGate* gate = nullptr) {
        RunTransferJob(
            job, [this] { return ns_->toolSide(); }, *store_, timing, true, gate);
    }
    static std::string Logo(std::size_t n) {
        std::string s = PatternBytes(n, 9);
        s[0] = static_cast<char>(0xFF);
        s[1] = static_cast<char>(0xD8);
        return s;
    }
    static std::string Config(std::size_t n, unsigned salt) {
        std::string s = PatternBytes(n, salt);
        s.replace(0, 20, "<Value Name=\"x\" />\n");
        return s;
    }
    std::string Received(const std::uint8_t mac[6], const char* kind, int n = 1) const {
        std::string text = MacAddress::FromBytes(mac).Text();
        std::replace(text.begin(), text.end(), ':', '-');
        return ReadFileBytes(dir_.file("out/" + text + "-" + kind + "-" + std::to_string(n)));
    }
    std::unique_ptr<CSqlManagement> store_;
};

TEST_F(JobNetTest, KindsSendTheirFilesAndSetStatuses) {
    StartDevsim({"--count", "3", "--first-mac", "02:00:00:00:10:00", "--output", dir_.file("out")});
    const std::string logo = Logo(3000);
    const std::string config = Config(5000, 1);
    const std::string logoPath = WriteFile("logo.jpg", logo);
    const std::string configPath = WriteFile("c.xml", config);
    struct Case {
        int kind;
        bool logoSent, configSent;
    };
    const Case cases[] = {{1, true, false}, {2, false, true}, {7, true, true}};
    for (int i = 0; i < 3; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.kind);
        std::uint8_t mac[6];
        DeviceMac(i, mac);
        AddRow(mac);
        TransferJob job = MakeTransferJob(MacAddress::FromBytes(mac), toolMac_,
                                          KindFromNumber(c.kind).value_or(PayloadKind::Both),
                                          configPath, logoPath);
        job.kind = c.kind; // a record of a number outside 1..3 sends both files
        Run(job);
        const MacAddress text = MacAddress::FromBytes(mac);
        EXPECT_EQ(store_->GetLogStatus(text), c.logoSent ? TransmitFinish : WaitOperate);
        EXPECT_EQ(store_->GetParaStatus(text), c.configSent ? TransmitFinish : WaitOperate);
        // The emulator keeps a file just after it acknowledged its last chunk.
        const auto received = [&](const char* kind, const std::string& bytes) {
            return WaitFor([&] { return Received(mac, kind) == bytes; }, 2000);
        };
        EXPECT_EQ(received("logo", logo), c.logoSent);
        EXPECT_EQ(received("para", config), c.configSent);
    }
}

TEST_F(JobNetTest, AJobReportsToTheSinkItWasHandedInOrder) {
    StartDevsim({"--first-mac", "02:00:00:00:10:00", "--output", dir_.file("out")});
    std::uint8_t mac[6];
    DeviceMac(0, mac);
    AddRow(mac);
    const std::string logo = Logo(3000);
    const std::string config = Config(5000, 3);
    const TransferJob job =
        MakeTransferJob(MacAddress::FromBytes(mac), toolMac_, PayloadKind::Both,
                        WriteFile("c.xml", config), WriteFile("logo.jpg", logo));
    RecordingStatusSink sink;
    VerdictGate gate;
    RunTransferJob(
        job, [this] { return ns_->toolSide(); }, sink, {}, true, &gate);

    // Per file, logo first: its progress ending at its length, its counters,
    // then its transfer status.
    const std::string text = MacAddress::FromBytes(mac).Text();
    const auto total = [&](const char* file, std::size_t n) {
        return "progress " + text + " " + file + " " + std::to_string(n) + "/" + std::to_string(n);
    };
    std::vector<std::string> calls = sink.Calls();
    for (std::string& call : calls)
        if (call.rfind("transmissions ", 0) == 0)
            call.resize(call.find(' ', call.find(' ', 14) + 1)); // the counts vary with the link
    calls.erase(std::remove_if(calls.begin(), calls.end(),
                               [&](const std::string& call) {
                                   return call.rfind("progress ", 0) == 0 &&
                                          call != total("logo", logo.size()) &&
                                          call != total("config", config.size());
                               }),
                calls.end());
    // A slow chunk may publish the length before the end publishes it again.
    calls.erase(std::unique(calls.begin(), calls.end()), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{
                         total("logo", logo.size()), "transmissions " + text + " logo",
                         "logo transfer " + text + " TransmitFinish",
                         total("config", config.size()), "transmissions " + text + " config",
                         "para transfer " + text + " TransmitFinish"}));
    // The fixture's store has the device's row and heard nothing of the job.
    EXPECT_EQ(store_->GetLogStatus(MacAddress::FromBytes(mac)), WaitOperate);
    EXPECT_EQ(store_->GetParaStatus(MacAddress::FromBytes(mac)), WaitOperate);
}

TEST_F(JobNetTest, BothKindsStillSendTheConfigurationWhenTheLogoFails) {
    StartDevsim({"--first-mac", "02:00:00:00:10:00", "--output", dir_.file("out")});
    std::uint8_t mac[6];
    DeviceMac(0, mac);
    AddRow(mac);
    const std::string config = Config(2500, 2);
    Run(MakeTransferJob(MacAddress::FromBytes(mac), toolMac_, PayloadKind::Both,
                        WriteFile("c.xml", config), dir_.file("missing.jpg")));
    const MacAddress text = MacAddress::FromBytes(mac);
    EXPECT_EQ(store_->GetLogStatus(text), TransmitFail);
    EXPECT_EQ(store_->GetParaStatus(text), TransmitFinish);
    EXPECT_EQ(Received(mac, "para"), config);
}

TEST_F(JobNetTest, FiftyDevicesOverALossyLinkReceiveIdenticalFiles) {
    const int devices = 50;
    StartDevsim({"--count", std::to_string(devices), "--first-mac", "02:00:00:00:10:00",
                 "--drop-data", "0.05", "--drop-ack", "0.05", "--seed", "7", "--output",
                 dir_.file("out")});
    const std::string logo = Logo(6000);
    const std::string logoPath = WriteFile("logo.jpg", logo);
    std::vector<std::string> configs;
    std::vector<TransferJob> jobs;
    for (int i = 0; i < devices; ++i) {
        std::uint8_t mac[6];
        DeviceMac(i, mac);
        AddRow(mac);
        configs.push_back(Config(60000, static_cast<unsigned>(i)));
        const std::string path = WriteFile("c" + std::to_string(i) + ".xml", configs.back());
        jobs.push_back(MakeTransferJob(MacAddress::FromBytes(mac), toolMac_, PayloadKind::Both,
                                       path, logoPath));
    }
    TransferTiming timing;
    timing.retransmitInterval = std::chrono::milliseconds(200);
    std::vector<std::thread> threads;
    for (const TransferJob& job : jobs)
        threads.emplace_back([&, job] { Run(job, timing); });
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < devices; ++i) {
        std::uint8_t mac[6];
        DeviceMac(i, mac);
        SCOPED_TRACE(MacAddress::FromBytes(mac).Text());
        EXPECT_EQ(store_->GetLogStatus(MacAddress::FromBytes(mac)), TransmitFinish);
        EXPECT_EQ(store_->GetParaStatus(MacAddress::FromBytes(mac)), TransmitFinish);
        EXPECT_TRUE(Received(mac, "logo") == logo);
        EXPECT_TRUE(Received(mac, "para") == configs[static_cast<std::size_t>(i)]);
        EXPECT_TRUE(Received(mac, "logo", 2).empty());
    }
    const std::string summary = StopDevsim();
    EXPECT_EQ(summary.find("dropped-data 0\n"), std::string::npos) << summary;
}

// A thousand transfers at once over the one adapter socket: every device
// receives its own bytes, none another's.
TEST_F(JobNetTest, AThousandDevicesEachReceiveTheirOwnBytes) {
    const int devices = 1000;
    StartDevsim({"--count", std::to_string(devices), "--first-mac", "02:00:00:01:00:00",
                 "--verdict", "none", "--output", dir_.file("out")});
    CaptureHandle keep; // holds the adapter socket, as the receive thread does
    ASSERT_TRUE(keep.Open(ns_->toolSide(), 1));
    const auto mac = [](int i, std::uint8_t m[6]) {
        const std::uint8_t base[6] = {0x02, 0x00, 0x00, 0x01, 0x00, 0x00};
        std::memcpy(m, base, 6);
        m[4] = static_cast<std::uint8_t>(i >> 8);
        m[5] = static_cast<std::uint8_t>(i & 0xFF);
    };
    std::vector<std::string> configs;
    std::vector<TransferJob> jobs;
    for (int i = 0; i < devices; ++i) {
        std::uint8_t m[6];
        mac(i, m);
        AddRow(m);
        // Two chunks each, the device's number in every chunk.
        configs.push_back(Config(1500, static_cast<unsigned>(i)) + std::to_string(i));
        const std::string path = WriteFile("c" + std::to_string(i) + ".xml", configs.back());
        jobs.push_back(
            MakeTransferJob(MacAddress::FromBytes(m), toolMac_, PayloadKind::Config, path, ""));
    }
    std::vector<std::thread> threads;
    threads.reserve(jobs.size());
    for (const TransferJob& job : jobs)
        threads.emplace_back([&, job] { Run(job); });
    for (std::thread& t : threads)
        t.join();
    int wrong = 0;
    for (int i = 0; i < devices; ++i) {
        std::uint8_t m[6];
        mac(i, m);
        const bool ok = store_->GetParaStatus(MacAddress::FromBytes(m)) == TransmitFinish &&
                        Received(m, "para") == configs[static_cast<std::size_t>(i)] &&
                        Received(m, "para", 2).empty();
        if (!ok && ++wrong <= 5)
            ADD_FAILURE() << MacAddress::FromBytes(m).Text() << " status "
                          << store_->GetParaStatus(MacAddress::FromBytes(m));
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(keep.Socket()->TakeDrops().kernel, 0u);
}

// The whole road: the files are sent (4), then the device's verdicts arrive
// at the receive thread (2 for the configuration, 3 for a logo that is not a
// JPEG). A verdict may reach this side before the last acknowledgement (here
// the acknowledgements are held back while the verdict is not): it must
// still win over the transfer's own status.
struct VerdictTiming {
    const char* name;
    int verdictDelayMs, ackDelayMs;
};

class VerdictTimingTest : public JobNetTest, public ::testing::WithParamInterface<VerdictTiming> {};

TEST_P(VerdictTimingTest, VerdictsFollowTheTransfer) {
    StartDevsim({"--first-mac", "02:00:00:00:10:00", "--verdict-delay",
                 std::to_string(GetParam().verdictDelayMs), "--ack-delay",
                 std::to_string(GetParam().ackDelayMs)});
    AcTransmitManage link(*store_);
    link.SetAdapter(ns_->toolSide(), toolMac_);
    ASSERT_TRUE(link.Init());
    std::uint8_t mac[6];
    DeviceMac(0, mac);
    AddRow(mac);
    const MacAddress text = MacAddress::FromBytes(mac);
    Run(MakeTransferJob(MacAddress::FromBytes(mac), toolMac_, PayloadKind::Both,
                        WriteFile("c.xml", Config(3000, 1)),
                        WriteFile("logo.jpg", PatternBytes(3000))),
        {}, &link.Verdicts());
    EXPECT_TRUE(WaitFor([&] { return store_->GetParaStatus(text) == OperateSuccess; }, 3000))
        << StatusText(store_->GetParaStatus(text));
    EXPECT_TRUE(WaitFor([&] { return store_->GetLogStatus(text) == OperateFail; }, 3000))
        << StatusText(store_->GetLogStatus(text));
    link.Stop();
}

INSTANTIATE_TEST_SUITE_P(Timings, VerdictTimingTest,
                         ::testing::Values(VerdictTiming{"VerdictAfterTheLastAck", 50, 0},
                                           VerdictTiming{"VerdictWithTheLastAck", 0, 0},
                                           VerdictTiming{"VerdictBeforeTheLastAck", 0, 30}),
                         [](const auto& info) { return std::string(info.param.name); });

// Forged verdicts from thousands of addresses that were never sent a file,
// flooding while a real device is provisioned: the real device's verdicts
// still count, and only they reach the operation log.
TEST_F(JobNetTest, AVerdictFloodNeitherFillsTheLogNorHidesTheRealVerdicts) {
    StartDevsim({"--first-mac", "02:00:00:00:10:00"});
    AcTransmitManage link(*store_);
    link.SetAdapter(ns_->toolSide(), toolMac_);
    ASSERT_TRUE(link.Init());
    Wire wire(ns_->deviceSide());
    ASSERT_TRUE(wire.ok());
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread flood([&] {
        TransmitFrame f = ZeroFrame();
        std::memcpy(f.bytes, toolMac_.data(), 6);
        f.Set16(frame::kEtherTypeOffset, kEtherType);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (int i = 0; i < 200000 && !stop && std::chrono::steady_clock::now() < until; ++i) {
            const std::uint8_t source[6] = {
                0x06, 0x00, 0x00, std::uint8_t(i >> 16), std::uint8_t(i >> 8), std::uint8_t(i)};
            std::memcpy(f.bytes + 6, source, 6);
            f.Set16(frame::kCategory, i % 2 ? FrameCategory::Para : FrameCategory::Logo);
            f.Set16(frame::kOpcode, i % 2 ? ParaSuccess : LogoSuccess);
            wire.Send(f);
            sent = i + 1;
            // About 50000 a second: a flood this machine's dispatcher keeps up
            // with, so what is measured is the handling, not the kernel's ring.
            if (i % 500 == 499)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    ASSERT_TRUE(WaitFor([&] { return sent > 10000; }, 10000));
    std::uint8_t mac[6];
    DeviceMac(0, mac);
    AddRow(mac);
    const MacAddress text = MacAddress::FromBytes(mac);
    Run(MakeTransferJob(MacAddress::FromBytes(mac), toolMac_, PayloadKind::Both,
                        WriteFile("c.xml", Config(3000, 1)),
                        WriteFile("logo.jpg", PatternBytes(3000))),
        {}, &link.Verdicts());
    EXPECT_TRUE(WaitFor([&] { return store_->GetParaStatus(text) == OperateSuccess; }, 5000))
        << StatusText(store_->GetParaStatus(text));
    EXPECT_TRUE(WaitFor([&] { return store_->GetLogStatus(text) == OperateFail; }, 5000))
        << StatusText(store_->GetLogStatus(text));
    stop = true;
    flood.join();
    link.Stop();
    EXPECT_GT(sent.load(), 10000);
    // The log holds the real device's two verdicts and nothing else.
    std::string logged;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.file("Log"), ec))
        if (e.path().extension() == ".txt")
            logged += ReadFileBytes(e.path().string());
    EXPECT_NE(logged.find(text.Text() + "\tPARA_DATA"), std::string::npos) << logged.substr(0, 300);
    EXPECT_NE(logged.find(text.Text() + "\tLOG_DATA"), std::string::npos) << logged.substr(0, 300);
    EXPECT_EQ(logged.find("06:00:00"), std::string::npos) << logged.substr(0, 300);
}

// A success that reaches this side before the file's last chunk was sent is
// not about that file (left from an earlier push, or forged): it must not
// count, and the device's own failure after the transfer must. The device
// here is scripted: it reports a success on the first chunk of three and
// acknowledges that chunk only once the receive thread has dealt with the
// report, so the report is known to have come before the last chunk.
TEST_F(JobNetTest, ASuccessBeforeTheLastChunkDoesNotCount) {
    AcTransmitManage link(*store_);
    link.SetAdapter(ns_->toolSide(), toolMac_);
    ASSERT_TRUE(link.Init());
    std::uint8_t mac[6];
    DeviceMac(0, mac);
    AddRow(mac);
    const MacAddress text = MacAddress::FromBytes(mac);
    const auto logged = [&](const char* file, const char* kind) {
        const std::time_t now = std::time(nullptr);
        std::tm t{};
        localtime_r(&now, &t);
        char day[16];
        std::strftime(day, sizeof day, "%Y-%m-%d", &t);
        const std::string log = ReadFileBytes(dir_.file(std::string("Log/") + day + "/" + file));
        return log.find(text.Text() + "\t" + kind) != std::string::npos;
    };

    Wire reporter(ns_->deviceSide());
    ASSERT_TRUE(reporter.ok());
    std::atomic<bool> reported{false};
    std::atomic<bool> handled{false};
    TransmitFrame lastSeen = ZeroFrame();
    std::mutex lastLock;
    Wire device(ns_->deviceSide(), [&](const TransmitFrame& f) -> std::vector<TransmitFrame> {
        if (f.Category() != Para || f.Opcode() != ParaData)
            return {};
        {
            std::lock_guard<std::mutex> g(lastLock);
            lastSeen = f;
        }
        if (f.ChunkPositionField() == ChunkFirst && !reported.exchange(true)) {
            reporter.Send(AnswerTo(f, Para, ParaSuccess, 0));
            // A verdict is logged once the gate has dealt with it.
            handled = WaitFor([&] { return logged("Success.txt", "PARA_DATA"); }, 20000);
        }
        return {AnswerTo(f, Para, Reply, f.Sequence())};
    });
    ASSERT_TRUE(device.ok());

    Run(MakeTransferJob(MacAddress::FromBytes(mac), toolMac_, PayloadKind::Config,
                        WriteFile("c.xml", Config(2500, 3)), ""),
        {}, &link.Verdicts());
    ASSERT_TRUE(handled.load()) << "the early success never reached the receive thread";
    EXPECT_TRUE(logged("Success.txt", "PARA_DATA"));
    // Delivered, and no verdict about this file yet.
    EXPECT_EQ(store_->GetParaStatus(text), TransmitFinish)
        << StatusText(store_->GetParaStatus(text));

    TransmitFrame last;
    {
        std::lock_guard<std::mutex> g(lastLock);
        last = lastSeen;
    }
    EXPECT_EQ(last.ChunkPositionField(), ChunkLast);
    reporter.Send(AnswerTo(last, Para, ParaFail, 0));
    EXPECT_TRUE(WaitFor([&] { return store_->GetParaStatus(text) == OperateFail; }, 3000))
        << StatusText(store_->GetParaStatus(text));
    EXPECT_EQ(store_->GetLogStatus(text), WaitOperate);
    device.Stop();
    link.Stop();
}

// The program ends while transfer threads still wait for acknowledgements:
// no crash, and the database file is removed.
TEST_F(JobNetTest, ProgressRisesToTheFileSizeAtMostEveryHundredMilliseconds) {
    // Slow acknowledgements stretch 40 chunks over about half a second.
    StartDevsim({"--count", "1", "--first-mac", "02:00:00:00:10:00", "--ack-delay", "12"});
    const std::size_t size = 40 * 1024 - 100;
    const std::string logoPath = WriteFile("logo.jpg", Logo(size));
    std::uint8_t mac[6];
    DeviceMac(0, mac);
    AddRow(mac);
    const MacAddress text = MacAddress::FromBytes(mac);
    ASSERT_TRUE(store_->SetLogStatus(text, Operating));
    const std::uint64_t writesBefore = store_->ProgressWrites();

    const auto start = std::chrono::steady_clock::now();
    std::thread sender([&] {
        Run(MakeTransferJob(MacAddress::FromBytes(mac), toolMac_, PayloadKind::Logo, "", logoPath));
    });
    std::vector<std::int64_t> seen;
    while (store_->GetLogStatus(text) == Operating) {
        const TransferProgress p = store_->GetProgress(text, TransferFile::Logo);
        if (seen.empty() || seen.back() != p.bytesDone)
            seen.push_back(p.bytesDone);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    sender.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    const TransferProgress end = store_->GetProgress(text, TransferFile::Logo);
    EXPECT_EQ(end.bytesDone, static_cast<std::int64_t>(size));
    EXPECT_EQ(end.bytesTotal, static_cast<std::int64_t>(size));
    EXPECT_EQ(ProgressPercent(end), 100);
    EXPECT_EQ(end.transmissions, 40u);
    EXPECT_EQ(end.retransmissions, 0u);
    EXPECT_GT(end.startMs, 0);
    ASSERT_GE(seen.size(), 3u) << "values between the first and the last chunk";
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    // Throttled per device, never once per chunk.
    const std::uint64_t writes = store_->ProgressWrites() - writesBefore;
    EXPECT_GE(writes, 2u);
    EXPECT_LE(writes, static_cast<std::uint64_t>(seconds / 0.1) + 2) << seconds << " s";
    EXPECT_LT(writes, 40u);
}

// Twelve silent devices and one real one behind them on a pool of four: the
// jobs start in the order queued, never more than four at once, and the real
// device is still served once the silent ones have failed.
TEST_F(JobNetTest, APoolRunsItsJobsInOrderOnAtMostItsBoundOfThreads) {
    StartDevsim({"--count", "1", "--first-mac", "02:00:00:00:10:00", "--output", dir_.file("out")});
    const std::string logo = Logo(3000);
    const std::string logoPath = WriteFile("logo.jpg", logo);
    TransferTiming timing;
    timing.retransmitInterval = std::chrono::milliseconds(100);
    constexpr std::size_t kBound = 4;
    constexpr int kSilent = 12;

    std::mutex lock;
    // Per job as it starts: how many jobs were still queued. Jobs taken at
    // once by several workers start in any order, but a job only leaves the
    // queue after every job queued before it.
    std::vector<std::size_t> queuedAtStart(kSilent + 1, SIZE_MAX);
    std::vector<MacAddress> macs;
    {
        TransferPool pool(kBound, std::chrono::milliseconds(100));
        for (int i = 0; i <= kSilent; ++i) {
            std::uint8_t mac[6];
            DeviceMac(i == kSilent ? 0 : 0x40 + i, mac);
            AddRow(mac);
            macs.push_back(MacAddress::FromBytes(mac));
            store_->SetLogStatus(macs.back(), Operating);
            const auto taken = [&, i] {
                const std::size_t queued = pool.Queued();
                std::lock_guard<std::mutex> g(lock);
                queuedAtStart[static_cast<std::size_t>(i)] = queued;
                return true;
            };
            ASSERT_TRUE(QueueTransferJob(
                pool,
                MakeTransferJob(MacAddress::FromBytes(mac), toolMac_, PayloadKind::Logo, {},
                                logoPath),
                taken, [this] { return ns_->toolSide(); }, *store_, timing, false));
        }
        EXPECT_EQ(store_->GetLogStatus(macs.back()), Operating) << "queued behind the others";
        for (;;) {
            const auto final = std::count_if(macs.begin(), macs.end(), [&](const MacAddress& m) {
                return store_->GetLogStatus(m) != Operating;
            });
            if (final == kSilent + 1)
                break;
            ASSERT_LE(pool.Threads(), kBound);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_LE(pool.PeakThreads(), kBound);
        EXPECT_EQ(pool.PeakThreads(), kBound) << "the silent jobs ran side by side";
    }
    for (int i = 0; i <= kSilent; ++i)
        EXPECT_LE(queuedAtStart[static_cast<std::size_t>(i)], static_cast<std::size_t>(kSilent - i))
            << "job " << i << " started before a job queued ahead of it";
    for (int i = 0; i < kSilent; ++i)
        EXPECT_EQ(store_->GetLogStatus(macs[static_cast<std::size_t>(i)]), TransmitFail) << i;
    EXPECT_EQ(store_->GetLogStatus(macs.back()), TransmitFinish);
    std::uint8_t real[6];
    DeviceMac(0, real);
    EXPECT_EQ(Received(real, "logo"), logo);
}

// A job whose prepare step fails sends nothing and ends TransmitFail; so does
// one that no thread can be created for.
TEST_F(JobNetTest, AJobThatCannotPrepareOrGetAThreadEndsTransmitFail) {
    StartDevsim({"--count", "1", "--first-mac", "02:00:00:00:10:00", "--output", dir_.file("out")});
    const std::string logoPath = WriteFile("logo.jpg", Logo(3000));
    std::uint8_t mac[6];
    DeviceMac(0, mac);
    AddRow(mac);
    const MacAddress text = MacAddress::FromBytes(mac);
    const TransferJob job =
        MakeTransferJob(MacAddress::FromBytes(mac), toolMac_, PayloadKind::Logo, {}, logoPath);
    const auto device = [this] { return ns_->toolSide(); };
    {
        TransferPool pool(2);
        store_->SetLogStatus(text, Operating);
        ASSERT_TRUE(QueueTransferJob(
            pool, job, [] { return false; }, device, *store_));
    }
    EXPECT_EQ(store_->GetLogStatus(text), TransmitFail);
    EXPECT_TRUE(Received(mac, "logo").empty()) << "no frame sent";
    {
        TransferPool pool(2);
        pool.SetThreadCreationFails(true);
        store_->SetLogStatus(text, Operating);
        EXPECT_FALSE(QueueTransferJob(pool, job, {}, device, *store_));
        EXPECT_EQ(pool.Queued(), 0u);
    }
    EXPECT_EQ(store_->GetLogStatus(text), TransmitFail);
    EXPECT_TRUE(Received(mac, "logo").empty());
}

TEST_F(JobNetTest, LeavingWhileTransfersRunEndsCleanly) {
    StartDevsim({"--count", "5", "--silent", "5", "--first-mac", "02:00:00:00:10:00"});
    const std::string logoPath = WriteFile("logo.jpg", Logo(3000));
    const std::string configPath = WriteFile("c.xml", Config(3000, 1));
    const std::string home = dir_.path() + "child/";
    std::filesystem::create_directories(home);
    const pid_t pid = fork();
    if (pid == 0) {
        SetProgramDirectory(home);
        AcTransmitManage* link = AcTransmitManage::GetInstance();
        link->SetAdapter(ns_->toolSide(), toolMac_);
        link->Init();
        for (int i = 0; i < 5; ++i) {
            std::uint8_t mac[6];
            DeviceMac(i, mac);
            StartTransferJob(MakeTransferJob(MacAddress::FromBytes(mac), toolMac_,
                                             PayloadKind::Both, configPath, logoPath));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::exit(std::filesystem::exists(home + "data.db") ? 0 : 3);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(std::filesystem::exists(home + "data.db"));
}

} // namespace
} // namespace qvtest
