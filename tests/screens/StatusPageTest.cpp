// The status page: network-card chooser and the search with its 40 ticks.
#include "controls/CTPicture.h"
#include "controls/PageHostLink.h"
#include "screens/CStatusDlg.h"
#include "tests/screens/ScreenTestSupport.h"

using namespace qvtest;

namespace {

// Stands in for the page host: records each page change notice and keeps the auto-refresh and
// menu-enabled flags the page sets; both start true so a locked search shows up as false.
class FakeHost : public CPageHostLink {
public:
    int OnPageChangeNotice(int ownerId, int page) override {
        notices.emplace_back(ownerId, page);
        return 0;
    }
    void SetAutoRefresh(bool on) override { autoRefresh = on; }
    bool AutoRefresh() const override { return autoRefresh; }
    void SetMenuButtonsEnabled(bool enabled) override { menuEnabled = enabled; }

    bool autoRefresh = true;
    bool menuEnabled = true;
    std::vector<std::pair<int, int>> notices;
};

// The fake host is installed before any page is built and removed in the destructor, so no page
// outlives a pointer to it.
class StatusPageTest : public ScreenFixture {
protected:
    StatusPageTest() { SetPageHostLink(&host); }
    ~StatusPageTest() override { SetPageHostLink(nullptr); }

    // Checks every control a running search locks; with locked true the inputs are disabled, the
    // host's menu and auto refresh are off, the busy indicator is visible, the search timer runs
    // and the button reads Stop, and with false all of this is reversed.
    void ExpectLocked(CStatusDlg& page, bool locked) {
        EXPECT_EQ(page.FilterEdit()->isEnabled(), !locked);
        EXPECT_EQ(page.Grid()->isEnabled(), !locked);
        EXPECT_EQ(page.PageSizeChooser()->isEnabled(), !locked);
        EXPECT_EQ(page.NetCardChooser()->isEnabled(), !locked);
        EXPECT_EQ(host.menuEnabled, !locked);
        EXPECT_EQ(host.autoRefresh, !locked);
        EXPECT_EQ(page.BusyIndicator()->isHidden(), !locked);
        EXPECT_EQ(page.SearchTimer().isActive(), locked);
        EXPECT_EQ(page.Idle(), !locked);
        EXPECT_EQ(page.SearchButton()->Caption(),
                  locked ? QStringLiteral("Stop") : QStringLiteral("Search"));
    }

    FakeHost host;
};

// The text is "description - name (MAC)", with the description dropped when it equals the name;
// the interface name is what tells two cards of one model apart.
TEST_F(StatusPageTest, ChooserTellsTwoCardsOfOneModelApart) {
    struct Case {
        const char* name;
        const char* description;
        const char* text;
    } cases[] = {
        {"enp3s0", "Intel I219-V", "Intel I219-V - enp3s0 (02:00:00:00:00:01)"},
        {"enp4s0", "Intel I219-V", "Intel I219-V - enp4s0 (02:00:00:00:00:01)"},
        // A description that is the interface name already is not repeated.
        {"qvd7n", "qvd7n", "qvd7n (02:00:00:00:00:01)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CStatusDlg::NetCardText(MakeAdapter(c.name, c.description, {2, 0, 0, 0, 0, 1})),
                  QString::fromUtf8(c.text))
            << c.name;
}

TEST_F(StatusPageTest, ChooserListsAdaptersAndSelectionRestartsTheLink) {
    link.adapters = {MakeAdapter("eth0", "Intel e1000", {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}),
                     MakeAdapter("eth1", "veth", {0x02, 0, 0, 0, 0, 0x0f})};
    // Building the page lists the adapters and selects the first one on the link at once; the
    // count reads zero because the store is empty.
    CStatusDlg page(nullptr, store.get());
    ASSERT_EQ(page.NetCardChooser()->count(), 2);
    EXPECT_EQ(page.NetCardChooser()->itemText(0),
              QStringLiteral("Intel e1000 - eth0 (00:1A:2B:3C:4D:5E)"));
    // Each item's data is the adapter's index in the link's list.
    EXPECT_EQ(page.NetCardChooser()->itemData(1).toInt(), 1);
    EXPECT_EQ(page.NetCardChooser()->currentIndex(), 0);
    EXPECT_EQ(link.selected, std::vector<std::string>{"eth0"});
    EXPECT_EQ(page.CountText()->text(), QStringLiteral("Online device count:0"));

    page.OnNetCardChanged(1);
    EXPECT_EQ(link.selected, (std::vector<std::string>{"eth0", "eth1"}));
    EXPECT_EQ(page.DataRowCount(), 0); // the change does not reload the list
    // Indexes 2 and -1 are outside the two-item list and select nothing, so the selection count
    // stays at two.
    page.OnNetCardChanged(2);
    page.OnNetCardChanged(-1);
    EXPECT_EQ(link.selected.size(), 2u);
}

TEST_F(StatusPageTest, NoAdapterLeavesChooserEmpty) {
    CStatusDlg page(nullptr, store.get());
    EXPECT_EQ(page.NetCardChooser()->count(), 0);
    EXPECT_TRUE(link.selected.empty());
    page.OnSearchButton(); // a search still clears and reloads
    EXPECT_EQ(link.clears, 1);
    EXPECT_EQ(link.discoveries, 1);
    // The second press stops the search the first one started.
    page.OnSearchButton();
}

// An adapter without a raw socket is said so, once on the selection and once
// at the start of a search, never at each broadcast.
TEST_F(StatusPageTest, AdapterWithoutRawFramesIsReportedOnce) {
    const std::string error = "cannot open eth0 for raw frames: needs CAP_NET_RAW (run as root, "
                              "or install the package and join the group quorvantix)";
    link.adapters = {MakeAdapter("eth0", "Intel e1000", {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e})};
    link.error = error;
    CStatusDlg page(nullptr, store.get());
    // The error is reported once when the page selects the adapter on construction.
    EXPECT_EQ(messages.texts(), std::vector<std::string>{error});
    page.OnSearchButton();
    // Ticks 1 to 4 of the search do not repeat the error; the second report comes only from the
    // search's start.
    for (int tick = 1; tick < 5; ++tick)
        page.OnTimer(CStatusDlg::kSearchTimer);
    EXPECT_EQ(messages.texts(), (std::vector<std::string>{error, error}));
    page.OnSearchButton();

    link.error.clear();
    messages.clear();
    // With the error cleared, neither a reselection nor a new search reports anything.
    page.OnNetCardChanged(0);
    page.OnSearchButton();
    EXPECT_TRUE(messages.texts().empty());
    page.OnSearchButton();
}

TEST_F(StatusPageTest, SearchRunsFortyTicksThenEnds) {
    AddDevices(3);
    CStatusDlg page(nullptr, store.get());
    // A filter that matches no MAC hides all three devices, showing that the search clears the
    // filter and the store.
    page.FilterEdit()->setText(QStringLiteral("ZZ"));
    ASSERT_EQ(page.DataRowCount(), 0);

    page.OnSearchButton();
    // Pressing Search sends the first discovery itself; ticks 1 to 39 each send one more, 40 in
    // all.
    EXPECT_EQ(link.clears, 1);
    EXPECT_EQ(link.discoveries, 1);
    EXPECT_EQ(page.FilterEdit()->text(), QString());
    EXPECT_EQ(page.DataRowCount(), 0); // the store was cleared
    EXPECT_EQ(page.SearchTimer().interval(), 1000);
    ExpectLocked(page, true);

    // Replies arrive while the search runs; the newest come first.
    AddDevice(7, 5);
    // Device 8, discovered at 9 seconds, is newer than device 7 at 5 seconds, so its MAC is
    // expected in row 1, column 2.
    AddDevice(8, 9);
    for (int tick = 1; tick < 40; ++tick)
        page.OnTimer(CStatusDlg::kSearchTimer);
    EXPECT_EQ(link.discoveries, 40);
    ASSERT_EQ(page.DataRowCount(), 2);
    EXPECT_EQ(page.CellText(1, 2).toStdString(), DeviceMac(8));
    ExpectLocked(page, true);

    // The 40th tick ends the search and sends nothing, so the discovery count stays at 40 and the
    // page unlocks.
    page.OnTimer(CStatusDlg::kSearchTimer); // the 40th tick
    EXPECT_EQ(link.discoveries, 40);
    ExpectLocked(page, false);
    EXPECT_EQ(page.DataRowCount(), 2);
    page.OnTimer(CStatusDlg::kSearchTimer); // a stray tick does nothing
    EXPECT_EQ(link.discoveries, 40);
}

// A flooded segment: the list holds only the first devices, and the end of
// the search says so, once.
TEST_F(StatusPageTest, ASearchThatLeftDevicesOutSaysSoAtItsEnd) {
    CStatusDlg page(nullptr, store.get());
    page.OnSearchButton();
    // Set after the search starts: the count of replies beyond the device bound is read only when
    // the search ends, and reported once.
    link.beyondBound = 12;
    for (int tick = 1; tick < 40; ++tick)
        page.OnTimer(CStatusDlg::kSearchTimer);
    EXPECT_TRUE(messages.texts().empty()) << "not while it runs";
    page.OnTimer(CStatusDlg::kSearchTimer);
    EXPECT_EQ(messages.texts(),
              std::vector<std::string>{"More than 4096 devices answered: only the first 4096 are "
                                       "listed!"});
    messages.clear();
    link.beyondBound = 0;
    // A search stopped at once with nothing beyond the bound ends with no message.
    page.OnSearchButton();
    page.OnSearchButton();
    EXPECT_TRUE(messages.texts().empty());
}

TEST_F(StatusPageTest, StopEndsTheSearchAtOnce) {
    CStatusDlg page(nullptr, store.get());
    // Clicking goes through the button's signal, not a direct call; the start plus 10 ticks gives
    // 11 discoveries.
    page.SearchButton()->click();
    for (int tick = 1; tick <= 10; ++tick)
        page.OnTimer(CStatusDlg::kSearchTimer);
    EXPECT_EQ(link.discoveries, 11);
    page.SearchButton()->click();
    ExpectLocked(page, false);
    // Stopping keeps the tick count at 10 rather than resetting it, and a later stray tick sends
    // nothing.
    EXPECT_EQ(page.Ticks(), 10);
    page.OnTimer(CStatusDlg::kSearchTimer);
    EXPECT_EQ(link.discoveries, 11);

    // A second search clears everything found by the first.
    AddDevices(2);
    // RefreshPage shows the two devices added after the stop; the next search clears them and
    // counts a second clear.
    page.RefreshPage();
    ASSERT_EQ(page.DataRowCount(), 2);
    page.SearchButton()->click();
    EXPECT_EQ(page.DataRowCount(), 0);
    EXPECT_EQ(link.clears, 2);
    page.SearchButton()->click();
}

} // namespace
