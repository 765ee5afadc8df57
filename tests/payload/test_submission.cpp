/*
 * Tests for CParameterSubmission: given a list of devices and an optional picture, XML template
 * and parameter sheet, it checks the file types in a fixed order, asks one question through the
 * message sink and reads the sheet only when a configuration is sent. It then writes one XML copy
 * per device, sets each device's logo and parameter status in the store and hands a TransferJob
 * per device to the starter callback. The fixture builds a temporary program folder holding a
 * store with three discovered devices, a template and a logo. It captures the jobs in jobs_, and
 * FakeSheet replaces the real sheet reader. A refusal or a cancel must leave no job, no copy and
 * every status at 0.
 */
#include "base/ProgramDirectory.h"
#include "payload/ConfigXml.h"
#include "payload/Submission.h"
#include "records/CSqlManagement.h"
#include "records/DeviceRecord.h"
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using qvtest::RecordingMessageSink;
using qvtest::TempProgramDir;

// Jobs are compared to this list by index, so the submission is expected to hand them over in this
// order.
const std::vector<MacAddress> kMacs = {qvtest::Addr("00:1A:2B:3C:4D:01"),
                                       qvtest::Addr("00:1A:2B:3C:4D:02"),
                                       qvtest::Addr("00:1A:2B:3C:4D:03")};
// Every job's adapterMac must equal these six bytes.
const MacAddress kAdapter({0x02, 0, 0, 0, 0, 0x99});

// Records how it is used instead of reading a file, so the tests need no real sheet and can prove
// when the sheet was never read or opened.
class FakeSheet : public ParameterSheetSource {
public:
    // When false, ReadSheet still fills records with rows but reports failure.
    bool readOk = true;
    bool openOk = true;
    bool wlan = false;
    std::vector<DeviceParams> rows;
    // Counts ReadSheet calls; refusals, cancels and logo-only batches must leave it at 0.
    int reads = 0;
    // Each path passed to OpenSheet, in order; a bad row is expected to open the chosen sheet
    // exactly once.
    std::vector<std::string> opened;

    bool ReadSheet(const std::string&, const DeviceParams&, int,
                   std::vector<DeviceParams>& records) override {
        ++reads;
        records = rows;
        return readOk;
    }
    bool WlanColumns() const override { return wlan; }
    bool OpenSheet(const std::string& path) override {
        opened.push_back(path);
        return openOk;
    }
};

// A sheet row with only MAC, LOID and login password set; every other field stays zeroed by the
// value initialiser.
DeviceParams Row(const std::string& mac, const char* loid) {
    DeviceParams r{};
    CopyToField(r.mac, mac);
    CopyToField(r.loid, loid);
    CopyToField(r.loginPassword, "admin");
    return r;
}

class SubmissionTest : public testing::Test {
protected:
    // ModifyXml/ must exist before any copy is written there; AFailedCopyEndsItsJobWithoutSending
    // removes it to make writing fail.
    void SetUp() override {
        dir_ = std::make_unique<TempProgramDir>();
        dir_->write("ModifyXml/.keep", "");
        store_ = std::make_unique<CSqlManagement>(dir_->path());
        ASSERT_TRUE(store_->IsOpen());
        for (const auto& mac : kMacs) {
            DiscoveredDevice d{};
            // Copying at most size - 1 bytes into the zeroed struct keeps a terminating zero at
            // the end of each field.
            std::strncpy(d.macText, mac.Text().c_str(), sizeof d.macText - 1);
            std::strncpy(d.time, "2026-12-10 04:00:00", sizeof d.time - 1);
            ASSERT_TRUE(store_->SaveDiscoveredDevice(d));
        }
        // A one-entry template, so a rewritten copy can be compared byte for byte with the LOID
        // from its row.
        dir_->write("t.xml", "<Value Name=\"LOID\" Value=\"x\"/>\n");
        dir_->write("logo.jpg", "jpeg bytes");
    }

    // The starter records each job and returns true, so every job counts as accepted; with a null
    // sheet the submission has no sheet source.
    CParameterSubmission Make(ParameterSheetSource* sheet = nullptr) {
        return CParameterSubmission(
            *store_, kAdapter,
            [this](const TransferJob& job) {
                jobs_.push_back(job);
                return true;
            },
            sheet);
    }

    // The sheet path is only a name: sheet.xls is never created, since FakeSheet never reads a
    // file.
    SubmissionInput Input(bool logo, bool config, bool sheet = false) {
        SubmissionInput in;
        in.devices = kMacs;
        if (logo)
            in.picturePath = dir_->file("logo.jpg");
        if (config)
            in.templatePath = dir_->file("t.xml");
        if (sheet)
            in.sheetPath = dir_->file("sheet.xls");
        return in;
    }

    // Nothing written, no status changed, no job.
    void ExpectUntouched() {
        // Status 0 stands for a device this batch never touched.
        EXPECT_TRUE(jobs_.empty());
        for (const auto& mac : kMacs) {
            EXPECT_EQ(store_->GetLogStatus(mac), 0) << mac.Text();
            EXPECT_EQ(store_->GetParaStatus(mac), 0) << mac.Text();
            EXPECT_FALSE(std::filesystem::exists(DeviceXmlPath(mac.Text()))) << mac.Text();
        }
    }

    std::unique_ptr<TempProgramDir> dir_;
    std::unique_ptr<CSqlManagement> store_;
    std::vector<TransferJob> jobs_;
    RecordingMessageSink sink_;
};

// One row of the kind table: kind is the number expected in each job (1 logo, 2 config, 3 both),
// question is the exact confirmation text, and the two statuses are the values expected in the
// store after the start.
struct KindCase {
    const char* name;
    bool logo;
    bool config;
    int kind;
    std::string question;
    int logoStatus;
    int paraStatus;
};

class Kinds : public SubmissionTest, public testing::WithParamInterface<KindCase> {};

TEST_P(Kinds, DecidesAsksMarksAndStarts) {
    const KindCase& c = GetParam();
    CParameterSubmission s = Make();
    SubmissionResult r = s.Submit(Input(c.logo, c.config));
    // The question is the only message: a started batch raises no exclamation after it.
    ASSERT_EQ(r.outcome, SubmissionOutcome::Started);
    EXPECT_EQ(r.kind, KindFromNumber(c.kind));
    ASSERT_EQ(sink_.messages().size(), 1u);
    EXPECT_EQ(sink_.messages()[0].text, c.question);
    EXPECT_EQ(sink_.messages()[0].icon, MessageIcon::Question);
    EXPECT_EQ(sink_.messages()[0].caption, "");
    ASSERT_EQ(jobs_.size(), kMacs.size());
    EXPECT_EQ(r.jobsStarted, 3);
    for (std::size_t k = 0; k < kMacs.size(); ++k) {
        const TransferJob& j = jobs_[k];
        EXPECT_EQ(std::memcmp(j.deviceMac, kMacs[k].data(), 6), 0);
        EXPECT_EQ(std::memcmp(j.adapterMac, kAdapter.data(), 6), 0);
        EXPECT_EQ(j.etherType[0], 0x62);
        EXPECT_EQ(j.kind, c.kind);
        // An unchosen part leaves its path in the job empty.
        EXPECT_EQ(std::string(j.logoPath), c.logo ? dir_->file("logo.jpg") : "");
        EXPECT_EQ(std::string(j.configPath), c.config ? DeviceXmlPath(kMacs[k].Text()) : "");
        EXPECT_EQ(store_->GetLogStatus(kMacs[k]), c.logoStatus);
        EXPECT_EQ(store_->GetParaStatus(kMacs[k]), c.paraStatus);
        // Without a sheet each device gets the template unchanged.
        EXPECT_EQ(std::filesystem::exists(DeviceXmlPath(kMacs[k].Text())), c.config);
        if (c.config) {
            EXPECT_EQ(qvtest::ReadFileBytes(DeviceXmlPath(kMacs[k].Text())), dir_->read("t.xml"));
        }
    }
}

// Each case's name field becomes its test name, e.g. Table/Kinds.DecidesAsksMarksAndStarts/Both.
INSTANTIATE_TEST_SUITE_P(
    Table, Kinds,
    testing::Values(KindCase{"Both", true, true, 3,
                             "Are you sure you want to submit logo and configration?", 1, 1},
                    KindCase{"Logo", true, false, 1, "Are you sure you want to submit logo?", 1, 0},
                    KindCase{"Config", false, true, 2,
                             "Are you sure you want to submit configration?", 0, 1}),
    [](const testing::TestParamInfo<KindCase>& i) { return std::string(i.param.name); });

// Paths are joined to the program folder unless empty, so a case can leave a part unchosen.
struct RefusalCase {
    const char* name;
    std::string picture; // relative to the program folder, "" for none
    std::string xml;
    std::string sheet;
    std::string message;
    std::string caption;
};

class Refusals : public SubmissionTest, public testing::WithParamInterface<RefusalCase> {};

// Only the first failing check speaks: exactly one exclamation message, the question is never
// asked and the sheet is never read.
TEST_P(Refusals, InOrderAndNothingChanges) {
    const RefusalCase& c = GetParam();
    SubmissionInput in;
    in.devices = kMacs;
    auto path = [this](const std::string& p) { return p.empty() ? p : dir_->file(p); };
    in.picturePath = path(c.picture);
    in.templatePath = path(c.xml);
    in.sheetPath = path(c.sheet);
    FakeSheet sheet;
    CParameterSubmission s = Make(&sheet);
    SubmissionResult r = s.Submit(in);
    EXPECT_EQ(r.outcome, SubmissionOutcome::Refused);
    ASSERT_EQ(sink_.messages().size(), 1u);
    EXPECT_EQ(sink_.messages()[0].text, c.message);
    EXPECT_EQ(sink_.messages()[0].icon, MessageIcon::Exclamation);
    EXPECT_EQ(sink_.messages()[0].caption, c.caption);
    EXPECT_EQ(sheet.reads, 0);
    ExpectUntouched();
}

// Each case makes the earlier files valid so that the next check is the one that fails. The checks
// are case-sensitive: "LOGO.JPG" and "t.XML" are refused, and "s.xlsm" fails the .xls check. With
// neither picture nor template the refusal has an empty caption even though the sheet name is
// valid.
INSTANTIATE_TEST_SUITE_P(Table, Refusals,
                         testing::Values(RefusalCase{"JpgFirst", "LOGO.JPG", "t.XML", "s.XLS",
                                                     "Modify file is not .jpg file!", kAppCaption},
                                         RefusalCase{"XmlSecond", "logo.jpg", "t.XML", "s.XLS",
                                                     "Modify file is not .xml file!", kAppCaption},
                                         RefusalCase{"XlsThird", "", "t.xml", "s.xlsm",
                                                     "Modify file is not .xls file!", kAppCaption},
                                         RefusalCase{"NothingChosen", "", "", "s.xls",
                                                     "Please choose xml or logo info!", ""}),
                         [](const testing::TestParamInfo<RefusalCase>& i) {
                             return std::string(i.param.name);
                         });

TEST_F(SubmissionTest, CancelChangesNothing) {
    // Each kind runs with a cleared sink and a fresh sheet, so the counts below belong to that
    // round alone.
    for (auto [logo, config] : {std::pair{true, true}, {true, false}, {false, true}}) {
        sink_.clear();
        // Only the answer to the question differs from a started batch; Cancel must stop before
        // the sheet is read and before anything is written.
        sink_.setNextAnswer(MessageAnswer::Cancel);
        FakeSheet sheet;
        CParameterSubmission s = Make(&sheet);
        SubmissionResult r = s.Submit(Input(logo, config, true));
        EXPECT_EQ(r.outcome, SubmissionOutcome::Cancelled);
        EXPECT_EQ(sink_.messages().size(), 1u);
        EXPECT_EQ(sheet.reads, 0);
        ExpectUntouched();
    }
}

// A sheet path given with a logo-only batch is ignored: no read, yet all three jobs start.
TEST_F(SubmissionTest, LogoOnlyNeverReadsSheet) {
    FakeSheet sheet;
    CParameterSubmission s = Make(&sheet);
    SubmissionResult r = s.Submit(Input(true, false, true));
    EXPECT_EQ(r.kind, PayloadKind::Logo);
    EXPECT_EQ(sheet.reads, 0);
    EXPECT_EQ(jobs_.size(), 3u);
}

// The sheet is read only after the question, so the refusal is the second message and has an empty
// caption, unlike the file-type refusals.
TEST_F(SubmissionTest, UnreadableSheetRefused) {
    FakeSheet sheet;
    sheet.readOk = false;
    CParameterSubmission s = Make(&sheet);
    SubmissionResult r = s.Submit(Input(false, true, true));
    EXPECT_EQ(r.outcome, SubmissionOutcome::Refused);
    EXPECT_EQ(sink_.texts(),
              (std::vector<std::string>{"Are you sure you want to submit configration?",
                                        "Obtaining excel format information is incorrect!"}));
    EXPECT_EQ(sink_.messages()[1].caption, "");
    ExpectUntouched();
}

// Runs for config (2) and both (3), with the sheet reopening or failing to reopen. The first two
// rows are valid, yet no copy of theirs may survive the third row's bad LOID.
TEST_F(SubmissionTest, SheetFailingOnThirdRowReopensAndChangesNothing) {
    for (int kind : {2, 3}) {
        for (bool openOk : {true, false}) {
            sink_.clear();
            FakeSheet sheet;
            sheet.openOk = openOk;
            sheet.rows = {Row(kMacs[0].Text(), "a"), Row(kMacs[1].Text(), "b"),
                          Row(kMacs[2].Text(), "bad loid")};
            CParameterSubmission s = Make(&sheet);
            SubmissionResult r = s.Submit(Input(kind == 3, true, true));
            EXPECT_EQ(r.outcome, SubmissionOutcome::Refused);
            EXPECT_EQ(sheet.opened, std::vector<std::string>{dir_->file("sheet.xls")});
            auto m = sink_.messages();
            // When reopening fails, a third message follows the invalid-row one; its caption is
            // kAppCaption only when the batch also sends a logo.
            ASSERT_EQ(m.size(), openOk ? 2u : 3u);
            // rfind with position 0 matches only at the start, so this checks that the message
            // begins with that text.
            EXPECT_EQ(m[1].text.rfind("The MAC:" + kMacs[2].Text() + " loidis is invalid", 0), 0u);
            if (!openOk) {
                EXPECT_EQ(m[2].text, "Unable to open excel file!");
                EXPECT_EQ(m[2].caption, kind == 3 ? std::string(kAppCaption) : "");
            }
            ExpectUntouched();
        }
    }
}

// templateParams must be filled from the template before Submit; each copy then carries its own
// row's LOID, indented two spaces and ending in CRLF.
TEST_F(SubmissionTest, ValidSheetRewritesEachDeviceFromItsRow) {
    FakeSheet sheet;
    sheet.rows = {Row(kMacs[0].Text(), "a"), Row(kMacs[1].Text(), "b"), Row(kMacs[2].Text(), "c")};
    CParameterSubmission s = Make(&sheet);
    SubmissionInput in = Input(false, true, true);
    ParseTemplateXml(in.templatePath, in.templateParams);
    SubmissionResult r = s.Submit(in);
    ASSERT_EQ(r.outcome, SubmissionOutcome::Started);
    const char* loids[] = {"a", "b", "c"};
    for (std::size_t k = 0; k < kMacs.size(); ++k) {
        EXPECT_EQ(qvtest::ReadFileBytes(DeviceXmlPath(kMacs[k].Text())),
                  std::string("  <Value Name=\"LOID\" Value=\"") + loids[k] + "\"/>\r\n");
        EXPECT_EQ(store_->GetParaStatus(kMacs[k]), 1);
    }
}

// Prepare fixes the kind. WriteCopies then produces the same copies Start would, but sets no
// status and starts no job, so the OperateFail left on the second device by an earlier batch must
// survive.
TEST_F(SubmissionTest, WriteCopiesWritesWhatStartWritesAndStartsNothing) {
    store_->SetLogStatus(kMacs[1], OperateFail); // a status of an earlier batch stays
    FakeSheet sheet;
    sheet.rows = {Row(kMacs[0].Text(), "a"), Row(kMacs[1].Text(), "b"), Row(kMacs[2].Text(), "c")};
    CParameterSubmission s = Make(&sheet);
    SubmissionInput in = Input(true, true, true);
    ParseTemplateXml(in.templatePath, in.templateParams);
    ASSERT_EQ(s.Prepare(in), PayloadKind::Both);
    const auto expectNoStatus = [this] {
        EXPECT_TRUE(jobs_.empty());
        for (const auto& mac : kMacs) {
            EXPECT_EQ(store_->GetLogStatus(mac), mac == kMacs[1] ? OperateFail : 0) << mac.Text();
            EXPECT_EQ(store_->GetParaStatus(mac), 0) << mac.Text();
        }
    };

    // Into another folder: ModifyXml/ stays empty.
    std::filesystem::create_directories(dir_->file("preview"));
    SubmissionResult other;
    // With a folder given, the copies and the batch rows point into it and ModifyXml/ receives
    // nothing.
    ASSERT_TRUE(s.WriteCopies(kMacs, other, dir_->file("preview")));
    expectNoStatus();
    EXPECT_EQ(other.jobsStarted, 0);
    ASSERT_EQ(other.batch.Rows().size(), 3u);
    for (std::size_t k = 0; k < kMacs.size(); ++k) {
        EXPECT_FALSE(std::filesystem::exists(DeviceXmlPath(kMacs[k].Text())));
        EXPECT_EQ(other.configPaths[k], DeviceXmlPath(kMacs[k].Text(), dir_->file("preview")));
        EXPECT_EQ(other.batch.Rows()[k].config.path, other.configPaths[k]);
        EXPECT_EQ(other.batch.Rows()[k].logo.path, dir_->file("logo.jpg"));
    }

    // Into ModifyXml/, then the real start: the same bytes, now sent.
    SubmissionResult dry;
    // Without a folder the copies go to ModifyXml/, at the paths Start will use.
    ASSERT_TRUE(s.WriteCopies(kMacs, dry));
    expectNoStatus();
    std::vector<std::string> written;
    for (std::size_t k = 0; k < kMacs.size(); ++k) {
        EXPECT_EQ(dry.configPaths[k], DeviceXmlPath(kMacs[k].Text()));
        written.push_back(qvtest::ReadFileBytes(dry.configPaths[k]));
        EXPECT_EQ(written.back(), qvtest::ReadFileBytes(other.configPaths[k]));
        EXPECT_EQ(dry.batch.Rows()[k].config.sha256, other.batch.Rows()[k].config.sha256);
    }
    EXPECT_EQ(written[1], "  <Value Name=\"LOID\" Value=\"b\"/>\r\n");
    // Emptying ModifyXml/ forces Start to write its copies again; they must match the dry run byte
    // for byte.
    std::filesystem::remove_all(dir_->file("ModifyXml"));
    std::filesystem::create_directories(dir_->file("ModifyXml"));
    SubmissionResult sent;
    ASSERT_TRUE(s.Start(kMacs, sent));
    ASSERT_EQ(jobs_.size(), 3u);
    for (std::size_t k = 0; k < kMacs.size(); ++k) {
        EXPECT_EQ(qvtest::ReadFileBytes(sent.configPaths[k]), written[k]);
        EXPECT_EQ(std::string(jobs_[k].configPath), dry.configPaths[k]);
        EXPECT_EQ(store_->GetParaStatus(kMacs[k]), Operating);
    }
}

// A copy that cannot be written ends its device's job TransmitFail before a
// frame is sent; its row says the copy could not be read.
TEST_F(SubmissionTest, AFailedCopyEndsItsJobWithoutSending) {
    // Without ModifyXml/ no copy can be written. The batch still counts as started, but no job is
    // handed over, each device ends TransmitFail, and its row reports -1 bytes at the path it
    // would have used.
    std::filesystem::remove_all(dir_->file("ModifyXml"));
    FakeSheet sheet;
    sheet.rows = {Row(kMacs[0].Text(), "a"), Row(kMacs[1].Text(), "b"), Row(kMacs[2].Text(), "c")};
    CParameterSubmission s = Make(&sheet);
    SubmissionResult r = s.Submit(Input(false, true, true));
    EXPECT_EQ(r.outcome, SubmissionOutcome::Started);
    EXPECT_TRUE(jobs_.empty()) << "no job handed over";
    EXPECT_EQ(r.jobsStarted, 0);
    ASSERT_EQ(r.batch.Rows().size(), 3u);
    for (std::size_t k = 0; k < kMacs.size(); ++k) {
        EXPECT_EQ(store_->GetParaStatus(kMacs[k]), TransmitFail) << kMacs[k].Text();
        EXPECT_EQ(r.batch.Rows()[k].config.bytes, -1);
        EXPECT_EQ(r.batch.Rows()[k].config.path, DeviceXmlPath(kMacs[k].Text()));
    }
}

// A job waiting for a transfer thread holds no copy: each device's copy is
// written when its job starts, and its row then describes that copy.
TEST_F(SubmissionTest, EachCopyIsWrittenWhenItsJobStarts) {
    // Each job is kept with its prepare callback and not run, so the test decides when each
    // device's copy gets written.
    std::vector<std::pair<TransferJob, TransferPrepare>> queued;
    FakeSheet sheet;
    sheet.rows = {Row(kMacs[0].Text(), "a"), Row(kMacs[1].Text(), "b"), Row(kMacs[2].Text(), "c")};
    CParameterSubmission s(*store_, kAdapter,
                           TransferJobStarter([&](const TransferJob& job, TransferPrepare prepare) {
                               queued.emplace_back(job, std::move(prepare));
                               return true;
                           }),
                           &sheet);
    // An earlier batch's copy of the second device: never described as this one's.
    dir_->write("ModifyXml/001A2B3C4D02.xml", "an older copy");
    SubmissionResult r = s.Submit(Input(true, true, true));
    ASSERT_EQ(r.outcome, SubmissionOutcome::Started);
    ASSERT_EQ(queued.size(), 3u);
    EXPECT_EQ(r.jobsStarted, 3);
    for (const auto& mac : kMacs) {
        EXPECT_EQ(store_->GetParaStatus(mac), Operating);
        // Before any prepare runs, only the second device's older copy is on disk.
        EXPECT_FALSE(std::filesystem::exists(DeviceXmlPath(mac.Text())) && mac != kMacs[1])
            << mac.Text();
    }

    for (std::size_t k = 0; k < queued.size(); ++k) {
        SCOPED_TRACE(kMacs[k].Text());
        EXPECT_EQ(std::string(queued[k].first.configPath), DeviceXmlPath(kMacs[k].Text()));
        // Before its prepare runs, a row reports -1 bytes, even for the device whose older copy
        // exists.
        r.batch.Update(*store_);
        EXPECT_EQ(r.batch.Rows()[k].config.bytes, -1) << "not written yet";
        ASSERT_TRUE(queued[k].second);
        // Running prepare writes this device's copy from its own sheet row.
        EXPECT_TRUE(queued[k].second());
        const std::string copy = qvtest::ReadFileBytes(DeviceXmlPath(kMacs[k].Text()));
        EXPECT_NE(copy.find(k == 0   ? "\"a\""
                            : k == 1 ? "\"b\""
                                     : "\"c\""),
                  std::string::npos)
            << copy;
        // Copies are written one job at a time: after the second prepare the third copy still does
        // not exist.
        if (k == 1) {
            EXPECT_FALSE(std::filesystem::exists(DeviceXmlPath(kMacs[2].Text())))
                << "the third job has not started";
        }
        // After the copy is written, Update makes the row describe it: its size and hash equal
        // what DescribeFile reports for the file.
        r.batch.Update(*store_);
        const BatchFile expected = BatchReport::DescribeFile(DeviceXmlPath(kMacs[k].Text()));
        EXPECT_EQ(r.batch.Rows()[k].config.bytes, expected.bytes);
        EXPECT_EQ(r.batch.Rows()[k].config.sha256, expected.sha256);
        EXPECT_EQ(r.batch.Rows()[k].config.bytes, static_cast<std::int64_t>(copy.size()));
    }
}

// Values too long for their fixed-size job or template fields are refused after the question and
// before the sheet is read, never cut to fit: 63 bytes for a PPPoE user, 259 for a path.
TEST_F(SubmissionTest, NothingIsCutOnTheWayToTheDevices) {
    // Builds a path of exactly the given length: the program folder, padding, then ".jpg". With a
    // folder of 40 bytes, pictureOf(260) adds 216 'p's, so 40 + 216 + 4 = 260.
    const auto pictureOf = [this](std::size_t bytes) {
        return dir_->path() + std::string(bytes - dir_->path().size() - 4, 'p') + ".jpg";
    };
    const std::string longPicture = pictureOf(260);
    DeviceParams cutTemplate{};
    cutTemplate.wanCount = 1;
    CopyToField(cutTemplate.channelMode[0], "2");
    cutTemplate.overflow.pppUser[0] = true; // as ParseTemplateXml marks a 64-byte user
    // A program folder over 250 bytes longer than the fixture's, so the first device's path
    // ModifyXml/001A2B3C4D01.xml runs past 259 bytes.
    const std::string longHome = dir_->path() + std::string(250, 'h') + "/";
    struct Case {
        const char* what;
        bool logo, config, sheet;
        std::string picturePath; // replaces the logo's path when not empty
        DeviceParams templateParams;
        std::string home; // program folder while preparing, when not empty
        std::string message;
    } cases[] = {
        {"a 64-byte PPPoE user in the template", false, true, true, "", cutTemplate, "",
         "The template's entry pppUser of WAN connection 1 is longer than 63 bytes!"},
        {"a picture path of 260 bytes", true, false, false, longPicture, DeviceParams{}, "",
         "The path " + longPicture + " is longer than 259 bytes!"},
        {"device copies that would not fit", false, true, false, "", DeviceParams{}, longHome,
         "The path " + longHome + "ModifyXml/001A2B3C4D01.xml is longer than 259 bytes!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sink_.clear();
        FakeSheet sheet;
        sheet.rows = {Row(kMacs[0].Text(), "a"), Row(kMacs[1].Text(), "b"),
                      Row(kMacs[2].Text(), "c")};
        SubmissionInput in = Input(c.logo, c.config, c.sheet);
        if (!c.picturePath.empty())
            in.picturePath = c.picturePath;
        in.templateParams = c.templateParams;
        // Copies go under the program folder, so this case moves it while preparing. It is
        // restored right after Submit so later cases and ExpectUntouched use the fixture folder.
        if (!c.home.empty())
            SetProgramDirectory(c.home);
        CParameterSubmission s = Make(&sheet);
        SubmissionResult r = s.Submit(in);
        SetProgramDirectory(dir_->path());
        EXPECT_EQ(r.outcome, SubmissionOutcome::Refused);
        ASSERT_EQ(sink_.messages().size(), 2u); // the question, then the refusal
        EXPECT_EQ(sink_.messages()[1].text, c.message);
        EXPECT_EQ(sheet.reads, 0);
        ExpectUntouched();
    }
    // At the limit the path is taken whole.
    sink_.clear();
    SubmissionInput in = Input(true, false);
    in.picturePath = pictureOf(259);
    // A path of exactly 259 bytes is accepted and starts all three jobs.
    EXPECT_EQ(Make().Submit(in).outcome, SubmissionOutcome::Started);
    ASSERT_EQ(jobs_.size(), 3u);
    // The job carries the whole 259-byte path, not a shortened one.
    EXPECT_EQ(std::string(jobs_[0].logoPath), in.picturePath);
}

} // namespace
