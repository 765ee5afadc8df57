// "Keep provisioning new devices" in the window: the logo page's switch end
// to end with the fake device link (the station's rounds are tested on their
// own with the station).
#include "station/BenchStation.h"
#include "records/CSqlManagement.h"
#include "screens/CModifyWebLogConfigDlg.h"
#include "screens/CModifyWebLogDlg.h"
#include "tests/screens/ScreenTestSupport.h"

#include <QCheckBox>
#include <filesystem>

using namespace qvtest;

namespace {

class BenchStationTest : public ScreenFixture {
protected:
    BenchStationTest() { dir.write("logo.jpg", "\xFF\xD8logo"); }

    // A device that answers after the run began, as the receive thread stores it.
    void Appears(int n) {
        AddDevice(n, n);
        link.answered.push_back(DeviceAddr(n));
    }
};

// The logo page end to end: the switch is only enabled with a picture, and
// once on, the page's timer ticks and provisions a device that appears.
TEST_F(BenchStationTest, TheLogoPagesSwitchProvisionsNewDevicesOnItsTimer) {
    AddDevices(1);
    CModifyWebLogDlg page(nullptr, store.get());
    page.resize(800, 600);
    page.show();
    page.OnHeaderClicked(2);
    page.OnCellClicked(1, 0);
    const DialogRunner previousRunner = SetDialogRunner([&](QDialog& d) {
        auto& dialog = static_cast<CModifyWebLogConfigDlg&>(d);
        EXPECT_FALSE(dialog.KeepProvisioningSwitch()->isEnabled()) << "no payload yet";
        dialog.PictureField()->setText(QString::fromStdString(dir.file("logo.jpg")));
        EXPECT_TRUE(dialog.KeepProvisioningSwitch()->isEnabled());
        dialog.KeepProvisioningSwitch()->setChecked(true);
        dialog.OnModifyLogo();
        return dialog.result();
    });
    page.OnModify();
    SetDialogRunner(previousRunner);
    ASSERT_EQ(link.jobs.size(), 1u);
    ASSERT_TRUE(page.Station().Running());
    EXPECT_FALSE(page.StopProvisioningButton()->isHidden());

    Appears(2);
    page.OnTimer(CModifyWebLogDlg::kRefreshTimer);
    ASSERT_EQ(link.jobs.size(), 2u);
    EXPECT_EQ(MacAddress::FromBytes(link.jobs[1].deviceMac), DeviceAddr(2));
    ASSERT_EQ(page.DataRowCount(), 2);
    int ticked = 0;
    for (int r = 1; r <= 2; ++r)
        ticked += page.RowChecked(r) ? 1 : 0;
    EXPECT_EQ(ticked, 2) << "the new device is ticked beside the first";
    EXPECT_TRUE(page.CountText()->text().startsWith(QStringLiteral("Provisioning new devices")))
        << page.CountText()->text().toStdString();

    page.OnStopProvisioning();
    EXPECT_FALSE(page.Station().Running());
    EXPECT_TRUE(page.StopProvisioningButton()->isHidden());
    Appears(3);
    page.OnTimer(CModifyWebLogDlg::kRefreshTimer);
    EXPECT_EQ(link.jobs.size(), 2u);
}

} // namespace
