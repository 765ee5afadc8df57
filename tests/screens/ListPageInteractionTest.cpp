// The list pages as an operator drives them with a real mouse and the
// keyboard, and the page host's periodic reload while the operator works.
#include "base/Settings.h"
#include "controls/SkinStyle.h"
#include "records/CSqlManagement.h"
#include "screens/CModifyRouterInfoDlg.h"
#include "screens/CStatusDlg.h"
#include "shell/CApplicationDlg.h"
#include "shell/CChildDlg.h"
#include "shell/CMenuDlg.h"
#include "shell/SkinPaths.h"
#include "tests/controls/WidgetTestApp.h"
#include "tests/screens/ScreenTestSupport.h"

#include <QApplication>
#include <QScrollBar>
#include <QTest>

#include <set>

using namespace qvtest;

namespace {

// Tests here drive the pages with QTest mouse and key events, and ShowActive gives each page a
// window of its own holding the keyboard focus these checks depend on.
class ListPageInteractionTest : public ScreenFixture {
protected:
    // Shows the page in a window of its own with the keyboard focus in it.
    void ShowActive(QWidget& window) {
        window.show();
        window.activateWindow();
        // An ASSERT in this helper ends only the helper, not the test that called it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // The point is in header viewport coordinates: the middle of the section as currently
    // scrolled, at half the header's height; a section at 60 with width 120 gives x = 120.
    static QPoint SectionCentre(QHeaderView* header, int section) {
        return {header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                header->height() / 2};
    }
};

TEST_F(ListPageInteractionTest, ClicksOnColumnsWithoutOrderLeaveTheSortMark) {
    AddDevices(3);
    CModifyRouterInfoDlg page(nullptr, store.get());
    ShowActive(page);
    page.RefreshPage();
    CCheckHeader* header = page.Header();
    // One click on the MAC header sets the sort mark to column 2, ascending.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, SectionCentre(header, 2));
    ASSERT_EQ(header->sortIndicatorSection(), 2);
    ASSERT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);

    // The check-box cell and "Serial" order nothing: neither the list nor the
    // mark may change, however often they are clicked, in either direction.
    for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        // In the second pass one more click on MAC turns the order descending before the columns
        // that order nothing are clicked.
        if (header->sortIndicatorOrder() != order)
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, SectionCentre(header, 2));
        ASSERT_EQ(header->sortIndicatorOrder(), order);
        // CellText counts rows from 1, so this is the MAC of the first data row, kept to prove the
        // list order never moves.
        const std::string first = page.CellText(1, 2).toStdString();
        // Column 0 is clicked twice per pass, four times in all, an even count that leaves the
        // rows unticked as they started.
        for (int section : {0, 1, 0, 1, 1}) {
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                              SectionCentre(header, section));
            EXPECT_EQ(header->sortIndicatorSection(), 2) << "after a click on " << section;
            EXPECT_EQ(header->sortIndicatorOrder(), order) << "after a click on " << section;
            EXPECT_EQ(page.CellText(1, 2).toStdString(), first);
        }
    }
    EXPECT_FALSE(page.AllChecked()) << "the check-box cell was clicked four times";
}

TEST_F(ListPageInteractionTest, ArrowsMoveTheCurrentRowAndSpaceTicksIt) {
    AddDevices(4);
    CModifyRouterInfoDlg page(nullptr, store.get());
    ShowActive(page);
    page.RefreshPage();
    QTableWidget* grid = page.Grid();
    // Tab must be part of the grid's focus policy for the Tab key to reach it.
    EXPECT_NE(grid->focusPolicy() & Qt::TabFocus, 0) << "the grid is reached by Tab";
    grid->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(grid->hasFocus());
    // Grid rows count from 0 while RowChecked counts from 1: two Down presses from row 0 make the
    // current row 2, and Space then ticks RowChecked(3).
    grid->setCurrentCell(0, 0);

    QTest::keyClick(grid, Qt::Key_Down);
    QTest::keyClick(grid, Qt::Key_Down);
    EXPECT_EQ(grid->currentRow(), 2);
    QTest::keyClick(grid, Qt::Key_Space);
    EXPECT_TRUE(page.RowChecked(3));
    // Up moves to grid row 1, which is RowChecked(2); Space there ticks and then clears it,
    // leaving row 3 the only tick.
    QTest::keyClick(grid, Qt::Key_Up);
    QTest::keyClick(grid, Qt::Key_Space);
    EXPECT_TRUE(page.RowChecked(2));
    QTest::keyClick(grid, Qt::Key_Space);
    EXPECT_FALSE(page.RowChecked(2)) << "a second Space clears the tick";
    EXPECT_FALSE(page.RowChecked(1));
    EXPECT_FALSE(page.RowChecked(4));
    // Only the one tick survives, so the selection holds just the MAC shown in row 3.
    page.CollectCheckedDevices();
    EXPECT_EQ(page.SelectedDevices(),
              std::vector<MacAddress>{Addr(page.CellText(3, 2).toStdString())});

    // Enter and Escape in the grid close nothing.
    QTest::keyClick(grid, Qt::Key_Return);
    QTest::keyClick(grid, Qt::Key_Escape);
    // The page is still visible, so neither key closed it.
    EXPECT_TRUE(page.isVisible());
}

TEST_F(ListPageInteractionTest, TabReachesEveryControlOfTheMainWindow) {
    CSqlManagement* s = store.get();
    AddDevices(2);
    // The factory builds only the status and parameter pages; every other id gets nullptr.
    CApplicationDlg window(nullptr, [s](int id, QWidget* host) -> CTPage* {
        if (id == CTPage::kStatusPage)
            return new CStatusDlg(host, s);
        if (id == CTPage::kParameterPage)
            return new CModifyRouterInfoDlg(host, s);
        return nullptr;
    });
    link.adapters = {MakeAdapter("eth0", "e1000e", {0x02, 0, 0, 0, 0, 1})};
    ShowActive(window);
    // Firing the refresh-on-show timer directly loads the shown page before tabbing starts.
    window.PageHost()->OnTimer(CChildDlg::kRefreshOnShowTimer);

    std::set<QString> reached;
    // Each of forty Tab presses is sent to whatever widget holds the focus at that moment; the set
    // keeps each reached objectName once, however often the focus cycles past it.
    for (int i = 0; i < 40; ++i) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        reached.insert(focus->objectName());
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    for (const char* name :
         {"minimiseButton", "closeButton", "menuButton1004", "menuButton1006", "searchButton",
          "netCardChooser", "filterEdit", "deviceGrid", "refreshButton"})
        EXPECT_EQ(reached.count(QString::fromLatin1(name)), 1u) << name;
    EXPECT_EQ(reached.count(QStringLiteral("menuButton1009")), 0u) << "hidden, never reached";
    EXPECT_TRUE(window.isVisible()) << "Tab closes nothing";
}

TEST_F(ListPageInteractionTest, PictureButtonsMarkTheKeyboardFocus) {
    CStatusDlg page(nullptr, store.get());
    ShowActive(page);
    CTButtonPicture* button = page.SearchButton();
    // The focus first goes to the Refresh button, so each later setFocus on the search button is a
    // real focus change carrying the given reason.
    page.RefreshButton()->setFocus(Qt::MouseFocusReason);
    // Baseline picture of the search button while it has no focus.
    const QImage unfocused = Grab(*button);
    button->setFocus(Qt::MouseFocusReason);
    // Focus given with the mouse reason draws no mark, so the picture matches the baseline.
    EXPECT_FALSE(button->ShowsFocusMark()) << "a click's focus is not marked";
    EXPECT_EQ(Grab(*button), unfocused);
    // Focus given with the Tab reason draws a mark that changes the grabbed image; moving the
    // focus away removes it again.
    page.RefreshButton()->setFocus(Qt::TabFocusReason);
    button->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(button->ShowsFocusMark());
    EXPECT_NE(Grab(*button), unfocused) << "the focus mark is drawn";
    page.RefreshButton()->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(button->ShowsFocusMark());
    EXPECT_EQ(Grab(*button), unfocused) << "and goes with the focus";
}

TEST_F(ListPageInteractionTest, PeriodicRefreshKeepsScrollRowAndFocus) {
    // Thirty rows exceed what the grid shows at once, so the vertical scroll bar gets a range to
    // keep.
    AddDevices(30);
    CSqlManagement* s = store.get();
    CApplicationDlg window(nullptr, [s](int id, QWidget* host) -> CTPage* {
        return id == CTPage::kStatusPage ? new CStatusDlg(host, s) : nullptr;
    });
    ShowActive(window);
    CChildDlg* host = window.PageHost();
    host->OnTimer(CChildDlg::kRefreshOnShowTimer);
    auto* page = static_cast<CStatusDlg*>(host->Page(CTPage::kStatusPage));
    QTableWidget* grid = page->Grid();
    ASSERT_EQ(page->DataRowCount(), 30);
    grid->setFocus(Qt::TabFocusReason);
    // Row 17 and a scroll position just past the middle are set so the reload can be seen to
    // restore both.
    grid->setCurrentCell(17, 0);
    QScrollBar* bar = grid->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum() / 2 + 1);
    const int scroll = bar->value();

    // A device added between loads makes the reload visible as 31 rows.
    AddDevice(31, 31); // a new device answers meanwhile
    // The status timer reload has to keep the scroll position, current row and focus the operator
    // set.
    host->OnTimer(CChildDlg::kStatusTimer);
    EXPECT_EQ(page->DataRowCount(), 31) << "the list is reloaded";
    EXPECT_EQ(bar->value(), scroll);
    EXPECT_EQ(grid->currentRow(), 17);
    EXPECT_TRUE(grid->hasFocus()) << "the focus stays in the grid, not in the filter box";

    // The refresh button is the operator's own reload: the filter box gets
    // the focus then, as always.
    page->RefreshPage();
    // Unlike the timer reload, RefreshPage moves the focus to the filter box.
    EXPECT_TRUE(page->FilterEdit()->hasFocus());
}

TEST_F(ListPageInteractionTest, CountColourColumnWidthsAndFilterFrame) {
    // The colours are set before the page is built; the count text takes the number colour and the
    // network card label the plain text colour.
    Settings().staticTextNumberColor = MakeColorRef(200, 10, 20);
    Settings().staticFontTextColor = MakeColorRef(1, 2, 3);
    CStatusDlg page(nullptr, store.get());
    ShowActive(page);
    page.RefreshPage();
    EXPECT_EQ(page.CountText()->TextColor(), MakeColorRef(200, 10, 20));
    EXPECT_EQ(page.NetCardLabel()->TextColor(), MakeColorRef(1, 2, 3));

    // Every column keeps its own width, the last one too.
    const int widths[] = {60, 120, 264, 160};
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(page.Grid()->columnWidth(c), widths[c]) << "column " << c;

    // The frame pictures stand at their own size on either side of the box.
    const QRect filter = page.FilterEdit()->geometry();
    const QImage left = LoadSkinImage(Skin().pieLeft);
    const QImage right = LoadSkinImage(Skin().pieRight);
    ASSERT_FALSE(left.isNull());
    ASSERT_FALSE(right.isNull());
    auto* leftLabel = page.findChild<QLabel*>(QStringLiteral("filterFrameLeft"));
    auto* rightLabel = page.findChild<QLabel*>(QStringLiteral("filterFrameRight"));
    ASSERT_NE(leftLabel, nullptr);
    ASSERT_NE(rightLabel, nullptr);
    EXPECT_EQ(leftLabel->size(), left.size());
    EXPECT_EQ(rightLabel->size(), right.size());
    // QRect::right() is left + width - 1, so adding 1 gives the first pixel past the left picture,
    // which must be the box's left edge; the right picture likewise starts one pixel past the box.
    EXPECT_EQ(leftLabel->geometry().right() + 1, filter.left());
    EXPECT_EQ(rightLabel->geometry().left(), filter.right() + 1);
}

} // namespace

// The Scan box: each scanned text ticks its unit, which becomes the current
// row in view; the box empties and keeps the focus for the next unit.
TEST_F(ListPageInteractionTest, ScannedMacsTickTheirUnitsOneAfterAnother) {
    // Forty devices, each MAC ending in a byte that carries the device's number.
    AddDevices(40);
    CModifyRouterInfoDlg page(nullptr, store.get());
    ShowActive(page);
    page.RefreshPage();
    QLineEdit* scan = page.ScanEdit();
    ASSERT_NE(scan, nullptr);
    ASSERT_EQ(page.DataRowCount(), 40);
    scan->setFocus(Qt::MouseFocusReason);
    const QString counted = page.CountText()->text();

    // Each case types its text and presses Enter; unit is the device whose last MAC byte the text
    // holds, so "0a" is 10, "0C" is 12 and "23" is 35 in hex, while 99 hex is 153, past the 40
    // units, and gets the not-in-list notice; the thirteen-digit run gets the no-MAC notice
    // instead.
    const struct {
        const char* scanned;
        int unit;           // 0: no unit is ticked
        const char* notice; // the count area after it; nullptr: as before
    } cases[] = {
        {"02:00:00:00:00:05", 5, nullptr},
        {"020000000007", 7, nullptr},
        {"02-00-00-00-00-0a", 10, nullptr},
        {"SN:12345 MAC:02000000000C", 12, nullptr},
        {"02:00:00:00:00:99", 0, "02:00:00:00:00:99 is not in the list"},
        {"  02:00:00:00:00:23 ", 35, nullptr},
        {"S/N 0200000000011", 0, "No MAC address in the scanned text"},
        {"02:00:00:00:00:01", 1, nullptr},
    };
    std::set<std::string> ticked;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scanned);
        QTest::keyClicks(scan, QString::fromLatin1(c.scanned));
        QTest::keyClick(scan, Qt::Key_Return);
        // After each Enter, hit or miss, the box is emptied and keeps the focus.
        EXPECT_TRUE(scan->text().isEmpty());
        EXPECT_TRUE(scan->hasFocus());
        // A miss shows its notice in the count area; a hit leaves the count text as it was before
        // scanning.
        EXPECT_EQ(page.CountText()->text(), c.notice ? QString::fromLatin1(c.notice) : counted);
        if (c.unit != 0) {
            ticked.insert(DeviceMac(c.unit));
            // currentRow counts from 0 and CellText from 1, hence the +1 here and the -1 for the
            // grid item.
            const int current = page.Grid()->currentRow() + 1;
            EXPECT_EQ(page.CellText(current, 2).toStdString(), DeviceMac(c.unit));
            const QRect cell = page.Grid()->visualItemRect(page.Grid()->item(current - 1, 2));
            EXPECT_TRUE(page.Grid()->viewport()->rect().contains(cell)) << "scrolled into view";
            EXPECT_TRUE(page.Grid()->selectionModel()->isRowSelected(current - 1, {}));
        }
        // The ticks are read back from every row after each case, so a miss must tick nothing and
        // each earlier tick must stay.
        std::set<std::string> checked;
        for (int r = 1; r <= page.DataRowCount(); ++r)
            if (page.RowChecked(r))
                checked.insert(page.CellText(r, 2).toStdString());
        EXPECT_EQ(checked, ticked);
    }
    // Six cases found a unit, and the collected selection holds one device per tick.
    page.CollectCheckedDevices();
    EXPECT_EQ(page.SelectedDevices().size(), ticked.size());
}
