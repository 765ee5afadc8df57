// Progress bars in status cells, the end of a batch and "Retry failed", with
// the record store filled directly and the fake device link.
#include "base/Settings.h"
#include "controls/SkinStyle.h"
#include "records/CSqlManagement.h"
#include "screens/CModifyRouterInfoDlg.h"
#include "screens/CModifyWebLogConfigDlg.h"
#include "screens/CModifyWebLogDlg.h"
#include "screens/LabelPrinting.h"
#include "tests/screens/ScreenTestSupport.h"

#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QPrinter>
#include <QRegularExpression>
#include <QTableWidget>
#include <filesystem>

using namespace qvtest;

namespace {

// The store, dir, messages and link used below come from ScreenFixture, since this fixture
// declares none of them.
class BatchPageTest : public ScreenFixture {
protected:
    // How much bluer than red a pixel is (the busy colour is blue).
    static int Blueness(QRgb pixel) { return qBlue(pixel) - qRed(pixel); }

    // Pixels of the left and right end of a cell's bar.
    static std::pair<QRgb, QRgb> BarEnds(CDeviceListPage& page, int row, int column) {
        QTableWidget* grid = page.Grid();
        // Page rows count from 1 while grid items count from 0, hence row - 1.
        const QRect cell = grid->visualItemRect(grid->item(row - 1, column));
        // The viewport is grabbed as it is rendered, so the cell must be on screen; the tests that
        // read pixels size and show the page first.
        const QImage image = grid->viewport()->grab().toImage();
        // Both ends are read on one row of pixels, a quarter of the way down the cell plus two,
        // each 10 pixels in from its edge; a 30% bar then has a filled left sample and an empty
        // right one.
        const int y = cell.top() + cell.height() / 4 + 2;
        return {image.pixel(cell.left() + 10, y), image.pixel(cell.right() - 10, y)};
    }

    int CountReports() const {
        int n = 0;
        std::error_code ec;
        // With the error_code form, a missing or unreadable Log folder does not throw, and the
        // loop counts nothing.
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir.file("Log"), ec))
            // A report's files are made (empty, their room set aside) before
            // its batch is sent; it counts once written.
            n += e.path().extension() == ".json" && e.file_size(ec) > 0 ? 1 : 0;
        return n;
    }

    // One logo row for a device, describing logo.jpg as it is on disk at the time of the call, so
    // each test writes the file before building rows.
    BatchRow LogoRow(int device) {
        BatchRow row;
        row.mac = DeviceAddr(device);
        row.kind = PayloadKind::Logo;
        row.logo = BatchReport::DescribeFile(dir.file("logo.jpg"));
        return row;
    }
};

// Device 1 has both progresses recorded, device 2 is Operating with no progress yet, and device 3
// has already succeeded.
TEST_F(BatchPageTest, AnOperatingCellIsABarWithItsPercentage) {
    AddDevices(3);
    const std::string busy = DeviceMac(1), unknown = DeviceMac(2), done = DeviceMac(3);
    ASSERT_TRUE(store->SetLogStatus(Addr(busy), Operating));
    // 300 of 1000 is what reads back as 30 in column 3 below; the config at 1000 of 1000 reads
    // back as 100 in column 4.
    ASSERT_TRUE(store->SetProgress(Addr(busy), TransferFile::Logo, 300, 1000));
    ASSERT_TRUE(store->SetParaStatus(Addr(busy), Operating));
    ASSERT_TRUE(store->SetProgress(Addr(busy), TransferFile::Config, 1000, 1000));
    ASSERT_TRUE(store->SetLogStatus(Addr(unknown), Operating)); // length not known yet
    ASSERT_TRUE(store->SetLogStatus(Addr(done), OperateSuccess));

    CModifyRouterInfoDlg page(nullptr, store.get());
    page.resize(800, 600);
    page.show();
    page.OnHeaderClicked(2); // ascending by MAC: rows 1, 2, 3 are devices 1, 2, 3
    ASSERT_EQ(page.DataRowCount(), 3);
    EXPECT_EQ(page.CellProgress(1, 3), 30);
    EXPECT_EQ(page.CellProgress(1, 4), 100);
    // -1 means no bar: an Operating cell whose length is not known and a cell with a final status
    // both stay plain text.
    EXPECT_EQ(page.CellProgress(2, 3), -1);
    EXPECT_EQ(page.CellProgress(3, 3), -1);
    // Statuses, texts and colours stay as they are.
    EXPECT_EQ(page.CellText(1, 3), QStringLiteral("Operating"));
    EXPECT_EQ(page.CellTextColor(1, 3), ToQColor(CDeviceListPage::StatusColor(Operating)));

    // The filled part of the bar is tinted with the status colour, the rest is not.
    const auto [filled, empty] = BarEnds(page, 1, 3);
    // The filled end must beat the empty end by more than 20 in blue minus red, so a slight tint
    // does not pass.
    EXPECT_GT(Blueness(filled), Blueness(empty) + 20);
    const auto [full, fullEnd] = BarEnds(page, 1, 4);
    // The right end of the full bar is compared with the empty end of the 30% bar, so a full bar
    // must be tinted right to its edge.
    EXPECT_GT(Blueness(fullEnd), Blueness(empty) + 20) << "a full bar is filled to its end";
    const auto [plain, plainEnd] = BarEnds(page, 3, 3);
    // A success cell draws no bar, so both samples are the same pixel colour.
    EXPECT_EQ(plain, plainEnd) << "other statuses are text only";

    // The timer's update of a cell rises with the store and ends as text.
    ASSERT_TRUE(store->SetProgress(Addr(busy), TransferFile::Logo, 900, 1000));
    const TransferProgress rising = store->GetProgress(Addr(busy), TransferFile::Logo);
    // UpdateStatusCell takes the progress by pointer; 900 of 1000 makes the bar read 90.
    page.UpdateStatusCell(busy, 3, Operating, &rising);
    EXPECT_EQ(page.CellProgress(1, 3), 90);
    // Passing a final status with the same progress still removes the bar and leaves the status
    // name.
    page.UpdateStatusCell(busy, 3, OperateSuccess, &rising);
    EXPECT_EQ(page.CellProgress(1, 3), -1);
    EXPECT_EQ(page.CellText(1, 3), QStringLiteral("OperateSuccess"));
}

// The logo page draws the same bar, with 1 of 2 reading as 50, and it has a retry button.
TEST_F(BatchPageTest, TheLogoPageDrawsItsBarToo) {
    AddDevices(1);
    ASSERT_TRUE(store->SetLogStatus(DeviceAddr(1), Operating));
    ASSERT_TRUE(store->SetProgress(DeviceAddr(1), TransferFile::Logo, 1, 2));
    CModifyWebLogDlg page(nullptr, store.get());
    page.RefreshPage();
    EXPECT_EQ(page.CellProgress(1, 3), 50);
    EXPECT_NE(page.RetryButton(), nullptr);
}

// A batch is announced once: PollBatch gives nothing while a device is Operating, then one notice
// with the counts, then nothing again.
TEST_F(BatchPageTest, ABatchEndsWithItsReportAndNotice) {
    AddDevices(2);
    dir.write("logo.jpg", "abc");
    CModifyWebLogDlg logoPage(nullptr, store.get());
    BatchReport batch;
    batch.AddRow(LogoRow(1));
    batch.AddRow(LogoRow(2));
    store->SetLogStatus(DeviceAddr(1), Operating);
    store->SetLogStatus(DeviceAddr(2), Operating);
    logoPage.BeginBatch(batch);
    EXPECT_FALSE(logoPage.PollBatch().has_value());
    store->SetLogStatus(DeviceAddr(1), OperateSuccess);
    // TransmitFail is a final failing status, so device 2 counts under failed in the notice.
    store->SetLogStatus(DeviceAddr(2), TransmitFail);
    const std::optional<QString> notice = logoPage.PollBatch();
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(*notice, QStringLiteral("Batch done: 1 succeeded, 1 failed"));
    // Exactly one non-empty .json under Log, so the report was written when the batch ended.
    EXPECT_EQ(CountReports(), 1);
    EXPECT_FALSE(logoPage.PollBatch().has_value()) << "announced once";

    // Without a tray the notice is the count area's line.
    CModifyRouterInfoDlg page(nullptr, store.get());
    // ShowNotice is static and takes the label to write into, here the parameter page's count
    // line.
    CModifyPage::ShowNotice(*notice, page.CountText());
    EXPECT_EQ(page.CountText()->text(), *notice);
}

// Cancel at the question leaves the statuses and the link untouched; the second try goes ahead and
// resends to devices 1 and 3 only.
TEST_F(BatchPageTest, RetryFailedSendsOnlyTheFailedDevicesAfterOneQuestion) {
    AddDevices(3);
    dir.write("logo.jpg", "abc");
    CModifyWebLogDlg logoPage(nullptr, store.get());
    BatchReport batch;
    for (int n = 1; n <= 3; ++n)
        batch.AddRow(LogoRow(n));
    logoPage.BeginBatch(batch);
    store->SetLogStatus(DeviceAddr(1), TransmitFail);
    store->SetLogStatus(DeviceAddr(2), OperateSuccess);
    store->SetLogStatus(DeviceAddr(3), OperateFail);

    std::vector<MacAddress> devices;
    // The next message box answers Cancel; the question counts the TransmitFail and OperateFail
    // devices and leaves out the successful one.
    messages.setNextAnswer(MessageAnswer::Cancel);
    EXPECT_FALSE(logoPage.RetryFailed(devices));
    ASSERT_EQ(messages.texts().size(), 1u);
    EXPECT_EQ(messages.texts()[0], "Retry the 2 failed devices of the last batch?");
    EXPECT_TRUE(link.jobs.empty());
    EXPECT_EQ(store->GetLogStatus(DeviceAddr(1)), TransmitFail);

    messages.clear();
    // After the messages are cleared, the second call asks one question and fills devices with the
    // failed ones in batch order.
    ASSERT_TRUE(logoPage.RetryFailed(devices));
    EXPECT_EQ(messages.texts().size(), 1u);
    EXPECT_EQ(devices, (std::vector<MacAddress>{DeviceAddr(1), DeviceAddr(3)}));
    ASSERT_EQ(link.jobs.size(), 2u);
    EXPECT_EQ(std::string(link.jobs[0].logoPath), dir.file("logo.jpg"));
    EXPECT_EQ(link.jobs[1].kind, 1);
    // Resent devices go back to Operating, while the device that succeeded keeps its status.
    EXPECT_EQ(store->GetLogStatus(DeviceAddr(1)), Operating);
    EXPECT_EQ(store->GetLogStatus(DeviceAddr(2)), OperateSuccess);
    // The retry replaces the page's last batch, which now holds only the two resent rows.
    EXPECT_EQ(logoPage.Batch().Report().Rows().size(), 2u) << "the retry is the new last batch";
    // The retry's own report is reserved but still empty, so only the first batch's report counts.
    EXPECT_EQ(CountReports(), 1) << "the first batch's report, as it stood";
}

// The retry's report has its files and room before anything is sent: where
// they cannot be made, nothing is sent at all.
TEST_F(BatchPageTest, ARetryWhoseReportCannotBeReservedSendsNothing) {
    AddDevices(2);
    dir.write("logo.jpg", "abc");
    CModifyWebLogDlg logoPage(nullptr, store.get());
    BatchReport batch;
    for (int n = 1; n <= 2; ++n)
        batch.AddRow(LogoRow(n));
    logoPage.BeginBatch(batch);
    store->SetLogStatus(DeviceAddr(1), TransmitFail);
    store->SetLogStatus(DeviceAddr(2), OperateFail);
    // With a plain file where the Log folder was, no report path under it can be created.
    std::filesystem::remove_all(dir.file("Log"));
    dir.write("Log", "a file where the folder should be");

    std::vector<MacAddress> devices;
    // The refusal comes after the question and before any job is queued, and both statuses stay as
    // they were.
    EXPECT_FALSE(logoPage.RetryFailed(devices));
    EXPECT_EQ(messages.texts(),
              (std::vector<std::string>{"Retry the 2 failed devices of the last batch?",
                                        "The batch report cannot be reserved: nothing was sent!"}));
    EXPECT_TRUE(link.jobs.empty());
    EXPECT_EQ(store->GetLogStatus(DeviceAddr(1)), TransmitFail);
    EXPECT_EQ(store->GetLogStatus(DeviceAddr(2)), OperateFail);
}

// Two refusals: the parameter page with no batch has no failures to retry, and a logo whose bytes
// changed since the batch described it is not resent.
TEST_F(BatchPageTest, RetryWithoutFailuresOrWithAChangedFileSendsNothing) {
    AddDevices(1);
    dir.write("logo.jpg", "abc");
    CModifyRouterInfoDlg page(nullptr, store.get());
    page.OnRetryFailed();
    ASSERT_EQ(messages.texts().size(), 1u);
    EXPECT_EQ(messages.texts()[0], "No failed device in the last batch!");

    CModifyWebLogDlg logoPage(nullptr, store.get());
    BatchReport batch;
    batch.AddRow(LogoRow(1));
    logoPage.BeginBatch(batch);
    store->SetLogStatus(DeviceAddr(1), TransmitFail);
    // The file keeps its size and only one byte differs.
    dir.write("logo.jpg", "abd");
    std::vector<MacAddress> devices;
    EXPECT_FALSE(logoPage.RetryFailed(devices));
    EXPECT_TRUE(link.jobs.empty());
}

// Destroying the page writes the report of its still-open batch: none exists inside the scope and
// one exists after it.
TEST_F(BatchPageTest, AnOpenBatchIsWrittenWhenItsPageGoes) {
    AddDevices(1);
    dir.write("logo.jpg", "abc");
    {
        CModifyWebLogDlg logoPage(nullptr, store.get());
        BatchReport batch;
        batch.AddRow(LogoRow(1));
        store->SetLogStatus(DeviceAddr(1), Operating);
        logoPage.BeginBatch(batch);
        EXPECT_EQ(CountReports(), 0);
    }
    EXPECT_EQ(CountReports(), 1);
}

} // namespace

namespace {
// The pages of a PDF the print support wrote, each as its size in millimetres.
std::vector<std::pair<int, int>> PdfPages(const std::string& path) {
    // Latin-1 maps each byte to one character, so the binary PDF can be searched as text without
    // any decoding failing.
    const QString pdf = QString::fromLatin1(QByteArray::fromStdString(ReadFileBytes(path)));
    // Only boxes that start at 0 0 and are written with exactly this spacing are found.
    const QRegularExpression box(QStringLiteral("/MediaBox \\[0 0 ([0-9.]+) ([0-9.]+)\\]"));
    std::vector<std::pair<int, int>> pages;
    for (auto it = box.globalMatch(pdf); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // PDF points are 1/72 inch, so 25.4 / 72 gives millimetres; for example 170.08 points
        // rounds to 60 and 113.39 points to 40.
        pages.emplace_back(qRound(m.captured(1).toDouble() * 25.4 / 72),
                           qRound(m.captured(2).toDouble() * 25.4 / 72));
    }
    return pages;
}
} // namespace

// Labels from the window: "Print labels" prints the ticked units of the
// batch; with "Print each label on success" a unit's label is printed as it
// succeeds, and a unit that failed gets none.
TEST_F(BatchPageTest, LabelsArePrintedForTickedUnitsAndAsUnitsSucceed) {
    // Two devices sorted ascending by MAC, so rows 1 and 2 are devices 1 and 2.
    AddDevices(2);
    CModifyWebLogDlg page(nullptr, store.get());
    page.resize(800, 600);
    page.show();
    page.OnHeaderClicked(2);
    const std::string chosen = dir.file("ticked.pdf");
    const LabelPrinterChooser previousChooser =
        SetLabelPrinterChooser([&](QPrinter& printer, QWidget*) {
            printer.setOutputFileName(QString::fromStdString(chosen));
            return true;
        });
    // Row 1 is ticked before any batch has run, so printing refuses with a message and writes
    // nothing.
    page.OnCellClicked(1, 0);
    page.OnPrintLabels();
    EXPECT_FALSE(std::filesystem::exists(chosen)) << "no batch yet, no values";
    ASSERT_FALSE(messages.texts().empty());
    EXPECT_EQ(messages.texts().back(),
              "Labels carry the values a batch sent: submit the devices first!");

    page.OnCellClicked(2, 0);
    // The runner takes the place of running the dialog: it fills in the picture path, submits and
    // returns the dialog's result.
    const DialogRunner previousRunner = SetDialogRunner([&](QDialog& d) {
        auto& dialog = static_cast<CModifyWebLogConfigDlg&>(d);
        dialog.PictureField()->setText(QString::fromStdString(dir.file("logo.jpg")));
        dialog.OnModifyLogo();
        return dialog.result();
    });
    page.OnModify();
    SetDialogRunner(previousRunner);
    ASSERT_EQ(link.jobs.size(), 2u);

    const std::string onSuccess = dir.file("success.pdf");
    page.PrintOnSuccessSwitch()->setChecked(true);
    // Labels printed on success go through the page's LabelPrinter, whose output goes to its own
    // file here, apart from the chooser's file.
    page.LabelPrinter().setOutputFileName(QString::fromStdString(onSuccess));
    ASSERT_TRUE(store->SetLogStatus(DeviceAddr(2), OperateFail));
    // A timer tick with only device 2 finished, and failed, prints nothing.
    page.OnTimer(CModifyWebLogDlg::kRefreshTimer);
    EXPECT_FALSE(std::filesystem::exists(onSuccess)) << "a failed unit gets no label";
    ASSERT_TRUE(store->SetLogStatus(DeviceAddr(1), OperateSuccess));
    page.OnTimer(CModifyWebLogDlg::kRefreshTimer);
    // One 60 by 40 mm page: only device 1's success printed a label.
    EXPECT_EQ(PdfPages(onSuccess), (std::vector<std::pair<int, int>>{{60, 40}}));

    // Only unticked rows are clicked, so both rows end up ticked whatever state the submission
    // left them in.
    for (int r = 1; r <= 2; ++r)
        if (!page.RowChecked(r))
            page.OnCellClicked(r, 0);
    page.OnPrintLabels();
    SetLabelPrinterChooser(previousChooser);
    // Two pages of the same size, one label for each ticked unit.
    EXPECT_EQ(PdfPages(chosen), (std::vector<std::pair<int, int>>{{60, 40}, {60, 40}}));
}
