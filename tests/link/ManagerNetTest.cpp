// The transmit manager on a veth pair: searches against quorvantix-devsim,
// result frames, restarts.

#include "link/AcTransmitManage.h"
#include "link/AdapterSocket.h"
#include "records/CSqlManagement.h"
#include "tests/link/LinkNetFixture.h"

#include <algorithm>
#include <ctime>
#include <filesystem>

namespace qvtest {
namespace {

// Fixture for the transmit-manager tests. On top of the namespace it adds a record store in the
// temporary directory and a manager bound to the tool-side end of the veth pair. Init is not
// called here, so each test starts the manager's threads itself, after any setup it needs.
class ManagerNetTest : public LinkNetTest {
protected:
    void SetUp() override {
        LinkNetTest::SetUp();
        // GTEST_SKIP and a failed ASSERT in the base SetUp only leave that function, so the
        // fixture stops here itself; without root ns_ was never made and ns_->toolSide() below
        // would dereference a null pointer.
        if (IsSkipped() || HasFatalFailure())
            return;
        store_ = std::make_unique<CSqlManagement>(dir_.path());
        ASSERT_TRUE(store_->IsOpen());
        manager_ = std::make_unique<AcTransmitManage>(*store_);
        // The manager listens on the tool-side interface under toolMac_, which is also the
        // destination FrameFrom writes, so forged frames address this adapter.
        manager_->SetAdapter(ns_->toolSide(), toolMac_);
    }
    void TearDown() override {
        manager_.reset(); // threads stop before the store goes
        store_.reset();
        // The namespace goes last, after the manager whose threads use its tool-side interface.
        LinkNetTest::TearDown();
    }

    // Counts stored devices through the total of a one-page query; -1 on failure, so a failed
    // query never matches an expected count.
    int StoredDevices() {
        std::vector<ap_info_stu> rows;
        const DevicePage page = store_->LoadDevicePage(SortByMac, rows, 1000, 1, true, QString());
        return page.ok ? page.total : -1;
    }
    // Clears both the manager's table and the store before broadcasting, so a search starts empty;
    // the 50 ms pause spaces the broadcasts out.
    void Search(int broadcasts) {
        manager_->ClearDeviceTable();
        store_->ClearDevices();
        for (int i = 0; i < broadcasts; ++i) {
            manager_->SendDiscovery();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // A frame of category and opcode from source to the manager's adapter.
    TransmitFrame FrameFrom(const std::uint8_t source[6], std::uint16_t category,
                            std::uint16_t opcode) const {
        // Built like AnswerTo, but from any source address toward the manager's adapter; the
        // sequence stays zero.
        TransmitFrame f = ZeroFrame();
        std::memcpy(f.bytes, toolMac_.data(), 6);
        std::memcpy(f.bytes + 6, source, 6);
        f.Set16(frame::kEtherTypeOffset, kEtherType);
        f.Set16(frame::kCategory, category);
        f.Set16(frame::kOpcode, opcode);
        return f;
    }

    std::unique_ptr<CSqlManagement> store_;
    std::unique_ptr<AcTransmitManage> manager_;
};

TEST_F(ManagerNetTest, SearchStoresEachDeviceOnceAndANewSearchAgain) {
    // Twenty devices from 02:00:00:00:01:00 on, so the last one is ...:01:13, since 0x00 + 19 =
    // 0x13.
    StartDevsim({"--count", "20", "--first-mac", "02:00:00:00:01:00"});
    ASSERT_TRUE(manager_->Init());
    Search(1);
    // On failure the message carries the stored count, the table size and devsim's output.
    ASSERT_TRUE(WaitFor([&] { return StoredDevices() == 20; }, 3000))
        << StoredDevices() << " stored, table " << manager_->DeviceTableSize() << "\n"
        << StopDevsim();
    ap_info_stu row;
    ASSERT_TRUE(store_->GetDeviceByMac(Addr("02:00:00:00:01:00"), row));
    // Only the first 15 characters of the field are compared.
    EXPECT_EQ(std::string(row.ap_ssid2).substr(0, 15), "Quorvantix-2G-1");
    EXPECT_EQ(row.ap_para_status, WaitOperate);

    // Every later answer of the same search is one the table already holds:
    // saving it again would reset the device's row and its statuses.
    ASSERT_TRUE(store_->SetParaStatus(Addr("02:00:00:00:01:00"), Operating));
    // Two different statuses on two devices, the first and the last, so a reset of either row
    // shows.
    ASSERT_TRUE(store_->SetLogStatus(Addr("02:00:00:00:01:13"), OperateSuccess));
    // Nine more broadcasts of the same search: with the first one that makes ten discovery
    // requests.
    for (int i = 0; i < 9; ++i) {
        manager_->SendDiscovery();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Gives the last answers time to reach the manager before the counts are read.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(manager_->DeviceTableSize(), 20u);
    EXPECT_EQ(StoredDevices(), 20);
    EXPECT_EQ(store_->GetParaStatus(Addr("02:00:00:00:01:00")), Operating);
    EXPECT_EQ(store_->GetLogStatus(Addr("02:00:00:00:01:13")), OperateSuccess);

    // A new search start: the table and the store are empty, then filled again.
    Search(1);
    // The new search cleared the statuses set above, so only the count is checked here.
    EXPECT_TRUE(WaitFor([&] { return StoredDevices() == 20; }, 3000)) << StoredDevices();
    EXPECT_EQ(manager_->DeviceTableSize(), 20u);
    const std::string summary = StopDevsim();
    // Devsim saw 1 + 9 + 1 = 11 discovery requests: the first search, the nine repeats and the new
    // search.
    EXPECT_NE(summary.find("discovery-requests 11"), std::string::npos) << summary;
}

// Searching again without clearing: every round names who answered it, and
// a known device keeps its record (a device in transfer stays Operating).
TEST_F(ManagerNetTest, EachRoundNamesItsAnswersWithoutResettingKnownDevices) {
    // Three devices, ...:02:01 to ...:02:03.
    StartDevsim({"--count", "3", "--first-mac", "02:00:00:00:02:01"});
    ASSERT_TRUE(manager_->Init());
    Search(1);
    ASSERT_TRUE(WaitFor([&] { return StoredDevices() == 3; }, 3000)) << StopDevsim();
    // TakeAnsweredMacs hands each answer out once, so the answers are gathered across polls until
    // all three arrived.
    std::vector<MacAddress> heard;
    ASSERT_TRUE(WaitFor(
        [&] {
            for (MacAddress& mac : manager_->TakeAnsweredMacs())
                heard.push_back(std::move(mac));
            return heard.size() >= 3;
        },
        3000));
    // Sorted because the order in which answers arrive is not fixed.
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, (std::vector<MacAddress>{Addr("02:00:00:00:02:01"), Addr("02:00:00:00:02:02"),
                                              Addr("02:00:00:00:02:03")}));
    EXPECT_TRUE(manager_->TakeAnsweredMacs().empty()) << "taken once";

    // Marks the middle device as in transfer; the rounds below must not reset it.
    ASSERT_TRUE(store_->SetParaStatus(Addr("02:00:00:00:02:02"), Operating));
    // Repeats the discovery without clearing; each round must name all three devices again.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        manager_->SendDiscovery();
        std::vector<MacAddress> again;
        ASSERT_TRUE(WaitFor(
            [&] {
                for (MacAddress& mac : manager_->TakeAnsweredMacs())
                    again.push_back(std::move(mac));
                return again.size() >= 3;
            },
            3000));
        // WaitFor stops at three or more, so this checks that no fourth name came in the round.
        EXPECT_EQ(again.size(), 3u);
        EXPECT_EQ(store_->GetParaStatus(Addr("02:00:00:00:02:02")), Operating);
        EXPECT_EQ(manager_->DeviceTableSize(), 3u);
    }
}

TEST_F(ManagerNetTest, ResultFramesSetStatusesAndWriteLogLines) {
    // A device stored directly, not found by a search; its statuses start at WaitOperate, as the
    // checks below show.
    const std::uint8_t device[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x07};
    const MacAddress mac = MacAddress::FromBytes(device);
    DiscoveredDevice d;
    // Zeroing first terminates macText, since memcpy copies only the 17 characters of the text.
    std::memset(&d, 0, sizeof d);
    std::memcpy(d.macText, mac.Text().c_str(), 17);
    std::strcpy(d.time, "2026-01-01 00:00:00");
    ASSERT_TRUE(store_->SaveDiscoveredDevice(d));
    ASSERT_TRUE(manager_->Init());
    // This Wire only sends; what it captures is not checked.
    Wire wire(ns_->deviceSide());
    ASSERT_TRUE(wire.ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    // Sends a frame with this category and opcode from the device to the manager's adapter.
    const auto result = [&](std::uint16_t category, std::uint16_t opcode) {
        wire.Send(FrameFrom(device, category, opcode));
    };
    // Mismatched pairs and acknowledgements change nothing.
    result(Logo, ParaSuccess);
    result(Para, LogoFail);
    result(Para, Reply);
    result(Discover, ParaSuccess);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // None of the four frames above changed either status.
    EXPECT_EQ(store_->GetParaStatus(mac), WaitOperate);
    EXPECT_EQ(store_->GetLogStatus(mac), WaitOperate);

    // Without a transfer to that device a verdict changes nothing and is not
    // logged: a forged flood would otherwise fill the log with successes.
    result(Para, ParaSuccess);
    result(Logo, LogoSuccess);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(store_->GetParaStatus(mac), WaitOperate);
    EXPECT_EQ(store_->GetLogStatus(mac), WaitOperate);
    // No Log directory at all means not even an empty log was made.
    EXPECT_FALSE(std::filesystem::exists(dir_.file("Log"))) << "nothing logged";
    // A transfer of one category does not open the log to the other.
    manager_->Verdicts().Begin(MacAddress::FromBytes(device).Key(), Logo);
    manager_->Verdicts().End(MacAddress::FromBytes(device).Key(), Logo, true, {}, {});
    result(Para, ParaSuccess);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(store_->GetParaStatus(mac), WaitOperate);
    EXPECT_FALSE(std::filesystem::exists(dir_.file("Log"))) << "nothing logged";
    // Three verdicts were dropped: the Para and Logo successes with no transfer, and the Para
    // success after only a Logo transfer. The mismatched pairs are not counted among them.
    EXPECT_EQ(manager_->ReportReceiveDrops(), 3u);

    // Both files delivered: the verdicts count.
    for (const std::uint16_t category : {Para, Logo}) {
        manager_->Verdicts().Begin(MacAddress::FromBytes(device).Key(), category);
        manager_->Verdicts().End(MacAddress::FromBytes(device).Key(), category, true, {}, {});
    }
    // Success and failure alternate per category; each later verdict overwrites the earlier
    // status.
    result(Para, ParaSuccess);
    EXPECT_TRUE(WaitFor([&] { return store_->GetParaStatus(mac) == OperateSuccess; }, 2000));
    result(Logo, LogoFail);
    EXPECT_TRUE(WaitFor([&] { return store_->GetLogStatus(mac) == OperateFail; }, 2000));
    result(Para, ParaFail);
    EXPECT_TRUE(WaitFor([&] { return store_->GetParaStatus(mac) == OperateFail; }, 2000));
    result(Logo, LogoSuccess);
    EXPECT_TRUE(WaitFor([&] { return store_->GetLogStatus(mac) == OperateSuccess; }, 2000));

    // The log lies in a folder named after today's local date, e.g. Log/<YYYY-MM-DD>/Success.txt,
    // so the path is built the same way.
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    char day[16];
    std::strftime(day, sizeof day, "%Y-%m-%d", &t);
    const std::string success =
        ReadFileBytes(dir_.file(std::string("Log/") + day + "/Success.txt"));
    const std::string fail = ReadFileBytes(dir_.file(std::string("Log/") + day + "/Fail.txt"));
    // Each verdict leaves a line of the MAC text, a tab and the category name, in the file of its
    // outcome.
    EXPECT_NE(success.find(mac.Text() + "\tPARA_DATA"), std::string::npos) << success;
    EXPECT_NE(success.find(mac.Text() + "\tLOG_DATA"), std::string::npos) << success;
    EXPECT_NE(fail.find(mac.Text() + "\tPARA_DATA"), std::string::npos) << fail;
    EXPECT_NE(fail.find(mac.Text() + "\tLOG_DATA"), std::string::npos) << fail;
}

// Replies claiming a broadcast or multicast source are no devices: listing
// one would have a push send files to every station on the segment.
TEST_F(ManagerNetTest, RepliesFromGroupAddressesAreIgnored) {
    // No devsim: every reply comes from this wire.
    ASSERT_TRUE(manager_->Init());
    Wire wire(ns_->deviceSide());
    ASSERT_TRUE(wire.ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Broadcast, IPv4 multicast (01:00:5E), IPv6 multicast (33:33) and 03:... all have the group
    // bit, the lowest bit of the first byte, set; only 02:00:00:00:09:01 is a unicast address.
    const std::uint8_t sources[][6] = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                                       {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01},
                                       {0x33, 0x33, 0x00, 0x00, 0x00, 0x01},
                                       {0x03, 0x00, 0x00, 0x00, 0x09, 0x01},
                                       {0x02, 0x00, 0x00, 0x00, 0x09, 0x01}};
    for (const auto& source : sources)
        wire.Send(FrameFrom(source, Discover, Reply));
    // The wait ends at the first stored device; the further 200 ms let any late group reply show
    // as a second one.
    ASSERT_TRUE(WaitFor([&] { return StoredDevices() >= 1; }, 3000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(StoredDevices(), 1);
    EXPECT_EQ(manager_->DeviceTableSize(), 1u);
    ap_info_stu row;
    EXPECT_TRUE(store_->GetDeviceByMac(Addr("02:00:00:00:09:01"), row));
}

// A segment flooded with replies from thousands of addresses, many times
// over, while a search runs: the real devices are still listed, and so is
// every flooding address, as long as there are no more than the bound.
TEST_F(ManagerNetTest, ARealDeviceIsListedThroughAReplyFlood) {
    StartDevsim({"--count", "2", "--first-mac", "02:00:00:00:0a:01"});
    ASSERT_TRUE(manager_->Init());
    Wire wire(ns_->deviceSide());
    ASSERT_TRUE(wire.ok());
    // 150000 frames over 3000 sources repeat each address 50 times, unless the 20 s limit ends the
    // flood first.
    constexpr int kFakes = 3000;
    constexpr int kFrames = 150000;
    std::thread flood([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (int i = 0; i < kFrames && std::chrono::steady_clock::now() < until; ++i) {
            const int n = i % kFakes;
            // 0x06 has the group bit clear, so each fake is a valid unicast source; n below 3000
            // fits in the last two bytes.
            const std::uint8_t source[6] = {0x06,           0x00, 0x00, 0x00, std::uint8_t(n >> 8),
                                            std::uint8_t(n)};
            wire.Send(FrameFrom(source, Discover, Reply));
        }
    });
    // The search runs while the flood is still sending.
    Search(4);
    flood.join();
    // One more broadcast after the flood, so the real devices can answer once the reply queue is
    // no longer full.
    manager_->SendDiscovery();
    // 3000 fakes plus the 2 devsim devices, all within the bound, as the zero overflow count at
    // the end also requires.
    EXPECT_TRUE(WaitFor([&] { return StoredDevices() == kFakes + 2; }, 5000))
        << StoredDevices() << " stored, table " << manager_->DeviceTableSize();
    ap_info_stu row;
    for (const char* mac : {"02:00:00:00:0A:01", "02:00:00:00:0A:02"}) {
        EXPECT_TRUE(store_->GetDeviceByMac(Addr(mac), row)) << mac;
        // The stored MAC text is upper case, the same as the literal.
        EXPECT_STREQ(std::string(row.mac, 17).c_str(), mac);
    }
    EXPECT_EQ(manager_->DeviceTableSize(), std::size_t(kFakes + 2));
    EXPECT_EQ(manager_->RepliesBeyondDeviceBound(), 0u);
}

// Beyond the bound of distinct devices, replies are counted, not listed.
TEST_F(ManagerNetTest, DistinctDevicesAreBoundedAndTheRestCounted) {
    ASSERT_TRUE(manager_->Init());
    Wire wire(ns_->deviceSide());
    ASSERT_TRUE(wire.ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // 500 more distinct sources than the bound, so the table must overflow.
    const int sources = static_cast<int>(kMaxDevicesPerAdapter) + 500;
    // Again and again: what a full reply queue dropped (a slow build drops
    // many) comes again, until the table is full and replies are left out.
    for (int pass = 0; pass < 8; ++pass) {
        for (int n = 0; n < sources; ++n) {
            const std::uint8_t source[6] = {0x06,           0x00, 0x00, 0x01, std::uint8_t(n >> 8),
                                            std::uint8_t(n)};
            wire.Send(FrameFrom(source, Discover, Reply));
        }
        if (WaitFor(
                [&] {
                    return manager_->DeviceTableSize() == kMaxDevicesPerAdapter &&
                           manager_->RepliesBeyondDeviceBound() > 0;
                },
                1000))
            break;
    }
    EXPECT_GT(manager_->RepliesBeyondDeviceBound(), 0u);
    EXPECT_EQ(manager_->DeviceTableSize(), kMaxDevicesPerAdapter);
    EXPECT_EQ(StoredDevices(), static_cast<int>(kMaxDevicesPerAdapter));
    // Answered MACs are never more than the table can hold.
    EXPECT_LE(manager_->TakeAnsweredMacs().size(), kMaxDevicesPerAdapter);
    // A new search starts from an empty table and count.
    manager_->ClearDeviceTable();
    EXPECT_EQ(manager_->RepliesBeyondDeviceBound(), 0u);
}

TEST_F(ManagerNetTest, InitTwiceLeavesOneThreadOfEach) {
    StartDevsim({"--count", "3"});
    ASSERT_TRUE(manager_->Init());
    // A second Init restarts the threads; afterwards exactly one of each must be running.
    ASSERT_TRUE(manager_->Init());
    ASSERT_TRUE(WaitFor(
        [&] {
            return manager_->RunningReceiveThreads() == 1 && manager_->RunningManageThreads() == 1;
        },
        1000));
    // Checked again after a pause, so a thread from the first Init that ended late would still be
    // seen.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(manager_->RunningReceiveThreads(), 1);
    EXPECT_EQ(manager_->RunningManageThreads(), 1);
    // And the restarted threads still work.
    Search(2);
    EXPECT_TRUE(WaitFor([&] { return StoredDevices() == 3; }, 3000)) << StoredDevices();
    // Stop ends both threads before returning; the counts are read without waiting.
    manager_->Stop();
    EXPECT_EQ(manager_->RunningReceiveThreads(), 0);
    EXPECT_EQ(manager_->RunningManageThreads(), 0);
}

TEST_F(ManagerNetTest, NoAdapterMatchedSendsNothingAndTheReceiveThreadEnds) {
    const std::uint8_t none[6] = {};
    // An empty interface name: no adapter can be opened.
    manager_->SetAdapter("", MacAddress::FromBytes(none));
    Wire wire(ns_->deviceSide());
    ASSERT_TRUE(wire.ok()) << "the recorder must listen for its silence to count";
    // No silent failure: Init says the receive thread does not listen, and why.
    EXPECT_FALSE(manager_->Init());
    EXPECT_FALSE(manager_->OpenError().empty());
    // A discovery without an adapter must put nothing on the wire.
    manager_->SendDiscovery();
    EXPECT_TRUE(WaitFor([&] { return manager_->RunningReceiveThreads() == 0; }, 1000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // This silence only counts because the next line shows that the recorder does receive frames.
    EXPECT_TRUE(wire.seen().empty());
    // A marked frame from the tool side reaches the recorder on the device side.
    EXPECT_TRUE(RecorderSeesAMarkedFrame(wire, ns_->toolSide())) << "the recorder sees the wire";
    wire.Stop();
}

TEST_F(ManagerNetTest, AdapterListFindsTheVethEnds) {
    std::vector<AdapterRecord> list;
    manager_->GetAdapterList(list);
    bool found = false;
    for (const AdapterRecord& r : list) {
        // Every listed adapter has kind 0, and the loopback interface is not listed.
        EXPECT_EQ(r.kind, 0);
        EXPECT_NE(std::string(r.adapterName), "lo");
        if (std::string(r.adapterName) == ns_->toolSide()) {
            found = true;
            EXPECT_EQ(std::memcmp(r.hardwareAddress, toolMac_.data(), 6), 0);
            // FindCaptureDevice is given a copy of the const list entry.
            AdapterRecord copy = r;
            EXPECT_TRUE(manager_->FindCaptureDevice(copy));
            EXPECT_EQ(manager_->DeviceName(), ns_->toolSide());
        }
    }
    EXPECT_TRUE(found);
    AdapterRecord missing;
    std::memset(&missing, 0, sizeof missing);
    std::strcpy(missing.adapterName, "no-such-adapter-name-longer-than-any");
    EXPECT_FALSE(manager_->FindCaptureDevice(missing));
    // A failed lookup leaves the device found earlier in place.
    EXPECT_EQ(manager_->DeviceName(), ns_->toolSide());
}

} // namespace
} // namespace qvtest
