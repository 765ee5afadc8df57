// The batch report: rows from the store, the two files, what they never
// carry, reading a report back for a retry, and LibreOffice opening the CSV.

#include "payload/BatchReport.h"
#include "records/CSqlManagement.h"
#include "records/DeviceRecord.h"
#include "tests/support/NetNs.h"
#include "tests/support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using qvtest::TempProgramDir;

// SHA-256 of "abc" and of the empty text, as published for the algorithm.
constexpr const char* kAbcSha256 =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kEmptySha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The three MACs that SetUp records as discovered and ThreeDevices puts in every batch, in this
// order; the tests compare failed rows against them by position.
const MacAddress kMacs[] = {qvtest::Addr("02:00:00:00:00:01"), qvtest::Addr("02:00:00:00:00:02"),
                            qvtest::Addr("02:00:00:00:00:03")};

// Sheet values for the first device: WAN 1 and WAN 3 are set with WAN 2 left empty, the LOID holds
// non-ASCII text, a comma and quotes, and the six password fields carry the kSecrets values.
DeviceParams SheetRow() {
    DeviceParams p{};
    CopyToField(p.wanName[0], "=HYPERLINK(\"x\")"); // a hostile cell
    CopyToField(p.vid[0], "100");
    CopyToField(p.pppUser[0], "zoë@isp");
    CopyToField(p.pppPassword[0], "pppSecret1");
    CopyToField(p.wanName[2], "INTERNET_R_VID_300"); // with a gap before it
    CopyToField(p.vid[2], "300");
    CopyToField(p.loid, "Zürich-测试, \"A\"");
    CopyToField(p.loidPassword, "loidSecret2");
    CopyToField(p.wlanPsk24g, "wlanSecret3");
    CopyToField(p.wlanPsk5g, "wlanSecret4");
    CopyToField(p.loginPassword, "loginSecret5");
    CopyToField(p.ploamPassword, "ploamSecret6");
    return p;
}

// Every password SheetRow sets; BothFilesCarryTheRowsAndNoSecret searches both report files for
// each one.
const char* kSecrets[] = {"pppSecret1",  "loidSecret2",  "wlanSecret3",
                          "wlanSecret4", "loginSecret5", "ploamSecret6"};

class BatchReportTest : public testing::Test {
protected:
    // Each test gets a fresh program folder and a record store opened on it, with all three MACs
    // saved as discovered devices. logo.jpg holds the three bytes 'abc' and ModifyXml/a.xml is
    // empty, matching kAbcSha256 and kEmptySha256.
    void SetUp() override {
        dir_ = std::make_unique<TempProgramDir>();
        store_ = std::make_unique<CSqlManagement>(dir_->path());
        ASSERT_TRUE(store_->IsOpen());
        for (const MacAddress& mac : kMacs) {
            DiscoveredDevice d;
            // Zeroing the whole struct leaves every field not set below empty and every copied
            // text terminated.
            std::memset(&d, 0, sizeof d);
            std::strcpy(d.macText, mac.Text().c_str());
            std::strcpy(d.time, "2026-01-01 00:00:00");
            ASSERT_TRUE(store_->SaveDiscoveredDevice(d));
        }
        dir_->write("logo.jpg", "abc");
        dir_->write("ModifyXml/a.xml", "");
    }

    // Three devices of kind 3 (both files), the first with sheet values.
    BatchReport ThreeDevices() {
        // Only the first row gets the sheet values. Every row describes the same two files, and
        // both store statuses start at Operating, so no row is final until a test moves them.
        BatchReport report;
        for (const MacAddress& mac : kMacs) {
            BatchRow row;
            row.mac = mac;
            row.kind = PayloadKind::Both;
            row.logo = BatchReport::DescribeFile(dir_->file("logo.jpg"));
            row.config = BatchReport::DescribeFile(dir_->file("ModifyXml/a.xml"));
            if (row.mac == kMacs[0])
                BatchReport::TakeIdentifyingValues(SheetRow(), row);
            report.AddRow(row);
            store_->SetLogStatus(mac, Operating);
            store_->SetParaStatus(mac, Operating);
        }
        return report;
    }

    std::unique_ptr<TempProgramDir> dir_;
    std::unique_ptr<CSqlManagement> store_;
};

TEST_F(BatchReportTest, FilesAreDescribedBySizeAndSha256) {
    // DescribeFile gives the size and SHA-256 of a regular file. A missing path and a folder both
    // give -1 bytes, and the missing one also has an empty digest.
    const BatchFile abc = BatchReport::DescribeFile(dir_->file("logo.jpg"));
    EXPECT_EQ(abc.bytes, 3);
    EXPECT_EQ(abc.sha256, kAbcSha256);
    const BatchFile empty = BatchReport::DescribeFile(dir_->file("ModifyXml/a.xml"));
    EXPECT_EQ(empty.bytes, 0);
    EXPECT_EQ(empty.sha256, kEmptySha256);
    const BatchFile missing = BatchReport::DescribeFile(dir_->file("none.jpg"));
    EXPECT_EQ(missing.bytes, -1);
    EXPECT_TRUE(missing.sha256.empty());
    const BatchFile folder = BatchReport::DescribeFile(dir_->file("ModifyXml"));
    EXPECT_EQ(folder.bytes, -1);
}

TEST_F(BatchReportTest, RowsFollowTheStoreUntilEveryFileIsFinal) {
    // Device 0 finishes both files, so transmissions add up to 5 + 3 = 8 and retransmissions to 1
    // + 0 = 1. Device 1 has a failed logo while its configuration waits for a verdict, and device
    // 2 is left Operating.
    BatchReport report = ThreeDevices();
    store_->SetLogTransferStatus(kMacs[0], TransmitFinish);
    store_->SetLogStatus(kMacs[0], OperateSuccess);
    store_->SetParaStatus(kMacs[0], OperateSuccess);
    store_->AddTransmissions(kMacs[0], TransferFile::Logo, 5, 1);
    store_->AddTransmissions(kMacs[0], TransferFile::Config, 3, 0);
    store_->SetLogStatus(kMacs[1], TransmitFail);
    store_->SetParaStatus(kMacs[1], TransmitFinish); // no verdict yet
    report.Update(*store_);

    const std::vector<BatchRow>& rows = report.Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(rows[0].Final());
    EXPECT_TRUE(rows[0].Succeeded());
    EXPECT_EQ(rows[0].transmissions, 8u);
    EXPECT_EQ(rows[0].retransmissions, 1u);
    EXPECT_GT(rows[0].startMs, 0);
    EXPECT_GE(rows[0].endMs, rows[0].startMs);
    EXPECT_FALSE(rows[1].Final());
    EXPECT_TRUE(rows[1].Failed()) << "one failed file makes the device a retry";
    EXPECT_EQ(rows[1].endMs, 0) << "no end while a file is still open";
    EXPECT_EQ(rows[2].logoStatus, Operating);
    EXPECT_FALSE(report.AllFinal());
    // FailedCount is 2 although only device 1 has a failed file: device 2, not yet succeeded, is
    // counted with it, so the two counts together cover all three rows.
    EXPECT_EQ(report.SucceededCount(), 1);
    EXPECT_EQ(report.FailedCount(), 2);

    // Device 1's verdict now fails and device 2's configuration fails, so every row is final.
    // FailedRows lists both in the order the rows were added.
    store_->SetParaStatus(kMacs[1], OperateFail);
    store_->SetLogStatus(kMacs[2], OperateSuccess);
    store_->SetParaStatus(kMacs[2], OperateFail);
    report.Update(*store_);
    EXPECT_TRUE(report.AllFinal());
    const std::vector<BatchRow> failed = report.FailedRows();
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[0].mac, kMacs[1]);
    EXPECT_EQ(failed[1].mac, kMacs[2]);
}

TEST_F(BatchReportTest, KindsOnlyWaitForTheFilesTheySend) {
    // A Logo-kind row is final on its logo status alone; the configuration status Operating in the
    // store must not hold it open.
    BatchReport report;
    BatchRow logoOnly;
    logoOnly.mac = kMacs[0];
    logoOnly.kind = PayloadKind::Logo;
    report.AddRow(logoOnly);
    store_->SetLogStatus(kMacs[0], OperateSuccess);
    store_->SetParaStatus(kMacs[0], Operating); // another batch's file
    report.Update(*store_);
    EXPECT_TRUE(report.AllFinal());
    EXPECT_EQ(report.SucceededCount(), 1);
}

TEST_F(BatchReportTest, BothFilesCarryTheRowsAndNoSecret) {
    // Only device 0 is finished. Devices 1 and 2 stay Operating, and the JSON must show that
    // status as well.
    BatchReport report = ThreeDevices();
    store_->SetLogStatus(kMacs[0], OperateSuccess);
    store_->SetParaStatus(kMacs[0], OperateSuccess);
    report.Update(*store_);
    std::string jsonPath;
    ASSERT_TRUE(report.Write(dir_->path(), &jsonPath));
    ASSERT_TRUE(jsonPath.size() > 5 && jsonPath.substr(jsonPath.size() - 5) == ".json");
    // The CSV is written next to the JSON under the same name, with .csv in place of .json.
    const std::string csvPath = jsonPath.substr(0, jsonPath.size() - 5) + ".csv";
    EXPECT_NE(jsonPath.find("/Log/"), std::string::npos);
    EXPECT_NE(jsonPath.find("/batch-"), std::string::npos);

    // Both files must have owner-only mode 0600, contain none of the six secrets, and keep the
    // logo digest and the non-ASCII user name as written.
    for (const std::string& path : {jsonPath, csvPath}) {
        SCOPED_TRACE(path);
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        const std::string text = qvtest::ReadFileBytes(path);
        for (const char* secret : kSecrets)
            EXPECT_EQ(text.find(secret), std::string::npos) << secret;
        EXPECT_NE(text.find(kAbcSha256), std::string::npos);
        EXPECT_NE(text.find("zoë@isp"), std::string::npos);
    }

    const std::string csv = qvtest::ReadFileBytes(csvPath);
    // The CSV opens with the UTF-8 byte-order mark and quoted headers. In the WAN list cell, names
    // are joined with '; ', the empty middle name is kept, inner quotes are doubled, and the
    // formula-like name is prefixed with an apostrophe.
    EXPECT_EQ(csv.rfind("\xEF\xBB\xBF\"MAC\",\"Kind\",", 0), 0u);
    EXPECT_NE(csv.find("\"'=HYPERLINK(\"\"x\"\"); ; INTERNET_R_VID_300\""), std::string::npos)
        << "a formula-like value is never a formula";

    const QJsonObject top =
        QJsonDocument::fromJson(QByteArray::fromStdString(qvtest::ReadFileBytes(jsonPath)))
            .object();
    const QJsonArray devices = top.value(QStringLiteral("devices")).toArray();
    ASSERT_EQ(devices.size(), 3);
    const QJsonObject first = devices.at(0).toObject();
    EXPECT_EQ(first.value(QStringLiteral("logoBytes")).toInt(), 3);
    EXPECT_EQ(first.value(QStringLiteral("configSha256")).toString(), QLatin1String(kEmptySha256));
    EXPECT_EQ(first.value(QStringLiteral("logoStatus")).toString(),
              QStringLiteral("OperateSuccess"));
    // wanNames has one entry per WAN up to the last one used, 3 here, with WAN 2 as an empty
    // string.
    const QJsonArray wans = first.value(QStringLiteral("wanNames")).toArray();
    ASSERT_EQ(wans.size(), 3) << "WAN 1 to the last one in use, positions kept";
    EXPECT_EQ(wans.at(1).toString(), QString());
    EXPECT_EQ(first.value(QStringLiteral("vlanIds")).toArray().at(2).toString(),
              QStringLiteral("300"));
    EXPECT_EQ(devices.at(1).toObject().value(QStringLiteral("configStatus")).toString(),
              QStringLiteral("Operating"));

    // A second batch in the same second keeps its own files.
    std::string second;
    // Writing the same report again gives a new path with identical bytes, so the first report's
    // file is kept.
    ASSERT_TRUE(report.Write(dir_->path(), &second));
    EXPECT_NE(second, jsonPath);
    EXPECT_EQ(qvtest::ReadFileBytes(second), qvtest::ReadFileBytes(jsonPath));
}

TEST_F(BatchReportTest, AReportReadsBackForARetry) {
    // Device 1 fails both transfers, while devices 0 and 2 keep their Operating statuses when the
    // report is written.
    BatchReport report = ThreeDevices();
    store_->SetLogStatus(kMacs[1], TransmitFail);
    store_->SetParaStatus(kMacs[1], TransmitFail);
    report.Update(*store_);
    std::string path;
    ASSERT_TRUE(report.Write(dir_->path(), &path));

    BatchReport back;
    std::string error;
    // ReadJson rebuilds each row's MAC, kind, file path, size, digest and LOID, and the JSON it
    // gives back equals the original report's.
    ASSERT_TRUE(BatchReport::ReadJson(path, back, error)) << error;
    ASSERT_EQ(back.Rows().size(), 3u);
    const BatchRow& row = back.Rows()[0];
    EXPECT_EQ(row.mac, kMacs[0]);
    EXPECT_EQ(row.kind, PayloadKind::Both);
    EXPECT_EQ(row.logo.path, dir_->file("logo.jpg"));
    EXPECT_EQ(row.logo.bytes, 3);
    EXPECT_EQ(row.logo.sha256, kAbcSha256);
    EXPECT_EQ(row.loid, "Zürich-测试, \"A\"");
    // The batch is over: the two left Operating go again with the failed one.
    const std::vector<BatchRow> failed = back.FailedRows();
    ASSERT_EQ(failed.size(), 3u);
    EXPECT_EQ(failed[1].mac, kMacs[1]);
    EXPECT_EQ(failed[1].logo.sha256, kAbcSha256);
    EXPECT_EQ(back.JsonText(), report.JsonText());
}

// A report as this program writes it, reduced to what a retry reads: per
// row its MAC, kind and the statuses of the files it carried.
struct ReportRow {
    const char* mac;
    int kind;
    const char* logo;   // nullptr: not carried
    const char* config; // nullptr: not carried
};

// Builds the report JSON for a list of rows, with statuses absent from a row as JSON null. It
// carries the format and version fields that the refused "other json" case lacks.
std::string ReportJson(const std::vector<ReportRow>& rows) {
    QJsonArray devices;
    for (const ReportRow& r : rows) {
        QJsonObject o;
        o.insert(QStringLiteral("mac"), QLatin1String(r.mac));
        o.insert(QStringLiteral("kind"), r.kind);
        o.insert(QStringLiteral("logoStatus"),
                 r.logo ? QJsonValue(QLatin1String(r.logo)) : QJsonValue());
        o.insert(QStringLiteral("configStatus"),
                 r.config ? QJsonValue(QLatin1String(r.config)) : QJsonValue());
        devices.append(o);
    }
    QJsonObject top;
    top.insert(QStringLiteral("format"), QStringLiteral("quorvantix-batch-report"));
    top.insert(QStringLiteral("version"), 1);
    top.insert(QStringLiteral("startedMs"), 1.7e12);
    top.insert(QStringLiteral("devices"), devices);
    return QJsonDocument(top).toJson().toStdString();
}

TEST_F(BatchReportTest, ARetrySendsEveryDeviceWhoseLastAttemptDidNotSucceed) {
    // The MAC texts live in strings, so the A and B pointers used in the cases stay valid for the
    // whole loop.
    const std::string textA = kMacs[0].Text(), textB = kMacs[1].Text();
    const char* A = textA.c_str();
    const char* B = textB.c_str();
    // Kind 1 rows carry only a logo, kind 2 only a configuration, and kind 3 both. Where a MAC
    // appears more than once, its last row decides: "in the order of the last attempts" gives B
    // before A because A's last row comes after B's.
    const struct {
        const char* name;
        std::vector<ReportRow> rows;
        std::vector<std::string> retried;
    } cases[] = {
        {"both files succeeded", {{A, 3, "OperateSuccess", "OperateSuccess"}}, {}},
        {"a transfer failed", {{A, 3, "OperateSuccess", "TransmitFail"}}, {A}},
        {"a verdict failed", {{A, 3, "OperateFail", "OperateSuccess"}}, {A}},
        {"no verdict after the transfer", {{A, 2, nullptr, "TransmitFinish"}}, {A}},
        {"stopped in transfer", {{A, 1, "Operating", nullptr}}, {A}},
        {"never started", {{A, 3, "WaitOperate", "WaitOperate"}}, {A}},
        {"only the files a kind carries count", {{A, 1, "OperateSuccess", nullptr}}, {}},
        {"failed, then succeeded (watch)",
         {{A, 2, nullptr, "TransmitFail"},
          {B, 2, nullptr, "OperateSuccess"},
          {A, 2, nullptr, "OperateSuccess"}},
         {}},
        {"succeeded, then failed",
         {{A, 2, nullptr, "OperateSuccess"}, {A, 2, nullptr, "OperateFail"}},
         {A}},
        {"failed twice, sent once",
         {{A, 3, "TransmitFail", "TransmitFail"},
          {B, 1, "OperateSuccess", nullptr},
          {A, 3, "OperateSuccess", "TransmitFinish"}},
         {A}},
        {"in the order of the last attempts",
         {{A, 2, nullptr, "TransmitFail"},
          {B, 2, nullptr, "OperateFail"},
          {A, 2, nullptr, "TransmitFail"}},
         {B, A}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is written to the same report.json and read into a fresh report, so no case
        // sees another's rows.
        dir_->write("report.json", ReportJson(c.rows));
        BatchReport report;
        std::string error;
        ASSERT_TRUE(BatchReport::ReadJson(dir_->file("report.json"), report, error)) << error;
        std::vector<std::string> retried;
        for (const BatchRow& row : report.FailedRows())
            retried.push_back(row.mac.Text());
        EXPECT_EQ(retried, c.retried);
    }
}

TEST_F(BatchReportTest, ABatchStillFollowedLeavesItsTransfersAlone) {
    // While a batch is still followed, FailedRowsSoFar names device 0, whose logo transfer failed
    // although its configuration is Operating. It leaves out device 1, waiting for a verdict, and
    // device 2, still Operating.
    BatchReport report = ThreeDevices();
    store_->SetLogStatus(kMacs[0], TransmitFail); // its configuration still in transfer
    store_->SetLogStatus(kMacs[1], OperateSuccess);
    store_->SetParaStatus(kMacs[1], TransmitFinish); // waits for its verdict
    report.Update(*store_);
    const std::vector<BatchRow> failed = report.FailedRowsSoFar();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].mac, kMacs[0]);
}

TEST_F(BatchReportTest, WhatIsNotAReportIsRefused) {
    // Each text must be refused with a non-empty error: not JSON, JSON without the report's
    // format, a MAC cut short or with mixed separators, a missing MAC, and a kind of 0 or 9.
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"not json", "MAC,Kind\n"},
        {"other json", "{\"devices\": []}"},
        {"bad mac", "{\"format\":\"quorvantix-batch-report\",\"version\":1,"
                    "\"devices\":[{\"mac\":\"x\",\"kind\":1}]}"},
        {"mac cut short", "{\"format\":\"quorvantix-batch-report\",\"version\":1,"
                          "\"devices\":[{\"mac\":\"02:00:00:00:00\",\"kind\":1}]}"},
        {"mac of mixed separators", "{\"format\":\"quorvantix-batch-report\",\"version\":1,"
                                    "\"devices\":[{\"mac\":\"02:00-00:00:00:01\",\"kind\":1}]}"},
        {"no mac", "{\"format\":\"quorvantix-batch-report\",\"version\":1,"
                   "\"devices\":[{\"kind\":1}]}"},
        {"bad kind", "{\"format\":\"quorvantix-batch-report\",\"version\":1,"
                     "\"devices\":[{\"mac\":\"02:00:00:00:00:01\",\"kind\":9}]}"},
        {"kind 0", "{\"format\":\"quorvantix-batch-report\",\"version\":1,"
                   "\"devices\":[{\"mac\":\"02:00:00:00:00:01\",\"kind\":0}]}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir_->write("r.json", c.text);
        BatchReport report;
        std::string error;
        EXPECT_FALSE(BatchReport::ReadJson(dir_->file("r.json"), report, error));
        EXPECT_FALSE(error.empty());
    }
    BatchReport report;
    std::string error;
    // A folder given as the report path is refused as well.
    EXPECT_FALSE(BatchReport::ReadJson(dir_->file("ModifyXml"), report, error));
}

// Splits text into lines and each line into tab-separated cells, dropping a trailing carriage
// return so CRLF output splits like LF output.
std::vector<std::vector<std::string>> SplitTabs(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> cells;
        std::size_t start = 0;
        for (;;) {
            const std::size_t tab = line.find('\t', start);
            // When no tab is left, tab - start wraps to a huge count and substr takes the rest of
            // the line as the last cell.
            cells.push_back(line.substr(start, tab - start));
            if (tab == std::string::npos)
                break;
            start = tab + 1;
        }
        rows.push_back(cells);
    }
    return rows;
}

TEST_F(BatchReportTest, LibreOfficeOpensTheCsvWithItsColumnsAndCharacters) {
    if (!std::filesystem::exists("/usr/bin/soffice"))
        GTEST_SKIP() << "LibreOffice is not installed";
    BatchReport report = ThreeDevices();
    report.Update(*store_);
    std::string jsonPath;
    ASSERT_TRUE(report.Write(dir_->path(), &jsonPath));
    const std::string csvPath = jsonPath.substr(0, jsonPath.size() - 5) + ".csv";
    std::filesystem::copy_file(csvPath, dir_->file("in.csv"));

    // Read as UTF-8 comma-separated text, written back tab-separated in UTF-8,
    // so each cell Calc made can be compared.
    const std::string out = dir_->file("lo");
    // HOME and the UserInstallation profile point into the test folder, so soffice starts on a
    // fresh profile of its own; timeout stops it after 180 seconds.
    const std::string command =
        "cd '" + dir_->path() + "' && HOME='" + dir_->path() +
        "' timeout 180 soffice --headless --norestore '-env:UserInstallation=file://" +
        dir_->path() +
        "profile' --infilter='CSV:44,34,76' --convert-to "
        "'csv:Text - txt - csv (StarCalc):9,0,76' --outdir '" +
        out + "' in.csv >/dev/null 2>&1";
    ASSERT_TRUE(qvtest::RunCommand(command));
    const auto rows = SplitTabs(qvtest::ReadFileBytes(out + "/in.csv"));
    // One header line and one line per device, each with 19 cells; the quoted commas in the LOID
    // and WAN cells must not split them.
    ASSERT_EQ(rows.size(), 4u);
    for (const auto& row : rows)
        EXPECT_EQ(row.size(), 19u);
    EXPECT_EQ(rows[0][0], "MAC") << "the byte-order mark is not part of the first header";
    EXPECT_EQ(rows[0][11], "LOID");
    EXPECT_EQ(rows[0][18], "Config status");
    EXPECT_EQ(rows[1][0], kMacs[0].Text());
    EXPECT_EQ(rows[1][4], kAbcSha256);
    // Calc keeps the apostrophe-prefixed WAN cell as text, and the empty middle name survives in
    // the joined list.
    EXPECT_EQ(rows[1][8], "'=HYPERLINK(\"x\"); ; INTERNET_R_VID_300");
    EXPECT_EQ(rows[1][10], "zoë@isp; ; ");
    EXPECT_EQ(rows[1][11], "Zürich-测试, \"A\"");
    EXPECT_EQ(rows[1][17], "Operating");
    EXPECT_EQ(rows[3][0], kMacs[2].Text());
}

} // namespace
