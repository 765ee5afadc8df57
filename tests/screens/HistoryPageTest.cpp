// The history page: the attempts of a history.db listed newest first, the
// filter by MAC and by value, Export as CSV, and the menu button that shows it.
#include "controls/CTButtonPicture.h"
#include "controls/CTEdit.h"
#include "controls/CTStatic.h"
#include "history/LocalHistory.h"
#include "screens/CHistoryPage.h"
#include "screens/FileChooser.h"
#include "screens/OperatorPages.h"
#include "shell/CApplicationDlg.h"
#include "shell/CChildDlg.h"
#include "shell/CMenuDlg.h"
#include "station/StationHistory.h"
#include "tests/history/HistoryTestSupport.h"
#include "tests/screens/ScreenTestSupport.h"

#include <QTableWidget>

#include <cstdlib>
#include <ctime>
#include <sys/stat.h>

using namespace qvtest;

namespace {

// Each test gets a history kept in a temporary folder and installed as the station history, with
// TZ forced to UTC so record times print as fixed clock text such as 00:00:01; the destructor puts
// back the previous history and the previous TZ.
class HistoryPageTest : public ScreenFixture {
protected:
    // The initialiser list relies on declaration order: historyDir is declared before history, so
    // its folder exists when history is built from its path.
    HistoryPageTest()
        : history(historyDir.path(), {"bench-1", "alice", "V9"}),
          previousHistory(SetStationHistory(&history)) {
        // A null getenv result is kept as nullopt, so the destructor unsets TZ instead of setting
        // it to an empty text.
        const char* tz = std::getenv("TZ");
        savedTz = tz ? std::optional<std::string>(tz) : std::nullopt;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // Record 0 alone gets an operator and two files; the oldest row checked below shows them
        // as "alice" and "cfg.xml logo.jpg".
        records = historytest::FilterRecords("bench-1", "bench-2");
        records[0].operatorName = "alice";
        records[0].configFile = {"cfg.xml", 10, std::string(64, 'c')};
        records[0].logoFile = {"logo.jpg", 20, std::string(64, 'd')};
        for (const HistoryRecord& r : records)
            history.Local().Put(r);
        // The records are flushed once, after all Puts, before any page reads the history.
        history.Local().Flush();
    }
    ~HistoryPageTest() override {
        // The destructor body runs before the members are destroyed, so the station history is
        // switched back while history still exists.
        SetStationHistory(previousHistory);
        if (savedTz)
            ::setenv("TZ", savedTz->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

    // Column 3 (MAC) and 5 (LOID) of every row, "MAC/LOID" each.
    static std::vector<std::string> Rows(const CHistoryPage& page) {
        // Grid row 0 is the newest attempt; a row with an empty LOID gives a text ending in "/",
        // as "02:00:00:00:00:02/".
        std::vector<std::string> rows;
        for (int r = 0; r < page.Grid()->rowCount(); ++r)
            rows.push_back(page.Grid()->item(r, 3)->text().toStdString() + "/" +
                           page.Grid()->item(r, 5)->text().toStdString());
        return rows;
    }

    TempProgramDir historyDir;
    StationHistory history;
    StationHistory* previousHistory;
    // nullopt means TZ was not set when the fixture started.
    std::optional<std::string> savedTz;
    std::vector<HistoryRecord> records;
};

TEST_F(HistoryPageTest, ListsTheAttemptsNewestFirstAndFiltersByMacOrValue) {
    CHistoryPage page(nullptr);
    page.RefreshPage();
    // The two attempts on the MAC ending 01 carry times one second apart, so newest first puts L2
    // above L1.
    EXPECT_EQ(Rows(page),
              (std::vector<std::string>{"02:00:00:00:00:03/alice", "02:00:00:00:00:02/",
                                        "02:00:00:00:00:01/L2", "02:00:00:00:00:01/L1"}));
    ASSERT_EQ(page.Grid()->rowCount(), 4);
    ASSERT_EQ(page.Grid()->columnCount(), 8);
    // Row 3 is the oldest attempt; the eight columns run time, station, operator, MAC, outcome,
    // LOID, PPPoE user and files, the same order as the CSV header in the export test.
    const char* const oldest[] = {"1970-01-01 00:00:01", "bench-1", "alice", "02:00:00:00:00:01",
                                  "succeeded",           "L1",      "alice", "cfg.xml logo.jpg"};
    for (int c = 0; c < 8; ++c)
        EXPECT_EQ(page.Grid()->item(3, c)->text().toStdString(), oldest[c]) << c;
    EXPECT_EQ(page.CountText()->text(), QStringLiteral("4 attempts"));

    // Each filter is matched against the MAC and the values of every attempt: the dashed form
    // finds the colon MAC, "alice" matches both a LOID and a PPPoE user, and the empty filter
    // lists all four again.
    const struct {
        const char* filter;
        std::vector<std::string> rows;
    } cases[] = {
        {"02-00-00-00-00-01", {"02:00:00:00:00:01/L2", "02:00:00:00:00:01/L1"}},
        {"bob", {"02:00:00:00:00:01/L1"}},                              // PPPoE user
        {"alice", {"02:00:00:00:00:03/alice", "02:00:00:00:00:01/L1"}}, // LOID or user
        {"carol", {"02:00:00:00:00:02/", "02:00:00:00:00:01/L2"}},      // SSID or user
        {"L2", {"02:00:00:00:00:01/L2"}},
        {"nobody", {}},
        {"",
         {"02:00:00:00:00:03/alice", "02:00:00:00:00:02/", "02:00:00:00:00:01/L2",
          "02:00:00:00:00:01/L1"}},
    };
    for (const auto& c : cases) {
        // Setting the text alone refilters the grid and the count; no RefreshPage call comes
        // between cases.
        page.FilterEdit()->setText(QString::fromUtf8(c.filter));
        EXPECT_EQ(Rows(page), c.rows) << c.filter;
        EXPECT_EQ(page.CountText()->text(), QStringLiteral("%1 attempts").arg(c.rows.size()));
    }
}

// Only the two rows the filter leaves are written, newest first, after a UTF-8 byte order mark,
// with every field quoted and each line ended by CRLF.
TEST_F(HistoryPageTest, ExportWritesTheListedAttemptsAsCsv) {
    CHistoryPage page(nullptr);
    page.RefreshPage();
    page.FilterEdit()->setText(QStringLiteral("02:00:00:00:00:01"));
    const std::string path = historyDir.file("out.csv");
    // The chooser returns this name instead of asking; an empty name stands for Cancel.
    FileChooser::setNextFileName(QString::fromStdString(path));
    page.OnExport();
    EXPECT_EQ(FileChooser::lastFilter(), QStringLiteral("Files (*.csv);;All files (*)"));
    EXPECT_EQ(ReadFileBytes(path),
              "\xEF\xBB\xBF"
              "\"time\",\"station\",\"operator\",\"mac\",\"outcome\",\"loid\",\"pppoeUser\","
              "\"files\"\r\n"
              "\"1970-01-01 00:00:02\",\"bench-2\",\"\",\"02:00:00:00:00:01\",\"failed\",\"L2\","
              "\"carol\",\"\"\r\n"
              "\"1970-01-01 00:00:01\",\"bench-1\",\"alice\",\"02:00:00:00:00:01\","
              "\"succeeded\",\"L1\",\"alice\",\"cfg.xml logo.jpg\"\r\n");
    // The written file must be readable and writable by its owner only, mode 0600.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(messages.texts().empty());

    // Cancel writes nothing and shows no message, so the single message expected after both
    // exports comes from the path in a folder that does not exist.
    FileChooser::setNextFileName(QString()); // Cancel
    page.OnExport();
    FileChooser::setNextFileName(QString::fromStdString(historyDir.file("no/such/folder.csv")));
    page.OnExport();
    EXPECT_EQ(messages.texts(),
              (std::vector<std::string>{"The list cannot be written to this file!"}));
}

TEST_F(HistoryPageTest, TheMenuButtonShowsThePageAndItListsOnShow) {
    CApplicationDlg window(nullptr, MakeOperatorPage);
    window.show();
    CChildDlg* host = window.PageHost();
    CTButtonPicture* button = window.MenuPanel()->Button(CMenuDlg::kHistoryButton);
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isVisibleTo(window.MenuPanel()));
    // The host builds the page before the button is clicked, but the page reads no history until
    // it is shown.
    auto* page = dynamic_cast<CHistoryPage*>(host->Page(CTPage::kHistoryPage));
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->Grid()->rowCount(), 0) << "nothing read before it is shown";

    button->click();
    EXPECT_EQ(host->PageOnShow(), CTPage::kHistoryPage);
    EXPECT_TRUE(page->isVisibleTo(host));
    // A fifth record written after the page is shown appears once the test fires the host's
    // refresh-on-show timer directly, giving 5 rows.
    history.Local().Put(historytest::FullRecord(9));
    history.Local().Flush();
    host->OnTimer(CChildDlg::kRefreshOnShowTimer);
    EXPECT_EQ(page->Grid()->rowCount(), 5);
}

} // namespace
