// Pictures of every page and dialog with devices listed, into
// build/screenshots/, drawn with the skin and settings of the build.
#include "controls/CTPage.h"
#include "history/LocalHistory.h"
#include "records/CSqlManagement.h"
#include "screens/CHistoryPage.h"
#include "screens/CModifyRouterInfoConfigDlg.h"
#include "screens/CModifyRouterInfoDlg.h"
#include "screens/CModifyWebLogConfigDlg.h"
#include "screens/CModifyWebLogDlg.h"
#include "screens/CStatusDlg.h"
#include "screens/FileChooser.h"
#include "shell/CApplicationDlg.h"
#include "shell/CChildDlg.h"
#include "shell/CMenuDlg.h"
#include "station/StationHistory.h"
#include "tests/controls/WidgetTestApp.h"
#include "tests/history/HistoryTestSupport.h"
#include "tests/screens/ScreenTestSupport.h"

#include <QDir>
#include <QImage>

using namespace qvtest;

namespace {

// Every screenshot starts from one adapter and twelve stored devices, discovered 3, 6, ... 36
// seconds after the start, with devices 9 to 12 given mixed parameter and logo statuses so the
// pages show several states at once.
class ScreenshotTest : public ScreenFixture {
protected:
    ScreenshotTest() {
        link.adapters = {MakeAdapter("qvd1234n", "veth", {0x02, 0x5a, 0x11, 0x3c, 0x4d, 0x5e})};
        for (int n = 1; n <= 12; ++n)
            AddDevice(n, n * 3);
        store->SetParaStatus(DeviceAddr(12), OperateSuccess);
        store->SetLogStatus(DeviceAddr(12), OperateSuccess);
        store->SetParaStatus(DeviceAddr(11), Operating);
        store->SetLogStatus(DeviceAddr(11), TransmitFinish);
        store->SetParaStatus(DeviceAddr(10), OperateFail);
        store->SetLogStatus(DeviceAddr(9), OperateSuccess);
        // Pictures go to a screenshots folder beside the binary folder; mkpath creates it and its
        // parents when missing and succeeds when it already exists.
        folder = QString::fromStdString(BinDir()) + QStringLiteral("/../screenshots");
        QDir().mkpath(folder);
    }

    // Shows the widget and runs pending events so layout and painting happen before the grab; a
    // null picture or a failed save marks the test failed but lets it go on to the next picture.
    void Save(QWidget& widget, const char* name) {
        widget.show();
        QApplication::processEvents();
        const QImage shot = Grab(widget);
        EXPECT_FALSE(shot.isNull());
        EXPECT_TRUE(shot.save(folder + QLatin1Char('/') + QLatin1String(name)));
    }

    QString folder;
};

TEST_F(ScreenshotTest, PagesInTheMainWindow) {
    CSqlManagement* s = store.get();
    // The window asks this factory for each page by id; the store pointer is captured by value
    // because the fixture outlives the window, and ids without a page here get nullptr.
    CApplicationDlg window(nullptr, [s](int id, QWidget* host) -> CTPage* {
        switch (id) {
        case CTPage::kStatusPage:
            return new CStatusDlg(host, s);
        case CTPage::kParameterPage:
            return new CModifyRouterInfoDlg(host, s);
        case CTPage::kLogoPage:
            return new CModifyWebLogDlg(host, s);
        }
        return nullptr;
    });
    window.show();
    CChildDlg* host = window.PageHost();
    // Firing the refresh timer by hand makes the page load from the store now instead of after a
    // real timer delay.
    host->OnTimer(CChildDlg::kRefreshOnShowTimer);
    Save(window, "status-page.png");

    window.MenuPanel()->OnMenuCommand(CMenuDlg::kParameterButton);
    host->OnTimer(CChildDlg::kRefreshOnShowTimer);
    auto* parameter = static_cast<CModifyRouterInfoDlg*>(host->Page(CTPage::kParameterPage));
    // Clicks the first cell of rows 1 and 3 so the parameter picture shows cells clicked.
    parameter->OnCellClicked(1, 0);
    parameter->OnCellClicked(3, 0);
    Save(window, "parameter-page.png");

    host->ShowPage(CTPage::kLogoPage);
    host->OnTimer(CChildDlg::kRefreshOnShowTimer);
    Save(window, "logo-page.png");

    // Last: a search empties the store.
    window.MenuPanel()->OnMenuCommand(CMenuDlg::kStatusButton);
    host->OnTimer(CChildDlg::kRefreshOnShowTimer);
    auto* status = static_cast<CStatusDlg*>(host->Page(CTPage::kStatusPage));
    // The search empties the store, so devices 21 and 22, added after it starts, are the only ones
    // the search tick shows; the second press at the end stops the search so no running search
    // outlives the test.
    status->OnSearchButton();
    AddDevice(21, 100);
    AddDevice(22, 101);
    status->OnTimer(CStatusDlg::kSearchTimer);
    Save(window, "status-page-searching.png");
    status->OnSearchButton();
}

TEST_F(ScreenshotTest, SubmissionDialogs) {
    QImage logo(200, 45, QImage::Format_RGB32);
    logo.fill(QColor(0, 84, 166));
    const QString logoPath = QString::fromStdString(dir.file("logo.jpg"));
    ASSERT_TRUE(logo.save(logoPath, "JPG", 70));
    dir.write("template.xml", "<Value Name=\"WLAN_SSID\" Value=\"Home\"/>\r\n");

    // Each choose call is preceded by setNextFileName, so the chooser returns that path without
    // opening a file dialog.
    CModifyRouterInfoConfigDlg parameter({DeviceAddr(1), DeviceAddr(2)}, nullptr, store.get());
    FileChooser::setNextFileName(logoPath);
    parameter.OnChoosePicture();
    FileChooser::setNextFileName(QString::fromStdString(dir.file("template.xml")));
    parameter.OnChooseTemplate();
    Save(parameter, "parameter-dialog.png");

    CModifyWebLogConfigDlg logoDialog({DeviceAddr(1)}, nullptr, store.get());
    FileChooser::setNextFileName(logoPath);
    logoDialog.OnChoosePicture();
    Save(logoDialog, "logo-dialog.png");
}

TEST_F(ScreenshotTest, HistoryPage) {
    TempProgramDir historyDir;
    // History uses its own temporary folder, and the history it replaces is put back at the end so
    // later tests see their own.
    StationHistory history(historyDir.path(), {"bench-1", "alice", "V9"});
    StationHistory* previous = SetStationHistory(&history);
    for (int n = 1; n <= 6; ++n) {
        // Odd n goes to bench-1 and even n to bench-2; only record 3 is marked failed, so the page
        // shows both outcomes and both stations.
        HistoryRecord r = historytest::FullRecord(n, n % 2 ? "bench-1" : "bench-2");
        r.outcome = n == 3 ? AttemptOutcome::Failed : AttemptOutcome::Succeeded;
        history.Local().Put(r);
    }
    // Flushed before the window is built so the history page reads all six records.
    history.Local().Flush();
    CApplicationDlg window(nullptr, [](int id, QWidget* host) -> CTPage* {
        return id == CTPage::kHistoryPage ? new CHistoryPage(host) : nullptr;
    });
    window.show();
    window.MenuPanel()->OnMenuCommand(CMenuDlg::kHistoryButton);
    window.PageHost()->OnTimer(CChildDlg::kRefreshOnShowTimer);
    Save(window, "history-page.png");
    SetStationHistory(previous);
}

} // namespace
