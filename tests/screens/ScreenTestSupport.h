#pragma once

#include "records/CSqlManagement.h"
#include "screens/ScreenSeams.h"
#include "tests/station/FakeDeviceLink.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qvtest {

AdapterRecord MakeAdapter(const std::string& name, const std::string& description,
                          const std::array<std::uint8_t, 6>& mac);

// The MAC text of device n: "02:00:00:00:HH:LL".
std::string DeviceMac(int n);

// A program folder with the build's settings and skin, a fresh record store
// in it, the fake link and a recording message sink.
class ScreenFixture : public ::testing::Test {
protected:
    ScreenFixture();
    ~ScreenFixture() override;

    // Adds device n with a discovery time n seconds after a fixed start.
    void AddDevice(int n, int secondsAfterStart);
    void AddDevices(int count);

    TempProgramDir dir;
    std::unique_ptr<CSqlManagement> store;
    FakeDeviceLink link;
    RecordingMessageSink messages;

private:
    DeviceLink* previousLink_;
};

} // namespace qvtest
