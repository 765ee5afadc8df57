#pragma once

#include "base/Language.h"
#include "payload/BatchReport.h"
#include "payload/Submission.h"
#include "records/CSqlManagement.h"
#include "records/TransferStatus.h"
#include "tests/station/FakeDeviceLink.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qvtest {

// The MAC text of device n: "02:00:00:00:HH:LL".
inline std::string DeviceMac(int n) {
    char text[18];
    std::snprintf(text, sizeof text, "02:00:00:00:%02X:%02X", (n >> 8) & 0xFF, n & 0xFF);
    return text;
}
// The same as a MAC.
inline MacAddress DeviceAddr(int n) {
    return Addr(DeviceMac(n));
}

// A sheet step that hands the submission the rows it holds.
class FixedRowsSheet : public ParameterSheetSource {
public:
    std::vector<DeviceParams> rows;
    bool ReadSheet(const std::string&, const DeviceParams&, int,
                   std::vector<DeviceParams>& records) override {
        records = rows;
        return true;
    }
    bool WlanColumns() const override { return false; }
    bool OpenSheet(const std::string&) override { return true; }
};

// A program folder with a fresh record store, the fake link as the current
// one and a recording message sink.
class StationFixture : public ::testing::Test {
protected:
    StationFixture() : previousLink_(SetDeviceLink(&link)) {
        dir.write("ModifyXml/.keep", "");
        dir.write("logo.jpg", "\xFF\xD8logo");
        store = std::make_unique<CSqlManagement>(dir.path());
    }
    ~StationFixture() override { SetDeviceLink(previousLink_); }

    static MacAddress Mac(int n) { return DeviceAddr(n); }
    // Device n answered a discovery, as the receive thread stores it.
    void Appears(int n) {
        DiscoveredDevice device{};
        std::snprintf(device.macText, sizeof device.macText, "%s", DeviceMac(n).c_str());
        std::snprintf(device.time, sizeof device.time, "2026-12-10 08:00:%02d", n % 60);
        ASSERT_TRUE(store->SaveDiscoveredDevice(device));
        link.answered.push_back(Mac(n));
    }
    // A logo batch of the devices, each marked Operating as a submission marks it.
    BatchReport LogoBatch(const std::vector<int>& devices) {
        BatchReport batch;
        for (int n : devices) {
            BatchRow row;
            row.mac = Mac(n);
            row.kind = PayloadKind::Logo;
            row.logo = BatchReport::DescribeFile(dir.file("logo.jpg"));
            batch.AddRow(row);
            store->SetLogStatus(row.mac, Operating);
        }
        return batch;
    }
    // The devices the jobs so far went to, in order.
    std::vector<MacAddress> JobDevices() const {
        std::vector<MacAddress> macs;
        for (const TransferJob& job : link.jobs)
            macs.push_back(MacAddress::FromBytes(job.deviceMac));
        return macs;
    }
    // Reports written so far (a reserved report counts once written).
    std::vector<std::string> Reports() const {
        std::vector<std::string> paths;
        std::error_code ec;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir.file("Log"), ec))
            if (e.path().extension() == ".json" && e.file_size(ec) > 0)
                paths.push_back(e.path().string());
        return paths;
    }

    TempProgramDir dir;
    std::unique_ptr<CSqlManagement> store;
    FakeDeviceLink link;
    RecordingMessageSink messages;

private:
    DeviceLink* previousLink_;
};

} // namespace qvtest
