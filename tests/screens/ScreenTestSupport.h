#pragma once

#include "records/CSqlManagement.h"
#include "screens/ScreenSeams.h"
#include "tests/station/StationFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qvtest {

AdapterRecord MakeAdapter(const std::string& name, const std::string& description,
                          const std::array<std::uint8_t, 6>& mac);

// A station fixture with the build's settings and skin loaded for the pages.
class ScreenFixture : public StationFixture {
protected:
    ScreenFixture();

    // Adds device n with a discovery time n seconds after a fixed start.
    void AddDevice(int n, int secondsAfterStart);
    void AddDevices(int count);
};

} // namespace qvtest
