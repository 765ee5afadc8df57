// The list machinery the three pages share, driven on the parameter, logo
// and status pages with the record store filled directly.
#include "base/Settings.h"
#include "controls/DialogUnits.h"
#include "controls/SkinStyle.h"
#include "records/CSqlManagement.h"
#include "screens/CModifyRouterInfoConfigDlg.h"
#include "screens/CModifyRouterInfoDlg.h"
#include "screens/CModifyWebLogConfigDlg.h"
#include "screens/CModifyWebLogDlg.h"
#include "screens/CStatusDlg.h"
#include "shell/CChildDlg.h"
#include "tests/screens/ScreenTestSupport.h"

#include <QTest>

#include <functional>
#include <memory>

using namespace qvtest;

namespace {

// Uses the shared screen fixture unchanged: its record store, message recorder and device helpers.
class ListPageTest : public ScreenFixture {};

// CellTextColor gives a QColor while StatusColor gives a ColorRef; this converts one for comparing
// with the other.
QColor StatusQColor(int status) {
    return ToQColor(CDeviceListPage::StatusColor(status));
}

TEST_F(ListPageTest, FortyNineRecordsShowFortyEightRowsAndCountFortyNine) {
    // With a page size of 48, 49 records make two pages: the first shows serials 1 to 48, while
    // the count and Total report all 49.
    AddDevices(49);
    CModifyRouterInfoDlg page(nullptr, store.get());
    page.RefreshPage();
    ASSERT_EQ(page.DataRowCount(), 48);
    for (int r = 1; r <= 48; ++r)
        EXPECT_EQ(page.CellText(r, 1), QString::number(r));
    EXPECT_EQ(page.CountText()->text(), QStringLiteral("Online device count:49"));
    EXPECT_EQ(page.Total(), 49);
    // Before any header click the load is descending by MAC.
    EXPECT_EQ(page.CellText(1, 2).toStdString(), DeviceMac(49));
    EXPECT_EQ(page.Grid()->rowHeight(0), 48);
    // The hidden paging controls stay hidden; the page size is 48.
    EXPECT_TRUE(page.Pager()->isHidden());
    EXPECT_TRUE(page.PageSizeChooser()->isHidden());
    EXPECT_TRUE(page.PageSizeLabel()->isHidden());
    EXPECT_EQ(page.PageSizeChooser()->currentData().toInt(), 48);
    // 49 records over a page size of 48, rounded up, give 2 pages.
    EXPECT_EQ(page.Pager()->PageCount(), 2);
}

TEST_F(ListPageTest, FilterWithoutMatchEmptiesGridAndCount) {
    AddDevices(5);
    CModifyRouterInfoDlg page(nullptr, store.get());
    page.RefreshPage();
    // Header section 0 is the check-box cell; it is ticked before filtering so the test can see
    // the filter clear it.
    page.OnHeaderClicked(0);
    ASSERT_TRUE(page.Header()->IsChecked());
    // The keys go through the edit itself, and the typed text is what StoredFilter then holds.
    QTest::keyClicks(page.FilterEdit(), QStringLiteral("ZZ"));
    EXPECT_EQ(page.StoredFilter(), QStringLiteral("ZZ"));
    EXPECT_EQ(page.DataRowCount(), 0);
    EXPECT_EQ(page.CountText()->text(), QStringLiteral("Online device count:0"));
    EXPECT_FALSE(page.Header()->IsChecked());
    EXPECT_FALSE(page.AllChecked());

    // The filter is a literal substring of the MAC text and survives a refresh.
    page.FilterEdit()->setText(QStringLiteral(":03"));
    // The refresh keeps the filter text and applies it again.
    page.RefreshPage();
    EXPECT_EQ(page.FilterEdit()->text(), QStringLiteral(":03"));
    // Among the five MACs, ":03" occurs as a substring only in device 3's.
    ASSERT_EQ(page.DataRowCount(), 1);
    EXPECT_EQ(page.CellText(1, 2).toStdString(), DeviceMac(3));
}

TEST_F(ListPageTest, HeaderClicksAlternateDirectionAcrossColumns) {
    AddDevices(3);
    ASSERT_TRUE(store->SetParaStatus(DeviceAddr(2), OperateSuccess)); // "OperateSuccess"
    ASSERT_TRUE(store->SetParaStatus(DeviceAddr(3), Operating));      // "Operating"
    CModifyRouterInfoDlg page(nullptr, store.get());
    page.RefreshPage();

    // The first ordering click sorts ascending and turns NextDirection to false.
    page.OnHeaderClicked(2); // MAC, ascending
    EXPECT_EQ(page.CellText(1, 2).toStdString(), DeviceMac(1));
    EXPECT_EQ(page.Header()->sortIndicatorSection(), 2);
    EXPECT_EQ(page.Header()->sortIndicatorOrder(), Qt::AscendingOrder);
    EXPECT_FALSE(page.NextDirection());

    // The direction alternates with each ordering click, whichever column: column 4 now sorts
    // descending. As text, "WaitOperate" > "Operating" > "OperateSuccess" ('i' after 'e' at the
    // seventh letter), so device 1's WaitOperate heads the list and device 2's OperateSuccess ends
    // it.
    page.OnHeaderClicked(4); // ParaStatus, descending by the stored text
    EXPECT_EQ(page.CellText(1, 4), QStringLiteral("WaitOperate"));
    EXPECT_EQ(page.CellText(3, 4), QStringLiteral("OperateSuccess"));
    EXPECT_EQ(page.Header()->sortIndicatorSection(), 4);
    EXPECT_EQ(page.Header()->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_TRUE(page.NextDirection());

    // A click on the serial column orders nothing and changes no direction.
    page.OnHeaderClicked(1);
    EXPECT_EQ(page.SortColumn(), 4);
    EXPECT_TRUE(page.NextDirection());

    // Other loads use the negation of the next direction.
    page.RefreshPage();
    // NextDirection is true here and its negation false, so the reload keeps column 4 in
    // descending order.
    EXPECT_EQ(page.Header()->sortIndicatorOrder(), Qt::DescendingOrder);
    EXPECT_EQ(page.CellText(1, 4), QStringLiteral("WaitOperate"));
}

// The second AddDevice argument gives discovery times 30, 10 and 20 for devices 1, 2 and 3, so
// time order 2, 3, 1 differs from MAC order 1, 2, 3.
TEST_F(ListPageTest, StatusPageOrdersByDateForMacAndTime) {
    // MAC order and discovery order disagree on purpose.
    AddDevice(1, 30);
    AddDevice(2, 10);
    AddDevice(3, 20);
    CStatusDlg page(nullptr, store.get());
    for (int column : {2, 3}) {
        SCOPED_TRACE(column);
        // The direction is read before each click because every ordering click flips it; both the
        // MAC and the time column must give the date order.
        const bool ascending = page.NextDirection();
        page.OnHeaderClicked(column);
        ASSERT_EQ(page.DataRowCount(), 3);
        const std::vector<int> expected =
            ascending ? std::vector<int>{2, 3, 1} : std::vector<int>{1, 3, 2};
        for (int r = 1; r <= 3; ++r)
            EXPECT_EQ(page.CellText(r, 2).toStdString(), DeviceMac(expected[size_t(r - 1)]));
    }
    // The last click left the list descending, so row 1 is device 1 with the time ending in :30.
    EXPECT_EQ(page.CellText(1, 3), QStringLiteral("2026-12-10 08:00:30"));
    // SortKeyFor gives the store order used per column: columns 2 and 3 by date, column 1 by
    // parameter status.
    EXPECT_EQ(page.SortKeyFor(2), SortByDate);
    EXPECT_EQ(page.SortKeyFor(3), SortByDate);
    EXPECT_EQ(page.SortKeyFor(1), SortByParaStatus);
}

TEST_F(ListPageTest, HeaderCheckBoxOnEmptyGridTogglesOnlyItself) {
    CModifyWebLogDlg page(nullptr, store.get());
    page.RefreshPage();
    ASSERT_EQ(page.DataRowCount(), 0);
    // On an empty grid the header box still toggles, AllChecked follows it, and the sort column
    // stays at its default 2.
    page.OnHeaderClicked(0);
    EXPECT_TRUE(page.Header()->IsChecked());
    EXPECT_TRUE(page.AllChecked());
    EXPECT_EQ(page.SortColumn(), 2);
    page.OnHeaderClicked(0);
    EXPECT_FALSE(page.Header()->IsChecked());
    EXPECT_FALSE(page.AllChecked());
}

TEST_F(ListPageTest, HeaderCheckBoxAndRowClicksSetTheChecks) {
    AddDevices(4);
    CModifyRouterInfoDlg page(nullptr, store.get());
    page.RefreshPage();
    // Ticking the header box ticks every row.
    page.OnHeaderClicked(0);
    for (int r = 1; r <= 4; ++r)
        EXPECT_TRUE(page.RowChecked(r));
    // OnCellClicked takes a row counted from 1 and a column; only column 0 toggles the tick.
    page.OnCellClicked(2, 0); // toggles that row only
    EXPECT_FALSE(page.RowChecked(2));
    page.OnCellClicked(3, 2); // other columns do nothing
    EXPECT_TRUE(page.RowChecked(3));
    page.CollectCheckedDevices();
    // In the default descending MAC order rows 1 to 4 are devices 4, 3, 2, 1; with row 2 cleared
    // the selection is devices 4, 2 and 1 in row order.
    EXPECT_EQ(page.SelectedDevices(),
              (std::vector<MacAddress>{DeviceAddr(4), DeviceAddr(2), DeviceAddr(1)}));
    page.OnHeaderClicked(0);
    for (int r = 1; r <= 4; ++r)
        EXPECT_FALSE(page.RowChecked(r));

    // A real click on a check-box cell goes through the grid.
    QTableWidget* grid = page.Grid();
    // The page is sized and shown so the first check-box cell has a place on screen for the mouse
    // click.
    page.resize(800, 600);
    page.show();
    const QRect cell = grid->visualItemRect(grid->item(0, 0));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_TRUE(page.RowChecked(1));
}

TEST_F(ListPageTest, EveryReloadClearsTheChecks) {
    AddDevices(3);
    CModifyRouterInfoDlg page(nullptr, store.get());
    page.RefreshPage();
    // Five ways to reload: refresh, the refresh button, the page selector, a header click on an
    // ordering column, and a filter that still matches all three MACs.
    const std::vector<std::function<void()>> reloads = {
        [&] { page.RefreshPage(); },
        [&] { page.RefreshButton()->click(); },
        [&] { page.ShowListPage(1); },
        [&] { page.OnHeaderClicked(3); },
        [&] { page.FilterEdit()->setText(QStringLiteral("02")); },
    };
    for (size_t i = 0; i < reloads.size(); ++i) {
        SCOPED_TRACE(i);
        // Every row is ticked before each reload so the clearing can be seen.
        page.OnHeaderClicked(0);
        ASSERT_TRUE(page.RowChecked(1));
        reloads[i]();
        ASSERT_EQ(page.DataRowCount(), 3);
        for (int r = 1; r <= 3; ++r)
            EXPECT_FALSE(page.RowChecked(r));
        EXPECT_FALSE(page.Header()->IsChecked());
        EXPECT_FALSE(page.AllChecked());
    }
}

TEST_F(ListPageTest, UpdateStatusCellChangesOneCellAndItsColourOnly) {
    AddDevices(3);
    CModifyRouterInfoDlg page(nullptr, store.get());
    page.RefreshPage();
    // Row 1 is ticked to show the update leaves ticks alone.
    page.OnCellClicked(1, 0);
    // Text and colour of columns 1 to 4 in every row are saved to compare after the update.
    std::vector<std::vector<std::pair<QString, QColor>>> before;
    for (int r = 1; r <= 3; ++r) {
        before.emplace_back();
        for (int c = 1; c <= 4; ++c)
            before.back().emplace_back(page.CellText(r, c), page.CellTextColor(r, c));
    }
    // Column 4 is the parameter status cell; the new text takes the online colour.
    page.UpdateStatusCell(DeviceMac(2), 4, OperateSuccess); // row 2 (descending order)
    for (int r = 1; r <= 3; ++r) {
        for (int c = 1; c <= 4; ++c) {
            if (r == 2 && c == 4) {
                EXPECT_EQ(page.CellText(r, c), QStringLiteral("OperateSuccess"));
                EXPECT_EQ(page.CellTextColor(r, c), ToQColor(Settings().textOnlineColor));
            } else {
                EXPECT_EQ(page.CellText(r, c), before[size_t(r - 1)][size_t(c - 1)].first);
                EXPECT_EQ(page.CellTextColor(r, c), before[size_t(r - 1)][size_t(c - 1)].second);
            }
        }
    }
    EXPECT_TRUE(page.RowChecked(1));
    EXPECT_FALSE(page.RowChecked(2));

    // A MAC that is not listed changes nothing.
    page.UpdateStatusCell("02:00:00:00:09:99", 4, OperateFail);
    EXPECT_EQ(page.CellText(1, 4), QStringLiteral("WaitOperate"));
}

TEST_F(ListPageTest, StatusColoursFollowTheCode) {
    const AppSettings& s = Settings();
    // Codes 1 and 4 take the busy colour, 2 the online colour, 3 and 5 the offline colour, and 0,
    // 6 and -1 fall back to the grid text colour, so codes below and above the table fall back
    // too.
    const struct {
        int status;
        ColorRef colour;
    } cases[] = {{0, s.gridTextColor},
                 {1, CDeviceListPage::kBusyColor},
                 {2, s.textOnlineColor},
                 {3, s.textUnlineColor},
                 {4, CDeviceListPage::kBusyColor},
                 {5, s.textUnlineColor},
                 {6, s.gridTextColor},
                 {-1, s.gridTextColor}};
    for (const auto& c : cases)
        EXPECT_EQ(CDeviceListPage::StatusColor(c.status), c.colour) << c.status;

    AddDevices(1);
    // On the logo page column 3 holds the log status, and its colour follows StatusColor for that
    // code.
    ASSERT_TRUE(store->SetLogStatus(DeviceAddr(1), TransmitFail));
    CModifyWebLogDlg page(nullptr, store.get());
    page.RefreshPage();
    EXPECT_EQ(page.CellText(1, 3), QStringLiteral("TransmitFail"));
    EXPECT_EQ(page.CellTextColor(1, 3), StatusQColor(TransmitFail));
}

TEST_F(ListPageTest, GridIsReadOnlyWithHorizontalLinesAndHandColumns) {
    CModifyRouterInfoDlg parameter(nullptr, store.get());
    CStatusDlg status(nullptr, store.get());
    for (CDeviceListPage* page :
         {static_cast<CDeviceListPage*>(&parameter), static_cast<CDeviceListPage*>(&status)}) {
        // Both pages are checked through the shared list page type, so these settings come from
        // the shared list code.
        EXPECT_EQ(page->Grid()->editTriggers(), QAbstractItemView::NoEditTriggers);
        EXPECT_FALSE(page->Grid()->showGrid());
        EXPECT_TRUE(page->Header()->isSortIndicatorShown());
    }
    // Every column 0 to 4 of the parameter page shows a hand cursor; on the status page column 0
    // does and column 2 does not.
    for (int c = 0; c <= 4; ++c)
        EXPECT_TRUE(parameter.HandCursorColumn(c));
    EXPECT_TRUE(status.HandCursorColumn(0));
    EXPECT_FALSE(status.HandCursorColumn(2));
}

TEST_F(ListPageTest, ModifyWithoutChecks) {
    AddDevices(2);
    int dialogs = 0;
    std::vector<MacAddress> handed;
    // The runner stands in for showing a dialog: it counts calls, keeps the devices a logo dialog
    // was given and returns 0 at once; the previous runner is put back at the end.
    const DialogRunner previous = SetDialogRunner([&](QDialog& dialog) {
        ++dialogs;
        if (auto* logo = qobject_cast<CModifyWebLogConfigDlg*>(&dialog))
            handed = logo->Devices();
        return 0;
    });

    CModifyRouterInfoDlg parameter(nullptr, store.get());
    parameter.RefreshPage();
    // With nothing ticked the parameter page refuses: one exclamation message with an empty
    // caption, no dialog and no refresh timer.
    parameter.ModifyButton()->click();
    ASSERT_EQ(messages.messages().size(), 1u);
    EXPECT_EQ(messages.messages()[0].text, "Please select the devices!");
    EXPECT_EQ(messages.messages()[0].icon, MessageIcon::Exclamation);
    EXPECT_EQ(messages.messages()[0].caption, "");
    EXPECT_EQ(dialogs, 0);
    EXPECT_FALSE(parameter.RefreshTimer().isActive());

    // The logo page opens its dialog with an empty list, without a message.
    messages.clear();
    CModifyWebLogDlg logo(nullptr, store.get());
    logo.RefreshPage();
    logo.ModifyButton()->click();
    EXPECT_TRUE(messages.messages().empty());
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(handed.empty());
    // The logo page opens its dialog and still starts its 3000 ms refresh timer with an empty
    // list.
    EXPECT_TRUE(logo.RefreshTimer().isActive());
    EXPECT_EQ(logo.RefreshTimer().interval(), 3000);
    SetDialogRunner(previous);
}

TEST_F(ListPageTest, ModifyHandsTheCheckedDevicesAndTimerFollowsThem) {
    AddDevices(3);
    std::vector<MacAddress> handed;
    const DialogRunner previous = SetDialogRunner([&](QDialog& dialog) {
        if (auto* d = qobject_cast<CModifyRouterInfoConfigDlg*>(&dialog))
            handed = d->Devices();
        return 0;
    });
    CModifyRouterInfoDlg page(nullptr, store.get());
    page.RefreshPage();
    // In descending MAC order rows 1 and 3 are devices 3 and 1, and they are handed over in row
    // order.
    page.OnCellClicked(1, 0);
    page.OnCellClicked(3, 0);
    page.ModifyButton()->click();
    EXPECT_EQ(handed, (std::vector<MacAddress>{DeviceAddr(3), DeviceAddr(1)}));
    EXPECT_TRUE(page.RefreshTimer().isActive());
    EXPECT_EQ(page.RefreshTimer().interval(), 2000);

    // Devices 3 and 1 are followed; device 2 changes in the store too but was not handed, so its
    // row must keep WaitOperate.
    ASSERT_TRUE(store->SetParaStatus(DeviceAddr(3), OperateSuccess));
    ASSERT_TRUE(store->SetLogStatus(DeviceAddr(1), TransmitFinish));
    ASSERT_TRUE(store->SetParaStatus(DeviceAddr(2), OperateFail)); // not selected
    // One timer tick reloads the followed devices: row 1 shows device 3's parameter status in the
    // online colour, row 3 device 1's log status.
    page.OnTimer(CModifyRouterInfoDlg::kRefreshTimer);
    EXPECT_EQ(page.CellText(1, 4), QStringLiteral("OperateSuccess"));
    EXPECT_EQ(page.CellTextColor(1, 4), ToQColor(Settings().textOnlineColor));
    EXPECT_EQ(page.CellText(3, 3), QStringLiteral("TransmitFinish"));
    EXPECT_EQ(page.CellText(2, 4), QStringLiteral("WaitOperate"));
    SetDialogRunner(previous);
}

// What sets the two modify pages apart, each checked on the page it belongs to:
// the dialog Modify opens, the empty-selection rule, the refresh period, and
// which status cells the list fills and the timer follows, from which file.
TEST_F(ListPageTest, EachModifyPageKeepsItsOwnSetup) {
    using Make = std::function<std::unique_ptr<CModifyPage>(CSqlManagement*)>;
    const struct {
        Make make;
        const char* objectName;
        const char* dialogClass;
        bool refusesEmptySelection;
        int refreshMs;
        int columns;
        // Given in dialog units and turned into pixels by DialogUnits::Default() before being
        // compared with the button's geometry.
        QRect hiddenSearchUnits;
    } cases[] = {
        {[](CSqlManagement* s) { return std::make_unique<CModifyRouterInfoDlg>(nullptr, s); },
         "parameterPage", "CModifyRouterInfoConfigDlg", true, 2000, 5, QRect(49, 5, 40, 18)},
        {[](CSqlManagement* s) { return std::make_unique<CModifyWebLogDlg>(nullptr, s); },
         "logoPage", "CModifyWebLogConfigDlg", false, 3000, 4, QRect(60, 6, 40, 18)},
    };
    AddDevices(2);
    // Device 1 is the one ticked and handed to the dialog; device 2 stays listed but unticked.
    const MacAddress followed = DeviceAddr(1), listed = DeviceAddr(2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.objectName);
        // The statuses are set again at the start of each case because the previous case changed
        // them; column 3 shows the log status and, on the five-column page, column 4 the parameter
        // status.
        ASSERT_TRUE(store->SetLogStatus(followed, WaitOperate));
        ASSERT_TRUE(store->SetParaStatus(followed, WaitOperate));
        ASSERT_TRUE(store->SetLogStatus(listed, OperateFail));
        ASSERT_TRUE(store->SetParaStatus(listed, TransmitFail));
        messages.clear();
        std::vector<std::string> opened;
        std::vector<std::vector<MacAddress>> handed;
        const DialogRunner previous = SetDialogRunner([&](QDialog& dialog) {
            opened.push_back(dialog.metaObject()->className());
            if (auto* d = qobject_cast<CModifyRouterInfoConfigDlg*>(&dialog))
                handed.push_back(d->Devices());
            if (auto* d = qobject_cast<CModifyWebLogConfigDlg*>(&dialog))
                handed.push_back(d->Devices());
            return 0;
        });

        const std::unique_ptr<CModifyPage> page = c.make(store.get());
        EXPECT_EQ(page->objectName(), QString::fromLatin1(c.objectName));
        EXPECT_EQ(page->Grid()->columnCount(), c.columns);
        const QRect& u = c.hiddenSearchUnits;
        EXPECT_EQ(page->HiddenSearchButton()->geometry(),
                  DialogUnits::Default().Rect(u.x(), u.y(), u.width(), u.height()));
        page->OnHeaderClicked(2); // rows 1, 2 are devices 1, 2
        ASSERT_EQ(page->DataRowCount(), 2);
        EXPECT_EQ(page->CellText(2, 3), QStringLiteral("OperateFail"));
        if (c.columns == 5) {
            EXPECT_EQ(page->CellText(2, 4), QStringLiteral("TransmitFail"));
        }

        // With nothing ticked a refusing page shows one message, opens nothing and starts no
        // timer; the other page opens its dialog and starts the timer.
        page->ModifyButton()->click();
        EXPECT_EQ(messages.messages().size(), c.refusesEmptySelection ? 1u : 0u);
        EXPECT_EQ(opened.size(), c.refusesEmptySelection ? 0u : 1u);
        EXPECT_EQ(page->RefreshTimer().isActive(), !c.refusesEmptySelection);

        // After row 1 is ticked the dialog opened must be the page's own class and receive device
        // 1 alone.
        page->OnCellClicked(1, 0);
        page->ModifyButton()->click();
        ASSERT_FALSE(opened.empty());
        EXPECT_EQ(opened.back(), c.dialogClass);
        EXPECT_EQ(handed.back(), std::vector<MacAddress>{followed});
        EXPECT_TRUE(page->RefreshTimer().isActive());
        EXPECT_EQ(page->RefreshTimer().interval(), c.refreshMs);

        // Each followed cell draws the progress of its own file.
        ASSERT_TRUE(store->SetLogStatus(followed, Operating));
        // Logo progress 1 of 4 shows as 25 in the log column, config progress 3 of 4 as 75 in the
        // parameter column, each cell from its own file.
        ASSERT_TRUE(store->SetProgress(followed, TransferFile::Logo, 1, 4));
        ASSERT_TRUE(store->SetParaStatus(followed, Operating));
        ASSERT_TRUE(store->SetProgress(followed, TransferFile::Config, 3, 4));
        ASSERT_TRUE(store->SetLogStatus(listed, OperateSuccess)); // not followed
        page->OnTimer(CModifyPage::kRefreshTimer);
        EXPECT_EQ(page->CellProgress(1, 3), 25);
        // Device 2 is not followed, so its log cell keeps OperateFail although the store now holds
        // OperateSuccess.
        EXPECT_EQ(page->CellText(2, 3), QStringLiteral("OperateFail"));
        if (c.columns == 5) {
            EXPECT_EQ(page->CellProgress(1, 4), 75);
        }
        SetDialogRunner(previous);
    }
}

} // namespace

namespace {

// The pages in the real page host: a page chosen on a page selector reaches
// the page that owns it, and the host refreshes the page it shows.
TEST_F(ListPageTest, PageHostRoutesPagesAndRefreshes) {
    AddDevices(49);
    CSqlManagement* s = store.get();
    // The factory makes the logo page for every id other than the parameter and status pages.
    CChildDlg host(nullptr, [s](int id, QWidget* parent) -> CTPage* {
        if (id == CTPage::kParameterPage)
            return new CModifyRouterInfoDlg(parent, s);
        if (id == CTPage::kStatusPage)
            return new CStatusDlg(parent, s);
        return new CModifyWebLogDlg(parent, s);
    });
    auto* status = static_cast<CStatusDlg*>(host.Page(CTPage::kStatusPage));
    auto* parameter = static_cast<CModifyRouterInfoDlg*>(host.Page(CTPage::kParameterPage));
    // Only the page on show loads on this timer: the status page gets the first 48 of 49 rows.
    host.OnTimer(CChildDlg::kRefreshOnShowTimer);
    EXPECT_EQ(status->DataRowCount(), 48);
    EXPECT_EQ(parameter->DataRowCount(), 0); // hidden pages load when shown

    // The notice for the parameter page asks for page 2, which holds just the 49th row, serial 49,
    // while the count still reports 49.
    host.OnPageChangeNotice(CTPage::kParameterPage, 2);
    ASSERT_EQ(parameter->DataRowCount(), 1);
    EXPECT_EQ(parameter->CellText(1, 1), QStringLiteral("49"));
    EXPECT_EQ(parameter->CountText()->text(), QStringLiteral("Online device count:49"));
    EXPECT_EQ(parameter->Pager()->CurrentPage(), 2);

    // A search switches the host's automatic refresh off until it ends.
    status->OnSearchButton();
    // The first call starts a search and switches automatic refresh off; the second ends it and
    // switches it back on.
    EXPECT_FALSE(host.AutoRefresh());
    status->OnSearchButton();
    EXPECT_TRUE(host.AutoRefresh());
}

} // namespace
