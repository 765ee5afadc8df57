// The two submission dialogs, answered through the message and file-chooser
// seams; the device link is the fake, the sheet layer a recording stand-in.
#include "payload/ConfigXml.h"
#include "records/CSqlManagement.h"
#include "screens/CBatchPreviewDlg.h"
#include "screens/CLogoPreview.h"
#include "screens/CModifyRouterInfoConfigDlg.h"
#include "screens/CModifyWebLogConfigDlg.h"
#include "screens/FileChooser.h"
#include "station/StationAccounts.h"
#include "station/StationHistory.h"
#include "tests/screens/ScreenTestSupport.h"

#include <QComboBox>
#include <QImage>
#include <QListWidget>
#include <QTableWidget>

#include <cstdio>
#include <filesystem>

using namespace qvtest;

namespace {

// Builds one valid sheet row: the given MAC and SSID, a fixed 8-character key and a login password
// of "Pw" plus the SSID, so "Home3" gives "PwHome3", the text later tests look for in a device's
// copy.
DeviceParams ValidRecord(const std::string& mac, const char* ssid) {
    DeviceParams r{};
    std::snprintf(r.mac, sizeof r.mac, "%s", mac.c_str());
    std::snprintf(r.ssid24g, sizeof r.ssid24g, "%s", ssid);
    std::snprintf(r.wlanPsk24g, sizeof r.wlanPsk24g, "%s", "12345678");
    std::snprintf(r.loginPassword, sizeof r.loginPassword, "Pw%s", ssid);
    return r;
}

// Stands in for the spreadsheet layer: counts exports and reads, keeps the devices, the value of
// Credentials() and ExportFormat() seen during each export, and each path opened; the ok flags
// make export, read or open fail on demand.
class FakeSheet : public ParameterSheetBackend {
public:
    bool ExportSheet(const DeviceParams&, const std::vector<MacAddress>& devices,
                     std::string& sheetPath, CSqlManagement&) override {
        ++exports;
        exportedFor = devices;
        exportedRecipe = Credentials();
        formats.push_back(ExportFormat());
        // On a failed export sheetPath is left as the caller passed it.
        if (!exportOk)
            return false;
        sheetPath = exportPath;
        return true;
    }
    bool ReadSheet(const std::string&, const DeviceParams&, int,
                   std::vector<DeviceParams>& out) override {
        ++reads;
        // Hands out the stored rows whatever path or template is given, and they are handed out
        // even when readOk is false.
        out = records;
        return readOk;
    }
    bool WlanColumns() const override { return true; }
    bool OpenSheet(const std::string& path) override {
        opened.push_back(path);
        return openOk;
    }

    bool exportOk = true, readOk = true, openOk = true;
    std::string exportPath;
    std::vector<DeviceParams> records;
    int exports = 0, reads = 0;
    std::vector<MacAddress> exportedFor;
    CredentialRecipe exportedRecipe;
    std::vector<SheetFormat> formats;
    std::vector<std::string> opened;
};

class SubmissionDialogTest : public ScreenFixture {
protected:
    // Installs the fake sheet layer, keeping what it replaced for the destructor; devices 1 to 3
    // are stored, the template holds one SUSER_PASSWORD value and the logo is a 100 by 40 JPEG.
    SubmissionDialogTest() : previousSheet_(SetParameterSheetBackend(&sheet)) {
        AddDevices(3);
        devices = {DeviceMac(1), DeviceMac(2), DeviceMac(3)};
        macs = {DeviceAddr(1), DeviceAddr(2), DeviceAddr(3)};
        // The fake never writes this file; the path only travels through the dialog's sheet field.
        sheet.exportPath = dir.file("ModifyExcel/sheet.xls");
        templatePath = dir.file("template.xml");
        dir.write("template.xml", "<Value Name=\"SUSER_PASSWORD\" Value=\"old\"/>\r\n");
        logoPath = WriteJpeg("logo.jpg", 100, 40);
    }
    ~SubmissionDialogTest() override { SetParameterSheetBackend(previousSheet_); }

    // Writes a solid-colour JPEG at quality 60 into the program folder; the path is returned even
    // when saving fails, with the failure recorded.
    std::string WriteJpeg(const std::string& name, int w, int h) {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(QColor(20, 90, 200));
        const std::string path = dir.file(name);
        EXPECT_TRUE(image.save(QString::fromStdString(path), "JPG", 60));
        return path;
    }

    // Nothing changed means no job was started and each of the three devices still has both
    // statuses at 0 and no per-device XML copy.
    void ExpectNothingChanged() {
        EXPECT_TRUE(link.jobs.empty());
        for (const std::string& mac : devices) {
            EXPECT_EQ(store->GetLogStatus(Addr(mac)), 0) << mac;
            EXPECT_EQ(store->GetParaStatus(Addr(mac)), 0) << mac;
            EXPECT_FALSE(std::filesystem::exists(DeviceXmlPath(mac))) << mac;
        }
    }

    FakeSheet sheet;
    std::vector<std::string> devices; // their texts
    std::vector<MacAddress> macs;
    std::string templatePath;
    std::string logoPath;

private:
    ParameterSheetBackend* previousSheet_;
};

// Extensions are checked case-sensitively in the order picture, template, sheet, so the first
// upper-case one named is refused; with no picture and no template the sheet name alone is not
// enough, and those refusals carry an empty caption.
TEST_F(SubmissionDialogTest, SubmitRefusalsComeInOrder) {
    const struct {
        const char* picture;
        const char* templ;
        const char* sheetName;
        const char* message;
        const char* caption;
    } cases[] = {
        {"LOGO.JPG", "t.XML", "s.XLS", "Modify file is not .jpg file!", "Quorvantix"},
        {"logo.jpg", "t.XML", "s.XLS", "Modify file is not .xml file!", "Quorvantix"},
        {"logo.jpg", "t.xml", "s.XLS", "Modify file is not .xls file!", "Quorvantix"},
        {"", "", "", "Please choose xml or logo info!", ""},
        {"", "", "s.xls", "Please choose xml or logo info!", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        messages.clear();
        // A new dialog for each case, so no choice carries over from the previous case.
        CModifyRouterInfoConfigDlg dialog(macs, nullptr, store.get());
        dialog.PictureField()->setText(QString::fromUtf8(c.picture));
        dialog.TemplateField()->setText(QString::fromUtf8(c.templ));
        dialog.SheetField()->setText(QString::fromUtf8(c.sheetName));
        dialog.OnConfigurationSubmit();
        ASSERT_EQ(messages.messages().size(), 1u);
        EXPECT_EQ(messages.messages()[0].text, c.message);
        EXPECT_EQ(messages.messages()[0].icon, MessageIcon::Exclamation);
        EXPECT_EQ(messages.messages()[0].caption, c.caption);
        EXPECT_EQ(dialog.result(), 0);
        ExpectNothingChanged();
    }
}

// Kind starts at 1 before any choice, then becomes 1 for a logo alone, 2 for a template alone and
// 3 for both; the question text follows the kind.
TEST_F(SubmissionDialogTest, KindTableAskAndCancelChangesNothing) {
    const struct {
        bool templ;
        bool picture;
        int kind;
        const char* question;
    } cases[] = {
        {true, true, 3, "Are you sure you want to submit logo and configration?"},
        {false, true, 1, "Are you sure you want to submit logo?"},
        {true, false, 2, "Are you sure you want to submit configration?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        messages.clear();
        CModifyRouterInfoConfigDlg dialog(macs, nullptr, store.get());
        EXPECT_EQ(KindNumber(dialog.Kind()), 1);
        if (c.templ) {
            FileChooser::setNextFileName(QString::fromStdString(templatePath));
            dialog.OnChooseTemplate();
        }
        if (c.picture) {
            FileChooser::setNextFileName(QString::fromStdString(logoPath));
            dialog.OnChoosePicture();
        }
        // Cancel on the question leaves the dialog unaccepted and changes nothing, though the kind
        // has already been set.
        messages.setNextAnswer(MessageAnswer::Cancel);
        dialog.OnConfigurationSubmit();
        ASSERT_EQ(messages.messages().size(), 1u);
        EXPECT_EQ(messages.messages()[0].text, c.question);
        EXPECT_EQ(messages.messages()[0].icon, MessageIcon::Question);
        EXPECT_EQ(messages.messages()[0].caption, "");
        EXPECT_EQ(KindNumber(dialog.Kind()), c.kind);
        EXPECT_EQ(dialog.result(), 0);
        ExpectNothingChanged();
    }
}

// Without a sheet each device gets a byte-for-byte copy of the template, jobs come in device order
// with kind 2, the parameter status becomes Operating and the logo status WaitOperate, and the
// sheet is never read.
TEST_F(SubmissionDialogTest, TemplateWithoutSheetSendsUnchangedCopies) {
    CModifyRouterInfoConfigDlg dialog(macs, nullptr, store.get());
    FileChooser::setNextFileName(QString::fromStdString(templatePath));
    dialog.OnChooseTemplate();
    EXPECT_EQ(FileChooser::lastFilter(), QStringLiteral("Files (*.xml);;All files (*)"));
    dialog.OnConfigurationSubmit();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(KindNumber(dialog.Kind()), 2);
    ASSERT_EQ(link.jobs.size(), 3u);
    const std::string original = ReadFileBytes(templatePath);
    for (size_t k = 0; k < devices.size(); ++k) {
        EXPECT_EQ(ReadFileBytes(DeviceXmlPath(devices[k])), original);
        EXPECT_EQ(std::string(link.jobs[k].configPath), DeviceXmlPath(devices[k]));
        EXPECT_EQ(link.jobs[k].kind, 2);
        EXPECT_EQ(store->GetParaStatus(Addr(devices[k])), Operating);
        EXPECT_EQ(store->GetLogStatus(Addr(devices[k])), WaitOperate);
    }
    EXPECT_EQ(sheet.reads, 0);
}

// A logo alone ignores the sheet field: nothing is read, the logo status becomes Operating, the
// parameter status WaitOperate, and each job carries the chosen logo path with kind 1.
TEST_F(SubmissionDialogTest, LogoOnlyMarksLogoAndIgnoresTheSheet) {
    CModifyRouterInfoConfigDlg dialog(macs, nullptr, store.get());
    FileChooser::setNextFileName(QString::fromStdString(logoPath));
    dialog.OnChoosePicture();
    dialog.SheetField()->setText(QString::fromStdString(sheet.exportPath));
    dialog.OnConfigurationSubmit();
    EXPECT_EQ(KindNumber(dialog.Kind()), 1);
    EXPECT_EQ(sheet.reads, 0);
    ASSERT_EQ(link.jobs.size(), 3u);
    for (size_t k = 0; k < devices.size(); ++k) {
        EXPECT_EQ(store->GetLogStatus(Addr(devices[k])), Operating);
        EXPECT_EQ(store->GetParaStatus(Addr(devices[k])), WaitOperate);
        EXPECT_EQ(std::string(link.jobs[k].logoPath), logoPath);
        EXPECT_EQ(link.jobs[k].kind, 1);
    }
}

TEST_F(SubmissionDialogTest, SheetFailingOnItsThirdRowMarksNothing) {
    // Run twice on one fixture, so the jobs, messages and open records are cleared first; only the
    // third row's SSID differs between the runs.
    for (const bool thirdBad : {true, false}) {
        SCOPED_TRACE(thirdBad);
        messages.clear();
        link.jobs.clear();
        sheet.opened.clear();
        sheet.records = {ValidRecord(devices[0], "Home1"), ValidRecord(devices[1], "Home2"),
                         ValidRecord(devices[2], thirdBad ? "bad ssid" : "Home3")};
        CModifyRouterInfoConfigDlg dialog(macs, nullptr, store.get());
        FileChooser::setNextFileName(QString::fromStdString(templatePath));
        dialog.OnChooseTemplate();
        dialog.OnConfigurationModify(); // question answered Ok
        EXPECT_EQ(sheet.exportedFor, macs);
        EXPECT_EQ(dialog.SheetField()->text().toStdString(), sheet.exportPath);
        ASSERT_EQ(sheet.opened.size(), 1u);
        dialog.OnConfigurationSubmit();
        // One bad row refuses the whole batch: nothing is marked or copied, the sheet is opened a
        // second time and the last message names the third device's MAC.
        if (thirdBad) {
            EXPECT_EQ(dialog.result(), 0);
            ExpectNothingChanged();
            EXPECT_EQ(sheet.opened.size(), 2u); // opened again for correction
            ASSERT_FALSE(messages.texts().empty());
            EXPECT_NE(messages.texts().back().find(devices[2]), std::string::npos);
        } else {
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_EQ(link.jobs.size(), 3u);
            // With every row valid all three go, and the third device's copy carries its sheet
            // login password "PwHome3".
            EXPECT_NE(ReadFileBytes(DeviceXmlPath(devices[2])).find("PwHome3"), std::string::npos);
        }
    }
}

TEST_F(SubmissionDialogTest, ConfigurationModifyRefusalsAndFailures) {
    CModifyRouterInfoConfigDlg dialog(macs, nullptr, store.get());
    // Without a chosen template Modify refuses at once.
    dialog.OnConfigurationModify();
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"Please select the xml file!"});

    messages.clear();
    dir.write("UPPER.XML", "x");
    FileChooser::setNextFileName(QString::fromStdString(dir.file("UPPER.XML")));
    dialog.OnChooseTemplate();
    dialog.OnConfigurationModify();
    // An upper-case extension is accepted by the chooser but refused by both Modify and Submit.
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"Modify file is not .xml file!"});
    dialog.OnConfigurationSubmit();
    EXPECT_EQ(messages.texts().back(), "Modify file is not .xml file!");

    messages.clear();
    FileChooser::setNextFileName(QString::fromStdString(templatePath));
    dialog.OnChooseTemplate();
    messages.setNextAnswer(MessageAnswer::Cancel);
    dialog.OnConfigurationModify();
    // Cancel on the question stops before any export.
    EXPECT_EQ(sheet.exports, 0);
    EXPECT_EQ(messages.texts(),
              std::vector<std::string>{"Are you sure you want to modify configration?"});

    messages.clear();
    // A failed export reports an error and leaves the sheet field empty.
    sheet.exportOk = false;
    dialog.OnConfigurationModify();
    EXPECT_EQ(messages.texts().back(), "Create excel fields Info error!");
    EXPECT_TRUE(dialog.SheetField()->text().isEmpty());

    messages.clear();
    sheet.exportOk = true;
    // When the exported sheet cannot be opened the path is still kept in the field, but the field
    // is hidden.
    sheet.openOk = false;
    dialog.OnConfigurationModify();
    EXPECT_EQ(messages.texts().back(), "Unable to open excel file!");
    EXPECT_EQ(dialog.SheetField()->text().toStdString(), sheet.exportPath);
    EXPECT_TRUE(dialog.SheetField()->isHidden());
}

TEST_F(SubmissionDialogTest, TheSheetIsExportedInTheChosenFormatXlsFirst) {
    CModifyRouterInfoConfigDlg dialog(macs, nullptr, store.get());
    FileChooser::setNextFileName(QString::fromStdString(templatePath));
    dialog.OnChooseTemplate();
    QComboBox* chooser = dialog.SheetFormatChooser();
    ASSERT_NE(chooser, nullptr);
    // Four formats are offered with .xls selected first; each Modify exports in the format then
    // current, so the four calls record xls, xlsx, ods, csv in that order.
    ASSERT_EQ(chooser->count(), 4);
    EXPECT_EQ(chooser->currentText(), QStringLiteral(".xls"));
    dialog.OnConfigurationModify();
    for (const char* suffix : {".xlsx", ".ods", ".csv"}) {
        chooser->setCurrentText(QString::fromLatin1(suffix));
        dialog.OnConfigurationModify();
    }
    EXPECT_EQ(sheet.formats, (std::vector<SheetFormat>{SheetFormat::Xls, SheetFormat::Xlsx,
                                                       SheetFormat::Ods, SheetFormat::Csv}));
}

TEST_F(SubmissionDialogTest, TooLargeTemplateKeepsTheEarlierChoice) {
    // The limit is inclusive: 300000 bytes is taken, 300001 is refused and the earlier choice
    // stays in both the path and the field.
    dir.write("big.xml", std::string(300001, 'x'));
    dir.write("limit.xml", std::string(300000, 'x'));
    CModifyRouterInfoConfigDlg dialog(macs, nullptr, store.get());
    FileChooser::setNextFileName(QString::fromStdString(dir.file("limit.xml")));
    dialog.OnChooseTemplate();
    FileChooser::setNextFileName(QString::fromStdString(dir.file("big.xml")));
    dialog.OnChooseTemplate();
    EXPECT_EQ(messages.texts(),
              std::vector<std::string>{"Xml file cannot be larger than 300000 bytes!"});
    EXPECT_EQ(dialog.XmlPath(), dir.file("limit.xml"));
    EXPECT_EQ(dialog.TemplateField()->text().toStdString(), dir.file("limit.xml"));
    FileChooser::setNextFileName(QString()); // Cancel changes nothing
    dialog.OnChooseTemplate();
    EXPECT_EQ(dialog.XmlPath(), dir.file("limit.xml"));
}

// The picture limits are 6000 bytes and 229 by 51 pixels; 230 wide or 52 tall each exceed one
// bound, while 100 by 40 passes and its caption starts with the size.
TEST_F(SubmissionDialogTest, LogoChooserLimitsAndPreview) {
    // These 6001 bytes are not a JPEG, so the size check is what refuses this file.
    dir.write("big.jpg", std::string(6001, 'x'));
    const std::string wide = WriteJpeg("wide.jpg", 230, 10);
    const std::string tall = WriteJpeg("tall.jpg", 100, 52);
    CModifyRouterInfoConfigDlg dialog(macs, nullptr, store.get());

    FileChooser::setNextFileName(QString::fromStdString(logoPath));
    dialog.OnChoosePicture();
    EXPECT_EQ(FileChooser::lastFilter(), QStringLiteral("Files (*.jpg);;All files (*)"));
    EXPECT_TRUE(messages.texts().empty());
    EXPECT_EQ(dialog.PictureField()->text().toStdString(), logoPath);
    EXPECT_TRUE(dialog.Preview()->HasImage());
    EXPECT_TRUE(dialog.Caption()->text().startsWith(QStringLiteral("100  x  40 Pixel     ")));

    const struct {
        std::string path;
        const char* message;
    } refusals[] = {
        {dir.file("big.jpg"), "Picture file cannot be larger than 6000 bytes!"},
        {wide, "The width and height of the image cannot exceed 229 pixels and 51 pixels, "
               "respectively!"},
        {tall, "The width and height of the image cannot exceed 229 pixels and 51 pixels, "
               "respectively!"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.path);
        messages.clear();
        FileChooser::setNextFileName(QString::fromStdString(r.path));
        dialog.OnChoosePicture();
        EXPECT_EQ(messages.texts(), std::vector<std::string>{r.message});
        // Each refusal clears the field, the caption, the preview and the picture path, not only
        // the message.
        EXPECT_TRUE(dialog.PictureField()->text().isEmpty());
        EXPECT_TRUE(dialog.Caption()->text().isEmpty());
        EXPECT_FALSE(dialog.Preview()->HasImage());
        EXPECT_TRUE(dialog.PicturePath().empty());
    }
}

// The logo dialog has no size limits and its chooser filter takes any file; Cancel on the question
// keeps the scan button enabled and changes nothing.
TEST_F(SubmissionDialogTest, LogoDialogSendsToEveryDeviceInOrder) {
    // No limits here: a large picture is previewed and taken.
    const std::string large = WriteJpeg("large.jpg", 300, 200);
    CModifyWebLogConfigDlg dialog(macs, nullptr, store.get());
    FileChooser::setNextFileName(QString::fromStdString(large));
    dialog.OnChoosePicture();
    EXPECT_EQ(FileChooser::lastFilter(), QStringLiteral("Files (*);;All files (*)"));
    EXPECT_TRUE(dialog.Preview()->HasImage());
    EXPECT_TRUE(dialog.Caption()->text().startsWith(QStringLiteral("300  x  200 Pixel")));

    messages.setNextAnswer(MessageAnswer::Cancel);
    dialog.OnModifyLogo();
    EXPECT_EQ(messages.texts(),
              std::vector<std::string>{"Are you sure you want to moodify web logo?"});
    ExpectNothingChanged();
    EXPECT_TRUE(dialog.ScanButton()->isEnabled());

    // After Ok each device gets a kind-1 job with the logo and no config path, in device order, so
    // job k carries device k+1's MAC, whose last byte is k+1.
    dialog.OnModifyLogo();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    ASSERT_EQ(link.jobs.size(), 3u);
    for (size_t k = 0; k < devices.size(); ++k) {
        EXPECT_EQ(link.jobs[k].kind, 1);
        EXPECT_EQ(std::string(link.jobs[k].logoPath), large);
        EXPECT_EQ(std::string(link.jobs[k].configPath), "");
        EXPECT_EQ(link.jobs[k].deviceMac[5], static_cast<std::uint8_t>(k + 1));
        EXPECT_EQ(store->GetLogStatus(Addr(devices[k])), Operating);
        EXPECT_EQ(store->GetParaStatus(Addr(devices[k])), WaitOperate);
    }
    // After sending, scanning is disabled and the modify button is hidden.
    EXPECT_FALSE(dialog.ScanButton()->isEnabled());
    EXPECT_TRUE(dialog.ModifyLogoButton()->isHidden());
}

// The batch's report gets its files and room before anything is sent; where
// they cannot be made, the logo goes to no device and the dialog stays open.
TEST_F(SubmissionDialogTest, LogoDialogSendsNothingWhenTheReportCannotBeReserved) {
    // A plain file where the Log folder should be stops the batch report from being reserved, so
    // after the question is answered Ok, a second message says nothing was sent and no reservation
    // is kept.
    std::filesystem::remove_all(dir.file("Log"));
    dir.write("Log", "a file where the folder should be");
    CModifyWebLogConfigDlg dialog(macs, nullptr, store.get());
    FileChooser::setNextFileName(QString::fromStdString(logoPath));
    dialog.OnChoosePicture();
    dialog.OnModifyLogo();
    EXPECT_EQ(messages.texts(),
              (std::vector<std::string>{"Are you sure you want to moodify web logo?",
                                        "The batch report cannot be reserved: nothing was sent!"}));
    ExpectNothingChanged();
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(dialog.ScanButton()->isEnabled());
    EXPECT_EQ(dialog.Reserved(), nullptr);
}

TEST_F(SubmissionDialogTest, LogoDialogRefusals) {
    CModifyWebLogConfigDlg dialog(macs, nullptr, store.get());
    dialog.OnModifyLogo();
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"Please select the jpg file!"});
    messages.clear();
    // The upper-case copy is taken by the chooser, which sets the field, but Modify refuses it by
    // extension with a captioned exclamation.
    dir.write("LOGO.JPG", ReadFileBytes(logoPath));
    FileChooser::setNextFileName(QString::fromStdString(dir.file("LOGO.JPG")));
    dialog.OnChoosePicture();
    EXPECT_FALSE(dialog.PictureField()->text().isEmpty());
    dialog.OnModifyLogo();
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"Modify file is not .jpg file!"});
    EXPECT_EQ(messages.messages()[0].caption, "Quorvantix");
    ExpectNothingChanged();
}

// With an account pool chosen in place of a sheet, each device takes the
// pool's next free row when the batch is submitted; a device the pool has no
// row for is named and gets nothing, and the others go.
TEST_F(SubmissionDialogTest, APoolGivesEachDeviceItsOwnRow) {
    // The history lives in the test's program folder and replaces the current one until the end of
    // the test.
    StationHistory history(dir.path(), {"bench-1", "alice", "V9"});
    StationHistory* previous = SetStationHistory(&history);
    dir.write("pool.xml", "<Value Name=\"LOID_OLD\" Value=\"\"/>\r\n"
                          "<Value Name=\"SUSER_PASSWORD\" Value=\"root\"/>\r\n");
    DeviceParams templateParams{};
    ASSERT_TRUE(ParseTemplateXml(dir.file("pool.xml"), templateParams));
    std::vector<DeviceParams> rows;
    for (int n = 1; n <= 2; ++n) {
        DeviceParams r{};
        CopyToField(r.loid, "loid" + std::to_string(n));
        CopyToField(r.loginPassword, "login" + std::to_string(n));
        r.row = n;
        rows.push_back(r);
    }
    // The pool "east" holds two rows, numbered 1 and 2, each with its own LOID and login password,
    // built against the parsed pool template.
    ASSERT_TRUE(ImportAccountPool("east", "east.xls", templateParams, false, rows, false).imported);

    CModifyRouterInfoConfigDlg dialog(macs, nullptr, store.get());
    // isVisibleTo checks visibility relative to the dialog, which itself is never shown.
    ASSERT_TRUE(dialog.PoolBox()->isVisibleTo(&dialog));
    ASSERT_EQ(dialog.PoolBox()->count(), 2);
    EXPECT_EQ(dialog.PoolBox()->itemText(1), QStringLiteral("Pool east (2 of 2 free)"));
    dialog.PoolBox()->setCurrentIndex(1);
    // Choosing a pool disables the preview, since a preview would take rows from the pool.
    EXPECT_FALSE(dialog.PreviewButton()->isEnabled()) << "a preview would take rows";
    FileChooser::setNextFileName(QString::fromStdString(dir.file("pool.xml")));
    dialog.OnChooseTemplate();
    dialog.OnConfigurationSubmit();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(sheet.reads, 0) << "no sheet read";
    // Three devices but two rows: devices 1 and 2 take rows 1 and 2 in order, and each copy
    // carries its row's LOID and login password.
    ASSERT_EQ(link.jobs.size(), 2u);
    for (int k = 0; k < 2; ++k) {
        const std::string copy = ReadFileBytes(link.jobs[k].configPath);
        EXPECT_EQ(MacAddress::FromBytes(link.jobs[k].deviceMac), macs[k]);
        EXPECT_NE(copy.find("Value=\"loid" + std::to_string(k + 1) + "\""), std::string::npos)
            << copy;
        EXPECT_NE(copy.find("Value=\"login" + std::to_string(k + 1) + "\""), std::string::npos)
            << copy;
    }
    // The third device is marked WaitOperate, gets no job and is named in a message with the
    // pool's name.
    EXPECT_EQ(store->GetParaStatus(macs[2]), WaitOperate);
    const std::vector<std::string> texts = messages.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), devices[2] + ": no free row in pool east"),
              texts.end())
        << ::testing::PrintToString(texts);
    EXPECT_EQ(dialog.SubmittedInput().pool, "east");
    dialog.RefreshPools();
    // After the submit both rows are taken, which the refreshed pool list shows as 0 of 2 free.
    EXPECT_EQ(dialog.PoolBox()->itemText(1), QStringLiteral("Pool east (0 of 2 free)"));
    SetStationHistory(previous);
}

} // namespace

// The template now has two values, so each device's change table has two rows: a masked password
// and the SSID.
TEST_F(SubmissionDialogTest, PreviewListsTheBatchAndShowsTheSelectedDevicesChanges) {
    dir.write("template.xml", "<Value Name=\"SUSER_PASSWORD\" Value=\"old\"/>\r\n"
                              "<Value Name=\"ssid\" Value=\"tmpl\"/>\r\n");
    sheet.records = {ValidRecord(devices[0], "Home1"), ValidRecord(devices[1], "Home2"),
                     ValidRecord(devices[2], "Home3")};
    store->SetParaStatus(Addr(devices[1]), OperateFail); // an earlier batch's status stays
    CModifyRouterInfoConfigDlg dialog(macs, nullptr, store.get());
    FileChooser::setNextFileName(QString::fromStdString(templatePath));
    dialog.OnChooseTemplate();
    dialog.OnConfigurationModify();
    messages.clear();
    ASSERT_NE(dialog.PreviewButton(), nullptr);
    // Clicking Preview asks no question, starts no job and leaves statuses as they were, including
    // device 2's earlier OperateFail.
    dialog.PreviewButton()->click();
    EXPECT_TRUE(messages.texts().empty()) << "no question: nothing is sent";
    CBatchPreviewDlg* preview = dialog.OpenPreview();
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(link.jobs.empty());
    EXPECT_EQ(store->GetParaStatus(Addr(devices[0])), 0);
    EXPECT_EQ(store->GetParaStatus(Addr(devices[1])), OperateFail);
    EXPECT_EQ(dialog.result(), 0) << "the submission dialog stays open";

    QListWidget* list = preview->DeviceList();
    ASSERT_EQ(list->count(), 3);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(list->item(k)->text().toStdString(), devices[static_cast<std::size_t>(k)]);
    const auto cell = [preview](int row, int column) {
        QTableWidgetItem* item = preview->Changes()->item(row, column);
        return item ? item->text().toStdString() : std::string("(none)");
    };
    const std::string dots = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";
    // Row 2 is selected before row 0, so the table is seen to follow the selection: the password
    // shows the same mask in both value columns and the SSID goes from "tmpl" to "Home" plus the
    // row's device number.
    for (int k : {2, 0}) {
        SCOPED_TRACE(k);
        list->setCurrentRow(k);
        ASSERT_EQ(preview->Changes()->rowCount(), 2);
        EXPECT_EQ(cell(0, 0), "SUSER_PASSWORD");
        EXPECT_EQ(cell(0, 1), dots);
        EXPECT_EQ(cell(0, 2), dots);
        EXPECT_EQ(cell(1, 0), "ssid");
        EXPECT_EQ(cell(1, 1), "tmpl");
        EXPECT_EQ(cell(1, 2), "Home" + std::to_string(k + 1));
    }
    // The copies shown are those a submit would send.
    EXPECT_NE(ReadFileBytes(DeviceXmlPath(devices[0])).find("PwHome1"), std::string::npos);
}

// The Generate field hands its choice to the sheet's export; a bad one is
// refused naming the item, and nothing is exported.
TEST_F(SubmissionDialogTest, GenerateFieldReachesTheExportOrIsRefused) {
    // Each case runs Modify on one dialog; a refusal leaves the export count unchanged and names
    // the bad item in the last message.
    CModifyRouterInfoConfigDlg dialog(macs, nullptr, store.get());
    FileChooser::setNextFileName(QString::fromStdString(templatePath));
    dialog.OnChooseTemplate();
    const struct {
        const char* text;
        const char* refusal; // nullptr: exported
    } cases[] = {
        {"ssid=Net-{mac4},key=12", nullptr},
        {"key=7", "key=7: a key has 8 to 63 characters"},
        {"ssid5=Five{n}", "ssid5: the template has no 5 GHz radio"},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        messages.clear();
        const int before = sheet.exports;
        dialog.GenerateField()->setText(QString::fromLatin1(c.text));
        dialog.OnConfigurationModify();
        if (c.refusal) {
            EXPECT_EQ(sheet.exports, before);
            EXPECT_EQ(messages.texts().back(), c.refusal);
            continue;
        }
        EXPECT_EQ(sheet.exports, before + 1);
        // The empty text still exports, with an empty SSID pattern and key 0; *c.text is false
        // only for that case.
        EXPECT_EQ(sheet.exportedRecipe.ssid, *c.text ? "Net-{mac4}" : "");
        EXPECT_EQ(sheet.exportedRecipe.key, *c.text ? 12 : 0);
    }
}
