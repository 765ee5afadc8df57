// "Keep provisioning new devices" in the window: the logo page's switch end
// to end with the fake device link (the station's rounds are tested on their
// own with the station).
#include "station/BenchStation.h"
#include "history/LocalHistory.h"
#include "records/CSqlManagement.h"
#include "screens/CModifyRouterInfoConfigDlg.h"
#include "screens/CModifyWebLogConfigDlg.h"
#include "screens/CModifyWebLogDlg.h"
#include "station/StationHistory.h"
#include "tests/screens/ScreenTestSupport.h"

#include <QCheckBox>
#include <QLineEdit>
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

// "Provision again units already provisioned" of the logo dialog reaches the
// station: a device whose last recorded attempt succeeded is sent the logo
// with it on, and left alone with it off.
class ProvisionAgainTest : public BenchStationTest, public ::testing::WithParamInterface<bool> {
protected:
    ProvisionAgainTest()
        : history(historyDir.path(), {"bench-9", "bob", "V1"}),
          previousHistory(SetStationHistory(&history)) {}
    ~ProvisionAgainTest() override { SetStationHistory(previousHistory); }

    TempProgramDir historyDir;
    StationHistory history;
    StationHistory* previousHistory;
};

TEST_P(ProvisionAgainTest, TheBoxDecidesWhetherAProvisionedDeviceIsSentTheLogo) {
    const bool again = GetParam();
    HistoryRecord before;
    before.id = NewRecordId();
    before.mac = DeviceAddr(2);
    before.station = "bench-7";
    before.startMs = 1700000000000;
    before.outcome = AttemptOutcome::Succeeded;
    ASSERT_GT(history.Local().Put(before), 0);
    history.Local().Flush();

    AddDevices(1);
    CModifyWebLogDlg page(nullptr, store.get());
    page.resize(800, 600);
    page.show();
    page.OnHeaderClicked(2);
    page.OnCellClicked(1, 0);
    const DialogRunner previousRunner = SetDialogRunner([&](QDialog& d) {
        auto& dialog = static_cast<CModifyWebLogConfigDlg&>(d);
        dialog.PictureField()->setText(QString::fromStdString(dir.file("logo.jpg")));
        EXPECT_FALSE(dialog.ProvisionAgainSwitch()->isEnabled()) << "only with the switch on";
        dialog.KeepProvisioningSwitch()->setChecked(true);
        EXPECT_TRUE(dialog.ProvisionAgainSwitch()->isEnabled());
        dialog.ProvisionAgainSwitch()->setChecked(again);
        dialog.OnModifyLogo();
        return dialog.result();
    });
    page.OnModify();
    SetDialogRunner(previousRunner);
    ASSERT_EQ(link.jobs.size(), 1u);
    ASSERT_TRUE(page.Station().Running());

    Appears(2);
    page.OnTimer(CModifyWebLogDlg::kRefreshTimer);
    const std::string status = page.CountText()->text().toStdString();
    if (again) {
        ASSERT_EQ(link.jobs.size(), 2u) << status;
        EXPECT_EQ(MacAddress::FromBytes(link.jobs[1].deviceMac), DeviceAddr(2));
    } else {
        EXPECT_EQ(link.jobs.size(), 1u) << status;
        EXPECT_NE(status.find("already provisioned"), std::string::npos) << status;
    }
    page.OnStopProvisioning();
}

INSTANTIATE_TEST_SUITE_P(OnAndOff, ProvisionAgainTest, ::testing::Bool());

// Turning "Keep provisioning new devices" off turns "Provision again" off and
// disables it, in both dialogs.
TEST_F(BenchStationTest, TheProvisionAgainBoxFollowsTheKeepProvisioningSwitch) {
    AddDevices(1);
    CModifyWebLogConfigDlg logo({DeviceAddr(1)}, nullptr, store.get());
    CModifyRouterInfoConfigDlg parameter({DeviceAddr(1)}, nullptr, store.get());
    const struct {
        QLineEdit* field;
        QCheckBox* keep;
        QCheckBox* again;
        const SubmittedBatchSource* source;
    } dialogs[] = {
        {logo.PictureField(), logo.KeepProvisioningSwitch(), logo.ProvisionAgainSwitch(), &logo},
        {parameter.TemplateField(), parameter.KeepProvisioningSwitch(),
         parameter.ProvisionAgainSwitch(), &parameter},
    };
    for (const auto& d : dialogs) {
        EXPECT_FALSE(d.again->isEnabled());
        EXPECT_FALSE(d.again->isChecked());
        d.field->setText(QStringLiteral("/x/logo.jpg"));
        d.keep->setChecked(true);
        EXPECT_TRUE(d.again->isEnabled());
        d.again->setChecked(true);
        EXPECT_TRUE(d.source->ProvisionAgain());
        d.keep->setChecked(false);
        EXPECT_FALSE(d.again->isEnabled());
        EXPECT_FALSE(d.source->ProvisionAgain());
    }
}

} // namespace
