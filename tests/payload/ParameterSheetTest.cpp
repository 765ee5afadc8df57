/*
 * Tests the parameter sheet round trip. ExportParameterSheet writes one row per device from a
 * template and the stored device records, and ReadParameterSheet, ReadParameterSheetByMac and
 * ReadParameterSheetRows read an edited sheet back into DeviceParams records. The fixture builds a
 * temporary program folder holding the template workbook, an empty ModifyExcel output folder and a
 * CSqlManagement store. It also clears the radio-column flag (SetWlanColumns/WlanColumns), which
 * export sets and a by-MAC read updates. The cases cover header layout, file naming, link and
 * permission handling, overflow marks, header and MAC mismatch messages, other sheet formats and
 * the submission path; those needing LibreOffice or python xlrd skip without them.
 */
#include "payload/ParameterSheet.h"
#include "payload/ConfigXml.h"
#include "records/CSqlManagement.h"
#include "tests/support/TestSupport.h"
#include "tests/xls/SheetTools.h"
#include "xls/XlsWorkbook.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace sheettest;

namespace {

// Builds a two-WAN, dual-band template. Only the first WAN carries a nonzero vid, channel mode 2
// and PPP credentials, and the header test expects the second WAN to contribute only its name
// column.
DeviceParams TwoWanTemplate() {
    DeviceParams t{};
    ZeroDeviceParams(t);
    t.wanCount = 2;
    CopyToField(t.wanName[0], "1_INTERNET_R_VID_10");
    CopyToField(t.vid[0], "10");
    CopyToField(t.channelMode[0], "2");
    CopyToField(t.pppUser[0], "user0");
    CopyToField(t.pppPassword[0], "pass0");
    CopyToField(t.wanName[1], "2_TR069_B");
    CopyToField(t.vid[1], "0");
    CopyToField(t.channelMode[1], "1");
    CopyToField(t.loid, "loid0");
    CopyToField(t.loginPassword, "admin");
    // A nonzero dualBand puts the 5 GHz pair ahead of the 2.4 GHz pair in the radio columns; zero
    // leaves only the 2.4 GHz pair.
    t.dualBand = 1;
    return t;
}

// Three device MACs. Exports write them as rows 1 to 3 in this order, below the header in row 0.
const std::vector<std::string> kMacs = {"00:11:22:33:44:01", "00:11:22:33:44:02",
                                        "00:11:22:33:44:03"};

// Converts MAC texts to MacAddress values in the same order, because the readers match and order
// records by this list.
std::vector<MacAddress> Addrs(const std::vector<std::string>& texts) {
    std::vector<MacAddress> macs;
    for (const std::string& text : texts)
        macs.push_back(qvtest::Addr(text));
    return macs;
}

class ParameterSheetTest : public ::testing::Test {
protected:
    // ExportParameterSheet loads the copied Template.xls and writes into ModifyExcel. The radio
    // flag outlives a single test, so each test starts it at false.
    void SetUp() override {
        std::filesystem::create_directories(dir.file("ExcelTemplate"));
        std::filesystem::create_directories(dir.file("ModifyExcel"));
        std::filesystem::copy_file(SourceDir() + "/resources/bin/ExcelTemplate/Template.xls",
                                   dir.file("ExcelTemplate/Template.xls"));
        store = std::make_unique<CSqlManagement>(dir.path());
        SetWlanColumns(false);
    }
    static std::string SourceDir() { return qvtest::SourceDir(); }
    void AddDevice(const std::string& mac, const std::string& ssid2, const std::string& ssid5,
                   const std::string& key2 = "key2-12345", const std::string& key5 = "key5-12345") {
        // Stored as the store keeps fixed-width columns: blank-padded, NULL when empty.
        auto q = [](const std::string& s, size_t width) {
            // A non-empty value is padded to the column width, so "net24" at width 33 is stored as
            // 'net24' followed by 28 blanks. An empty value becomes NULL, which is how a device
            // with no 5 GHz network is stored.
            return s.empty() ? std::string("NULL")
                             : "'" + s + std::string(width - s.size(), ' ') + "'";
        };
        ASSERT_TRUE(store->ExecuteSql(
            "INSERT INTO ap_info(mac,ap_para_status,ap_log_status,ap_ssid2,ap_ssid5,ap_wpakey2,"
            "ap_wpakey5) VALUES(" +
            q(mac, 18) + ",0,0," + q(ssid2, 33) + "," + q(ssid5, 33) + "," + q(key2, 64) + "," +
            q(key5, 64) + ")"));
    }
    std::vector<std::string> Row(const std::string& path, int row, int cols) {
        auto book = XlsWorkbook::Create();
        EXPECT_TRUE(book->Load(path));
        std::vector<std::string> out;
        for (int c = 0; c < cols; ++c)
            out.push_back(book->GetSheet(0)->ReadStr(row, c).value_or("<none>"));
        return out;
    }
    // A sheet made by LibreOffice from CSV lines, as an operator's edit.
    std::string SheetFromCsv(const std::string& csv) {
        // An empty path means LibreOffice is missing, and callers skip the test on it.
        if (!HaveLibreOffice())
            return {};
        dir.write("edit/sheet.csv", csv);
        // The converted .xls is written next to the CSV and its path returned.
        return LibreOfficeToXls(dir.file("edit/sheet.csv"), dir.file("edit"));
    }
    // Temporary program folder. Paths below are built with file() relative to it.
    qvtest::TempProgramDir dir;
    // Collects the user-facing messages raised by the code under test, so tests can compare the
    // exact texts.
    qvtest::RecordingMessageSink messages;
    // Device database the export reads stored SSIDs and keys from. The submission tests hand it on
    // as well.
    std::unique_ptr<CSqlManagement> store;
};

} // namespace

// Without radio columns the dual-band template gives 10 headers. With them the four radio headers
// sit at indexes 6 to 9, between WanName2 and loid, for 14 in all.
TEST(ParameterSheetHeaders, FollowTheTemplateAndTheRadioFlag) {
    DeviceParams t = TwoWanTemplate();
    EXPECT_EQ(
        ParameterSheetHeaders(t, false),
        (std::vector<std::string>{"mac(*This column cannot be modified*)",
                                  "WanName1(*This column cannot be modified*)", "vid1", "pppUser1",
                                  "pppPassword1", "WanName2(*This column cannot be modified*)",
                                  "loid", "loidPassword", "ploamPassword", "loginPassword"}));
    // Indexes 6 to 9 of the radio layout are checked on their own; the other ten headers match the
    // plain layout.
    std::vector<std::string> radio = ParameterSheetHeaders(t, true);
    EXPECT_EQ(std::vector<std::string>(radio.begin() + 6, radio.begin() + 10),
              (std::vector<std::string>{"ssid_5g", "wlanPsk_5g", "ssid_2.4g", "wlanPsk_2.4g"}));
    // A single-band template has one radio, the 2.4 GHz one, in its place.
    t.dualBand = 0;
    EXPECT_EQ(ParameterSheetHeaders(t, true),
              (std::vector<std::string>{
                  "mac(*This column cannot be modified*)",
                  "WanName1(*This column cannot be modified*)", "vid1", "pppUser1", "pppPassword1",
                  "WanName2(*This column cannot be modified*)", "ssid_2.4g", "wlanPsk_2.4g", "loid",
                  "loidPassword", "ploamPassword", "loginPassword"}));
}

// The single-band sheet has 12 columns: the 10 plain ones plus ssid_2.4g and wlanPsk_2.4g at
// indexes 6 and 7.
TEST_F(ParameterSheetTest, SingleBandExportCarriesTheOneRadioAndReadsBack) {
    AddDevice(kMacs[0], "net24", "net5");
    AddDevice(kMacs[1], "two24", "two5", "key2-two-1", "key5-two-1");
    DeviceParams t = TwoWanTemplate();
    t.dualBand = 0;
    std::string path;
    ASSERT_TRUE(ExportParameterSheet(t, Addrs({kMacs[0], kMacs[1]}), path, *store));
    // The export turns the radio flag on because the first device has stored radio values.
    ASSERT_TRUE(WlanColumns());
    EXPECT_EQ(Row(path, 0, 12), ParameterSheetHeaders(t, true));
    // Row 1 takes the stored 2.4 GHz SSID and the default key from AddDevice. loidPassword and
    // ploamPassword are empty because the template leaves them blank.
    EXPECT_EQ(Row(path, 1, 12), (std::vector<std::string>{kMacs[0], "1_INTERNET_R_VID_10", "10",
                                                          "user0", "pass0", "2_TR069_B", "net24",
                                                          "key2-12345", "loid0", "", "", "admin"}))
        << "the 5 GHz values are not exported for a single-band template";
    std::vector<DeviceParams> records;
    // Reads two device rows back. The 5 GHz field of the second record stays empty because its
    // column is not in the sheet.
    ASSERT_TRUE(ReadParameterSheet(path, t, 2, records));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(FieldText(records[1].ssid24g), "two24");
    EXPECT_EQ(FieldText(records[1].wlanPsk24g), "key2-two-1");
    EXPECT_EQ(FieldText(records[1].ssid5g), "");
    EXPECT_EQ(FieldText(records[1].loid), "loid0");
    EXPECT_EQ(FieldText(records[1].loginPassword), "admin");
}

// Dual-band export to a name built from the given time, 2026-03-04 05:06:07 becoming
// ExcelFiels2026-03-04-05-06-07.xls.
TEST_F(ParameterSheetTest, ExportWritesTheLayoutAndReadsBack) {
    AddDevice(kMacs[0], "net24", "net5");
    AddDevice(kMacs[2], "other24", "other5");
    DeviceParams t = TwoWanTemplate();
    std::string path;
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7));
    ASSERT_TRUE(ExportParameterSheet(t, Addrs(kMacs), path, *store, when));
    EXPECT_EQ(path, dir.file("ModifyExcel/ExcelFiels2026-03-04-05-06-07.xls"));
    EXPECT_TRUE(WlanColumns());
    const std::vector<std::string> headers = ParameterSheetHeaders(t, true);
    EXPECT_EQ(Row(path, 0, int(headers.size())), headers);
    // In dual band the 5 GHz pair (net5, key5-12345) comes before the 2.4 GHz pair (net24,
    // key2-12345).
    EXPECT_EQ(Row(path, 1, 14),
              (std::vector<std::string>{kMacs[0], "1_INTERNET_R_VID_10", "10", "user0", "pass0",
                                        "2_TR069_B", "net5", "key5-12345", "net24", "key2-12345",
                                        "loid0", "", "", "admin"}));
    // A device without a stored row gets empty radio cells.
    EXPECT_EQ(Row(path, 2, 10)[6], "");

    // The vector starts with one element and must end with exactly three, so the read does not add
    // to what was already there.
    std::vector<DeviceParams> records(1);
    ASSERT_TRUE(ReadParameterSheet(path, t, 3, records));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(FieldText(records[2].mac), kMacs[2]);
    // The WAN count comes from the sheet's header groups; it is 2 here.
    EXPECT_EQ(records[0].wanCount, 2);
    EXPECT_EQ(FieldText(records[0].vid[0]), "10");
    EXPECT_EQ(FieldText(records[0].pppUser[0]), "user0");
    EXPECT_EQ(FieldText(records[0].ssid5g), "net5");
    EXPECT_EQ(FieldText(records[2].ssid24g), "other24");
    EXPECT_EQ(FieldText(records[1].wlanPsk24g), "");
    // Template values such as loginPassword fill every row, including the device with no stored
    // record.
    EXPECT_EQ(FieldText(records[1].loginPassword), "admin");
    EXPECT_TRUE(messages.texts().empty());
}

// Four exports given the same second each get their own file. The first takes the plain name;
// later ones add -2, -3 and -4 instead of overwriting.
TEST_F(ParameterSheetTest, ExportsInOneSecondEachKeepTheirOwnSheet) {
    const QDateTime when(QDate(2026, 12, 13), QTime(10, 0, 0));
    const std::string stem = dir.file("ModifyExcel/ExcelFiels2026-12-13-10-00-00");
    const std::vector<std::vector<std::string>> batches = {
        {kMacs[0]}, {kMacs[1]}, {kMacs[2]}, {kMacs[0], kMacs[1]}};
    std::vector<std::string> paths;
    for (const auto& macs : batches) {
        std::string path;
        ASSERT_TRUE(ExportParameterSheet(TwoWanTemplate(), Addrs(macs), path, *store, when));
        paths.push_back(path);
    }
    EXPECT_EQ(paths, (std::vector<std::string>{stem + ".xls", stem + "-2.xls", stem + "-3.xls",
                                               stem + "-4.xls"}));
    // Each sheet still holds its own batch.
    for (std::size_t k = 0; k < batches.size(); ++k) {
        SCOPED_TRACE(paths[k]);
        EXPECT_EQ(Row(paths[k], 1, 1)[0], batches[k][0]);
        // A one-MAC batch must show no row 2, which proves a later sheet does not keep rows from
        // an earlier file.
        EXPECT_EQ(Row(paths[k], 2, 1)[0], batches[k].size() > 1 ? batches[k][1] : "<none>");
    }
    EXPECT_TRUE(messages.texts().empty());
}

TEST_F(ParameterSheetTest, LinkAtTheNextSheetNameIsNeitherFollowedNorReplaced) {
    AddDevice(kMacs[0], "net24", "net5");
    dir.write("secret", "root only\n");
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7));
    const std::string next = dir.file("ModifyExcel/ExcelFiels2026-03-04-05-06-07.xls");
    // A symbolic link is planted at the exact name the export would pick first.
    ASSERT_EQ(::symlink(dir.file("secret").c_str(), next.c_str()), 0);
    // With the umask cleared, the 0600 mode checked below must come from the export itself, not
    // from the process mask.
    const mode_t old = ::umask(0);
    std::string path;
    const bool exported = ExportParameterSheet(TwoWanTemplate(), Addrs(kMacs), path, *store, when);
    ::umask(old);
    ASSERT_TRUE(exported);
    // The export skips the taken name and moves on to the -2 name.
    EXPECT_EQ(path, dir.file("ModifyExcel/ExcelFiels2026-03-04-05-06-07-2.xls"));
    // The link target keeps its content and the link still points at it, so the export neither
    // wrote through the link nor replaced it.
    EXPECT_EQ(qvtest::ReadFileBytes(dir.file("secret")), "root only\n");
    EXPECT_EQ(std::filesystem::read_symlink(next).string(), dir.file("secret"));
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u); // the stored Wi-Fi keys are in it
    EXPECT_EQ(Row(path, 1, 1)[0], kMacs[0]);
}

// When a template value was cut on parsing, marked in its overflow flags, the export refuses
// rather than write a shortened value.
TEST_F(ParameterSheetTest, ACutTemplateValueIsNeverExported) {
    DeviceParams t = TwoWanTemplate();
    t.overflow.pppUser[0] = true;
    std::string path;
    EXPECT_FALSE(ExportParameterSheet(t, Addrs(kMacs), path, *store));
    // The message names the field, its WAN number counted from 1, and the 63-byte limit.
    EXPECT_EQ(messages.texts(),
              std::vector<std::string>{
                  "The template's entry pppUser of WAN connection 1 is longer than 63 bytes!"});
    // No partial file is left behind in the output folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("ModifyExcel")));
}

// Each case exports a sheet from one template and reads it with another. A mismatch must be
// refused with a message naming the first differing header column, counted from 1.
TEST_F(ParameterSheetTest, ASheetOfAnotherTemplateIsRefusedByColumn) {
    AddDevice(kMacs[0], "net24", "net5");
    AddDevice(kMacs[1], "b24", "b5");
    AddDevice(kMacs[2], "c24", "c5");
    DeviceParams dual = TwoWanTemplate();
    DeviceParams single = TwoWanTemplate();
    single.dualBand = 0;
    DeviceParams oneWan = TwoWanTemplate();
    oneWan.wanCount = 1;
    int second = 0;
    // Exports the sheet from one template (with or without the radio columns),
    // optionally with one more header cell, as another process would find it.
    auto sheetOf = [&](const DeviceParams& t, bool radio, const std::string& extra) {
        // With the stored devices cleared, the export has no radio values and writes no radio
        // columns.
        if (!radio)
            store->ClearDevices();
        std::string path;
        // The incrementing second gives each export its own file name.
        EXPECT_TRUE(ExportParameterSheet(t, Addrs(kMacs), path, *store,
                                         QDateTime(QDate(2026, 1, 1), QTime(0, 0, second++))));
        if (!extra.empty()) {
            auto book = XlsWorkbook::Create();
            EXPECT_TRUE(book->Load(path));
            // The extra cell goes at column index 40 of the header row, which the message reports
            // as column 41.
            EXPECT_TRUE(book->GetSheet(0)->WriteStr(0, 40, extra));
            EXPECT_TRUE(book->Save(path));
        }
        // The devices are stored again so that later cases see radio values.
        if (!radio)
            for (const std::string& mac : kMacs)
                AddDevice(mac, "x24", "x5");
        return path;
    };
    struct Case {
        const char* what;
        DeviceParams exportedFrom;
        bool radio;
        std::string extra;
        DeviceParams pushedWith;
        // A mismatch such as ssid_5g at index 6 is reported as column 7 ('Column 7'). For the
        // one-WAN template, index 5 holds WanName2 where that template expects loid, reported as
        // 'Column 6'.
        std::string message; // empty: read, radio columns as exported
    } cases[] = {
        {"the same dual-band template", dual, true, "", dual, ""},
        {"the same template, no radio columns", dual, false, "", dual, ""},
        {"single-band sheet, dual-band template", single, true, "", dual,
         "Column 7 of the parameter sheet's header is \"ssid_2.4g\" where this template has "
         "\"ssid_5g\"."},
        {"dual-band sheet, single-band template", dual, true, "", single,
         "Column 7 of the parameter sheet's header is \"ssid_5g\" where this template has "
         "\"ssid_2.4g\"."},
        {"one WAN connection fewer in the template", dual, false, "", oneWan,
         "Column 6 of the parameter sheet's header is \"WanName2(*This column cannot be "
         "modified*)\" where this template has \"loid\"."},
        {"a column added after the last", dual, true, "note", dual,
         "Column 41 of the parameter sheet's header is \"note\" where this template has "
         "nothing."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = sheetOf(c.exportedFrom, c.radio, c.extra);
        // The flag is set to the opposite of the sheet's layout, so a successful read has to set
        // it from the sheet.
        SetWlanColumns(!c.radio);
        messages.clear();
        std::vector<DeviceParams> records;
        // Success is expected exactly when no message is expected.
        EXPECT_EQ(ReadParameterSheetByMac(path, c.pushedWith, Addrs(kMacs), records, true),
                  c.message.empty());
        if (c.message.empty()) {
            EXPECT_TRUE(messages.texts().empty());
            EXPECT_EQ(WlanColumns(), c.radio);
            ASSERT_EQ(records.size(), 3u);
            EXPECT_EQ(FieldText(records[0].loid), "loid0");
        } else {
            EXPECT_EQ(messages.texts(), std::vector<std::string>{c.message});
            // On refusal no records are returned.
            EXPECT_TRUE(records.empty());
        }
    }
}

// Whether radio columns are written depends on the first device alone. Its 5 GHz SSID is NULL, so
// the dual-band sheet has none even though the second device has both bands.
TEST_F(ParameterSheetTest, RadioColumnsFollowTheFirstDeviceOnly) {
    AddDevice(kMacs[0], "only24", "");
    AddDevice(kMacs[1], "both24", "both5");
    std::string path;
    ASSERT_TRUE(ExportParameterSheet(TwoWanTemplate(), Addrs(kMacs), path, *store));
    EXPECT_FALSE(WlanColumns());
    // Without radio columns, index 6 is loid in the header and holds the template's loid0 in the
    // data rows.
    EXPECT_EQ(Row(path, 0, 7)[6], "loid");
    EXPECT_EQ(Row(path, 2, 7)[6], "loid0");
}

// With the output folder gone the export fails and shows only the load message.
TEST_F(ParameterSheetTest, MissingFolderFailsWithTheLoadMessage) {
    std::filesystem::remove_all(dir.file("ModifyExcel"));
    std::string path;
    EXPECT_FALSE(ExportParameterSheet(TwoWanTemplate(), Addrs(kMacs), path, *store));
    EXPECT_EQ(messages.texts(), std::vector<std::string>{"Failed to load the excel file!"});
}

// Compares the exported workbook with the template through python xlrd: sheet names, the widths of
// columns 0, 1, 9 and 48, font weights, number formats and the Help sheet.
TEST_F(ParameterSheetTest, ExportKeepsTheTemplatesFormatsWidthsAndHelpSheet) {
    if (!HaveXlrd())
        GTEST_SKIP() << "python3-xlrd is not installed";
    std::string path;
    ASSERT_TRUE(ExportParameterSheet(TwoWanTemplate(), Addrs(kMacs), path, *store));
    const std::string probe = R"(
b = xlrd.open_workbook(path, formatting_info=True)
s = b.sheet_by_index(0)
def fmt(r, c):
    return b.format_map[b.xf_list[s.cell_xf_index(r, c)].format_key].format_str
def weight(r, c):
    return b.font_list[b.xf_list[s.cell_xf_index(r, c)].font_index].weight
print(b.sheet_names())
print([s.colinfo_map[c].width for c in (0, 1, 9, 48)])
if s.nrows > 1:
    print(weight(0, 0), weight(0, 9), weight(1, 0), fmt(0, 0), fmt(1, 0), fmt(3, 9))
else:
    print(weight(0, 0), weight(0, 48), fmt(0, 0))
h = b.sheet_by_index(1)
print(h.nrows, h.cell_value(0, 1), h.cell_value(3, 0))
)";
    // The probe is run on the export and on the template so their lines can be compared.
    std::string exported = XlrdRun(path, probe);
    std::string original = XlrdRun(dir.file("ExcelTemplate/Template.xls"), probe);
    // Widths and the Help sheet as in the template; written cells bold in the
    // header row and text below it.
    auto lines = [](const std::string& s) {
        std::vector<std::string> v;
        std::string line;
        for (char c : s) {
            if (c == '\n') {
                v.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        return v;
    };
    auto e = lines(exported), o = lines(original);
    ASSERT_EQ(e.size(), 4u) << exported;
    ASSERT_EQ(o.size(), 4u) << original;
    EXPECT_EQ(e[0], "['Parameters', 'Help']");
    // Widths and the Help sheet must be the same as in the template.
    EXPECT_EQ(e[1], o[1]);
    EXPECT_EQ(e[3], o[3]);
    // Header cells bold (weight 700), a data cell normal (400), and "@" text format in both header
    // and data cells; the template alone shows "700 700 @".
    EXPECT_EQ(e[2], "700 700 400 @ @ @");
    EXPECT_EQ(o[2], "700 700 @");
}

// A sheet re-saved by LibreOffice, as an operator would, must still read back for every device.
TEST_F(ParameterSheetTest, OperatorsLibreOfficeSaveReadsBack) {
    if (!HaveLibreOffice())
        GTEST_SKIP() << "LibreOffice is not installed";
    DeviceParams t = TwoWanTemplate();
    std::string path;
    ASSERT_TRUE(ExportParameterSheet(t, Addrs(kMacs), path, *store));
    std::filesystem::create_directories(dir.file("saved"));
    std::string saved = LibreOfficeToXls(path, dir.file("saved"));
    ASSERT_FALSE(saved.empty());
    std::vector<DeviceParams> records;
    ASSERT_TRUE(ReadParameterSheetByMac(saved, t, Addrs(kMacs), records));
    ASSERT_EQ(records.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(FieldText(records[k].mac), kMacs[k]);
        EXPECT_EQ(FieldText(records[k].pppPassword[0]), "pass0");
    }
}

// Reads operator-made sheets by MAC. Headers here omit the "(*...*)" note on WanName1 and WanName2
// and are still accepted.
TEST_F(ParameterSheetTest, HeaderScanAndMacMatching) {
    DeviceParams t = TwoWanTemplate();
    const std::string head =
        "mac(*This column cannot be modified*),WanName1,vid1,pppUser1,"
        "pppPassword1,WanName2,loid,loidPassword,ploamPassword,loginPassword\n";
    struct Case {
        const char* what;
        std::string csv;
        bool ok;
        std::vector<std::string> users; // pppUser1 per device, in device order
        std::string message;
    } cases[] = {
        {"rows in order",
         head + kMacs[0] + ",w,10,u1,p,w2,,,,a\n" + kMacs[1] + ",w,10,u2,p,w2,,,,a\n" + kMacs[2] +
             ",w,10,u3,p,w2,,,,a\n",
         true,
         {"u1", "u2", "u3"},
         ""},
        {"rows sorted the other way",
         head + kMacs[2] + ",w,10,u3,p,w2,,,,a\n" + kMacs[1] + ",w,10,u2,p,w2,,,,a\n " + kMacs[0] +
             " ,w,10,u1,p,w2,,,,a\n",
         true,
         {"u1", "u2", "u3"},
         ""},
        {"a device without a row",
         head + kMacs[0] + ",w,10,u1,p,w2,,,,a\n" + kMacs[2] + ",w,10,u3,p,w2,,,,a\n",
         false,
         {},
         "The MAC:" + kMacs[1] + " has no row in the parameter sheet."},
        {"a MAC twice",
         head + kMacs[0] + ",w,10,u1,p,w2,,,,a\n" + kMacs[1] + ",w,10,u2,p,w2,,,,a\n" + kMacs[1] +
             ",w,10,u9,p,w2,,,,a\n" + kMacs[2] + ",w,10,u3,p,w2,,,,a\n",
         false,
         {},
         "The MAC:" + kMacs[1] + " appears in rows 3 and 4 of the parameter sheet."},
        {"upper-case MAC header",
         "MAC" + head.substr(3) + kMacs[0] + ",w,10,u1,p,w2,,,,a\n",
         false,
         {},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string sheet = SheetFromCsv(c.csv);
        if (sheet.empty())
            GTEST_SKIP() << "LibreOffice is not installed";
        messages.clear();
        std::vector<DeviceParams> records;
        ASSERT_EQ(ReadParameterSheetByMac(sheet, t, Addrs(kMacs), records), c.ok);
        if (c.ok) {
            ASSERT_EQ(records.size(), 3u);
            for (size_t k = 0; k < 3; ++k) {
                EXPECT_EQ(FieldText(records[k].mac), kMacs[k]);
                EXPECT_EQ(FieldText(records[k].pppUser[0]), c.users[k]);
            }
        } else if (!c.message.empty()) {
            EXPECT_EQ(messages.texts(), std::vector<std::string>{c.message});
        }
    }
    // A deleted vid column: no WAN group matches, the rest reads from the wrong places.
    std::string sheet = SheetFromCsv("mac,WanName1,pppUser1,pppPassword1,WanName2,loid\n" +
                                     kMacs[0] + ",w,u1,p,w2,l\n");
    ASSERT_FALSE(sheet.empty());
    std::vector<DeviceParams> records;
    ASSERT_TRUE(ReadParameterSheet(sheet, t, 1, records));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].wanCount, 0);
    EXPECT_EQ(FieldText(records[0].loid), "w");
}

// A cell longer than its field is cut when read, and the record remembers the cut in its overflow
// flags.
TEST_F(ParameterSheetTest, LongCellsAreCutButStayMarked) {
    DeviceParams t = TwoWanTemplate();
    std::string path;
    ASSERT_TRUE(ExportParameterSheet(t, Addrs({kMacs[0]}), path, *store));
    auto book = XlsWorkbook::Create();
    ASSERT_TRUE(book->Load(path));
    std::string longUser;
    for (int i = 0; i < 50; ++i)
        longUser += "用"; // 150 bytes
    book->GetSheet(0)->WriteStr(1, 3, longUser);
    book->GetSheet(0)->WriteStr(1, 9, std::string(40, 'x'));
    ASSERT_TRUE(book->Save(path));
    bool cut = false;
    // ReadCell returns 126 bytes of the 150-byte cell and reports the cut.
    EXPECT_EQ(ReadCell(*book->GetSheet(0), 1, 3, &cut).size(), 126u);
    EXPECT_TRUE(cut);
    std::vector<DeviceParams> records;
    ASSERT_TRUE(ReadParameterSheet(path, t, 1, records));
    // The stored pppUser is cut further to at most 63 bytes and marked. The 40-byte login password
    // is also marked, while the short vid is not.
    EXPECT_TRUE(records[0].overflow.pppUser[0]);
    EXPECT_LE(FieldText(records[0].pppUser[0]).size(), 63u);
    EXPECT_TRUE(records[0].overflow.loginPassword);
    EXPECT_FALSE(records[0].overflow.vid[0]);
}

// The whole road: export, the operator sorts the rows the other way, the
// submission reads the sheet through CParameterSheet and each device's
// configuration copy carries its own PPPoE account.
TEST_F(ParameterSheetTest, SortedRowsReachTheRightDevicesThroughTheSubmission) {
    // A one-WAN template in the XML format ParseTemplateXml reads. The exported sheet therefore
    // has pppUser1 at index 3 and loid at index 5.
    dir.write("t.xml", "<Value Name=\"LOID_OLD\" Value=\"theloid\"/>\r\n"
                       "<Value Name=\"SUSER_PASSWORD\" Value=\"root\"/>\r\n"
                       "<ATM_VC_TBL>\r\n"
                       "  <Value Name=\"WanName\" Value=\"INTERNET\"/>\r\n"
                       "  <Value Name=\"vid\" Value=\"41\"/>\r\n"
                       "  <Value Name=\"pppUser\" Value=\"alice\"/>\r\n"
                       "  <Value Name=\"pppPasswd\" Value=\"secret\"/>\r\n"
                       "  <Value Name=\"ChannelMode\" Value=\"2\"/>\r\n");
    // Makes sure the ModifyXml folder exists for the submission's configuration copies.
    dir.write("ModifyXml/.keep", "");
    for (const std::string& mac : kMacs)
        AddDevice(mac, "", "");
    SubmissionInput input;
    input.devices = Addrs(kMacs);
    input.templatePath = dir.file("t.xml");
    ASSERT_TRUE(ParseTemplateXml(input.templatePath, input.templateParams));
    std::string exported;
    ASSERT_TRUE(ExportParameterSheet(input.templateParams, Addrs(kMacs), exported, *store));

    // Rows 1..3 rewritten in reverse order, each with its device's own account.
    auto book = XlsWorkbook::Create();
    ASSERT_TRUE(book->Load(exported));
    // Device k is written to row 3 - k, so kMacs[0] ends up in row 3 and kMacs[2] in row 1.
    for (int k = 0; k < 3; ++k) {
        const int row = 3 - k;
        book->GetSheet(0)->WriteStr(row, 0, kMacs[k]);
        book->GetSheet(0)->WriteStr(row, 3, "user-of-" + std::to_string(k));
        book->GetSheet(0)->WriteStr(row, 5, "loid-of-" + std::to_string(k));
    }
    input.sheetPath = dir.file("ModifyExcel/sorted.xls");
    ASSERT_TRUE(book->Save(input.sheetPath));

    // The submission reads the edited sheet through this CParameterSheet. The job callback records
    // each transfer and accepts it.
    CParameterSheet sheet(Addrs(kMacs));
    std::vector<TransferJob> jobs;
    CParameterSubmission submission(
        *store, MacAddress({1, 2, 3, 4, 5, 6}),
        [&](const TransferJob& job) {
            jobs.push_back(job);
            return true;
        },
        &sheet);
    SubmissionResult result = submission.Submit(input);
    ASSERT_EQ(result.outcome, SubmissionOutcome::Started)
        << ::testing::PrintToString(messages.texts());
    ASSERT_EQ(result.configPaths.size(), 3u);
    // Config copy k must carry "user-of-k", which shows rows were matched by MAC and not by
    // position.
    for (int k = 0; k < 3; ++k) {
        std::string copy = qvtest::ReadFileBytes(result.configPaths[size_t(k)]);
        EXPECT_NE(copy.find("Value=\"user-of-" + std::to_string(k) + "\""), std::string::npos)
            << kMacs[size_t(k)] << "\n"
            << copy;
    }
}

// A sheet that lost a device's row or carries one twice is refused with the
// message that names the MAC, and only that one: no general message follows.
TEST_F(ParameterSheetTest, SubmissionShowsOnlyTheRowMessage) {
    // The template has no WAN connection, so the exported sheet holds only the MAC and
    // template-level columns.
    dir.write("t.xml", "<Value Name=\"SUSER_PASSWORD\" Value=\"root\"/>\r\n");
    dir.write("ModifyXml/.keep", "");
    SubmissionInput input;
    input.devices = Addrs(kMacs);
    input.templatePath = dir.file("t.xml");
    ASSERT_TRUE(ParseTemplateXml(input.templatePath, input.templateParams));
    std::string exported;
    ASSERT_TRUE(ExportParameterSheet(input.templateParams, Addrs(kMacs), exported, *store));
    struct Case {
        const char* what;
        // Replacing kMacs[1] in row 2 with an unknown MAC leaves that device without a row.
        // Putting kMacs[0] there gives it rows 2 and 3.
        std::string row2Mac; // what the operator left in row 2's MAC cell
        std::string message;
    } cases[] = {
        {"a row lost", "00:11:22:33:44:99",
         "The MAC:" + kMacs[1] + " has no row in the parameter sheet."},
        {"a row doubled", kMacs[0],
         "The MAC:" + kMacs[0] + " appears in rows 2 and 3 of the parameter sheet."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto book = XlsWorkbook::Create();
        ASSERT_TRUE(book->Load(exported));
        book->GetSheet(0)->WriteStr(2, 0, c.row2Mac);
        input.sheetPath = dir.file("ModifyExcel/edited.xls");
        ASSERT_TRUE(book->Save(input.sheetPath));
        CParameterSheet sheet(Addrs(kMacs));
        CParameterSubmission submission(
            *store, MacAddress({1, 2, 3, 4, 5, 6}), [](const TransferJob&) { return true; },
            &sheet);
        messages.clear();
        const SubmissionResult result = submission.Submit(input);
        EXPECT_EQ(result.outcome, SubmissionOutcome::Refused);
        // The confirmation prompt comes first and the row message second. The general format
        // message must not follow.
        EXPECT_EQ(
            messages.texts(),
            (std::vector<std::string>{"Are you sure you want to submit configration?", c.message}));
    }
    // A sheet that cannot be read at all still gets the general message.
    input.sheetPath = dir.file("ModifyExcel/missing.xls");
    CParameterSheet sheet(Addrs(kMacs));
    CParameterSubmission submission(
        *store, MacAddress({1, 2, 3, 4, 5, 6}), [](const TransferJob&) { return true; }, &sheet);
    messages.clear();
    submission.Submit(input);
    ASSERT_FALSE(messages.texts().empty());
    EXPECT_EQ(messages.texts().back(), "Obtaining excel format information is incorrect!");
}

namespace {

// The sheet's first worksheet as a grid, whatever its format.
SheetGrid Grid(const std::string& path) {
    SheetGrid grid;
    std::string reason;
    EXPECT_TRUE(ReadSheetGrid(path, grid, reason)) << reason;
    return grid;
}

} // namespace

// The sheet is exported to .xlsx, .ods and .csv, and each must hold the same cells as the .xls,
// including a 22-digit loid with leading zeros.
TEST_F(ParameterSheetTest, EachFormatIsExportedOwnerOnlyWithTheSameCellsAndReadsBack) {
    AddDevice(kMacs[0], "net24", "net5");
    DeviceParams t = TwoWanTemplate();
    CopyToField(t.loid, "0012345678901234567890");
    const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7));
    std::string xls;
    ASSERT_TRUE(ExportParameterSheet(t, Addrs(kMacs), xls, *store, when));
    const SheetGrid want = Grid(xls);
    ASSERT_EQ(want.RowCount(), 4);
    for (SheetFormat format : {SheetFormat::Xlsx, SheetFormat::Ods, SheetFormat::Csv}) {
        SCOPED_TRACE(SheetSuffix(format));
        // A link planted at the name is neither followed nor replaced.
        const std::string planted =
            dir.file("ModifyExcel/ExcelFiels2026-03-04-05-06-07") + SheetSuffix(format);
        // The link points at a path that does not exist. The export must not create the target and
        // must pick the -2 name.
        ASSERT_EQ(::symlink(dir.file("secret").c_str(), planted.c_str()), 0);
        std::string path;
        ASSERT_TRUE(ExportParameterSheet(t, Addrs(kMacs), path, *store, when, format));
        EXPECT_EQ(path,
                  dir.file("ModifyExcel/ExcelFiels2026-03-04-05-06-07-2") + SheetSuffix(format));
        EXPECT_FALSE(std::filesystem::exists(dir.file("secret")));
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        const SheetGrid got = Grid(path);
        ASSERT_EQ(got.RowCount(), want.RowCount());
        // Going up to the larger column count of either grid also catches extra or missing
        // trailing cells.
        for (int r = 0; r < want.RowCount(); ++r)
            for (int c = 0; c < std::max(want.ColumnCount(r), got.ColumnCount(r)); ++c)
                EXPECT_EQ(got.Text(r, c), want.Text(r, c)) << r << "," << c;

        std::vector<DeviceParams> records;
        // Records come back in the order of the given device list, kMacs[1] first, not in sheet
        // order.
        ASSERT_TRUE(ReadParameterSheetByMac(path, t, Addrs({kMacs[1], kMacs[0]}), records, true));
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(FieldText(records[0].mac), kMacs[1]);
        EXPECT_EQ(FieldText(records[1].ssid5g), "net5");
        EXPECT_EQ(FieldText(records[1].loid), "0012345678901234567890");
    }
    EXPECT_TRUE(messages.texts().empty());
}

// Reads rows that carry no MAC, semicolon-separated, with a blank line between them. The blank
// line is skipped and each record keeps its own sheet row number, counting the header as 1.
TEST_F(ParameterSheetTest, RowsOfASheetAreReadForATemplateWithoutDevices) {
    const DeviceParams t = TwoWanTemplate();
    const std::vector<std::string> h = ParameterSheetHeaders(t, false);
    std::string csv;
    for (const std::string& name : h)
        csv += (csv.empty() ? "" : ";") + name;
    // Rows without a MAC, a blank row between them.
    csv += "\n;W1;11;0012;p1;W2;0098765;;;admin1\n\n;W1;12;12345678901234567890;p2;W2;l2;;;a2\n";
    dir.write("pool.csv", csv);
    std::vector<DeviceParams> rows;
    bool wlan = true;
    std::string error;
    ASSERT_TRUE(ReadParameterSheetRows(dir.file("pool.csv"), t, rows, wlan, error)) << error;
    ASSERT_EQ(rows.size(), 2u);
    // The sheet has no radio columns, so the reader reports wlan as false.
    EXPECT_FALSE(wlan);
    EXPECT_EQ(FieldText(rows[0].mac), "");
    EXPECT_EQ(FieldText(rows[0].vid[0]), "11");
    // Digit strings keep their leading zeros, and the 20-digit pppUser keeps every digit.
    EXPECT_EQ(FieldText(rows[0].pppUser[0]), "0012");
    EXPECT_EQ(FieldText(rows[0].loid), "0098765");
    EXPECT_EQ(FieldText(rows[1].pppUser[0]), "12345678901234567890");
    EXPECT_EQ(FieldText(rows[1].loginPassword), "a2");
    EXPECT_EQ(rows[1].wanCount, 2);
    EXPECT_EQ(rows[1].row, 4) << "the sheet's own row number";

    // Without the mac column at all, the same rows.
    std::string noMac = csv.substr(csv.find(';') + 1);
    for (std::size_t at = 0; (at = noMac.find("\n;", at)) != std::string::npos;)
        noMac.erase(at + 1, 1);
    dir.write("nomac.csv", noMac);
    std::vector<DeviceParams> same;
    ASSERT_TRUE(ReadParameterSheetRows(dir.file("nomac.csv"), t, same, wlan, error)) << error;
    ASSERT_EQ(same.size(), 2u);
    EXPECT_EQ(FieldText(same[1].loid), "l2");

    // A header of another template is refused naming its column.
    dir.write("other.csv", "mac(*This column cannot be modified*);loid\n");
    // The error names the column counted from 1. The rows vector keeps its earlier two records on
    // failure.
    EXPECT_FALSE(ReadParameterSheetRows(dir.file("other.csv"), t, rows, wlan, error));
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_EQ(error.rfind("column 2 of the header is \"loid\" where this template has "
                          "\"WanName1",
                          0),
              0u)
        << error;
}

TEST_F(ParameterSheetTest, AnUnreadableSheetOfANewFormatIsRefusedNamingFileAndReason) {
    const DeviceParams t = TwoWanTemplate();
    // An unclosed quote makes the CSV unreadable. The reader shows a message naming the file, the
    // line and the reason, and records that it did so.
    dir.write("broken.csv", "mac,loid\n\"AA,1\n");
    dir.write("broken.xls", "not a workbook");
    std::vector<DeviceParams> records;
    EXPECT_FALSE(ReadParameterSheet(dir.file("broken.csv"), t, 1, records));
    EXPECT_TRUE(LastSheetReadToldWhy());
    EXPECT_EQ(messages.texts(),
              (std::vector<std::string>{"The parameter sheet " + dir.file("broken.csv") +
                                        " cannot be read: line 2: a quoted field is not closed."}));
    // An .xls that is not one fails as it always has, leaving the message to the caller.
    messages.clear();
    // A broken .xls returns false without a message, and LastSheetReadToldWhy reports that no
    // message was shown.
    EXPECT_FALSE(ReadParameterSheet(dir.file("broken.xls"), t, 1, records));
    EXPECT_FALSE(LastSheetReadToldWhy());
    EXPECT_TRUE(messages.texts().empty());
}

// The stored device has radio values, so a successful export would set the flag. A failed one in
// either format must leave it false and the path empty.
TEST_F(ParameterSheetTest, AnExportThatFailsKeepsTheRadioColumnsFlag) {
    AddDevice(kMacs[0], "net24", "net5");
    std::filesystem::remove_all(dir.file("ModifyExcel"));
    for (SheetFormat format : {SheetFormat::Xls, SheetFormat::Csv}) {
        SCOPED_TRACE(SheetSuffix(format));
        SetWlanColumns(false);
        std::string path;
        EXPECT_FALSE(ExportParameterSheet(TwoWanTemplate(), Addrs(kMacs), path, *store,
                                          QDateTime::currentDateTime(), format));
        EXPECT_FALSE(WlanColumns());
        EXPECT_EQ(path, "");
    }
}
