/*
 * Shared helpers for the screen tests: adapter records, device MAC texts derived from a device
 * number, and a fixture that installs the fake link, loads language, settings and skin from the
 * build folder, and opens a fresh record store in a temporary program folder. The fixture must be
 * constructed before any page, and its destructor hands back whatever link it replaced.
 */
#include "tests/screens/ScreenTestSupport.h"

#include "base/Language.h"
#include "base/Settings.h"
#include "shell/SkinPaths.h"
#include "tests/controls/WidgetTestApp.h"

#include <cstdio>
#include <cstring>

namespace qvtest {

AdapterRecord MakeAdapter(const std::string& name, const std::string& description,
                          const std::array<std::uint8_t, 6>& mac) {
    AdapterRecord record{};
    std::memcpy(record.hardwareAddress, mac.data(), 6);
    std::snprintf(record.description, sizeof record.description, "%s", description.c_str());
    std::snprintf(record.adapterName, sizeof record.adapterName, "%s", name.c_str());
    return record;
}

std::string DeviceMac(int n) {
    char text[18];
    // Only the low 16 bits of n are used, so n = 300 (0x012C) gives "02:00:00:00:01:2C", and n and
    // n + 65536 give the same text; 17 characters plus the terminator fill the 18-byte buffer.
    std::snprintf(text, sizeof text, "02:00:00:00:%02X:%02X", (n >> 8) & 0xFF, n & 0xFF);
    return text;
}

MacAddress DeviceAddr(int n) {
    return Addr(DeviceMac(n));
}

ScreenFixture::ScreenFixture() : previousLink_(SetScreenLink(&link)) {
    WidgetApp();
    InitLanguage(BinDir());
    Settings() = AppSettings();
    LoadSettings(Settings(), BinDir());
    BuildSkinPaths(Skin(), BinDir());
    dir.write("ModifyXml/.keep", "");
    store = std::make_unique<CSqlManagement>(dir.path());
}

ScreenFixture::~ScreenFixture() {
    SetScreenLink(previousLink_);
}

void ScreenFixture::AddDevice(int n, int secondsAfterStart) {
    DiscoveredDevice device{};
    std::snprintf(device.macText, sizeof device.macText, "%s", DeviceMac(n).c_str());
    // Minutes wrap at 60, so 75 seconds gives 08:01:15 and 3600 seconds gives 08:00:00 again,
    // ordering devices wrongly past one hour.
    std::snprintf(device.time, sizeof device.time, "2026-12-10 08:%02d:%02d",
                  (secondsAfterStart / 60) % 60, secondsAfterStart % 60);
    ASSERT_TRUE(store->SaveDiscoveredDevice(device));
}

void ScreenFixture::AddDevices(int count) {
    for (int n = 1; n <= count; ++n)
        AddDevice(n, n);
}

} // namespace qvtest
