// quorvantix-cli push against emulated devices on a veth pair inside a
// namespace of the test's own: search, submission, statuses, exit codes.

#include "history/LocalHistory.h"
#include "link/CaptureHandle.h"
#include "link/TransmitFrame.h"
#include "records/TransferStatus.h"
#include "tests/link/LinkNetFixture.h"
#include "tests/support/NetNs.h"
#include "tests/support/TestSupport.h"

#include <QBuffer>
#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

using qvtest::NetNs;
using qvtest::ReadFileBytes;
using qvtest::TempProgramDir;

// Encodes a 40×20 solid blue image as JPEG at quality 50 in memory and returns the bytes;
// appending to its result, as the retry test does, gives a logo with a different size and hash.
std::string SmallJpeg() {
    QImage img(40, 20, QImage::Format_RGB32);
    img.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "JPEG", 50);
    return bytes.toStdString();
}

// Fixture giving each test its own network namespace with a veth pair, a temporary program folder
// and at most one running device emulator, whose pid is kept in devsim_ so TearDown can stop it
// even when an assertion ends the test early.
class PushNet : public testing::Test {
protected:
    // Skips when not root, since the namespace cannot be made; if the namespace is not ok, the
    // ASSERT ends SetUp before any file is written.
    void SetUp() override {
        if (!qvtest::IsRoot())
            GTEST_SKIP() << "needs root for a network namespace";
        ns_ = std::make_unique<NetNs>();
        ASSERT_TRUE(ns_->ok());
        dir_ = std::make_unique<TempProgramDir>();
        // Writing a placeholder makes the ModifyXml folder exist; push leaves its per-device
        // copies there, e.g. ModifyXml/020000000002.xml.
        dir_->write("ModifyXml/.keep", "");
        // The plain config template, with CRLF line ends; tests compare each device's received
        // para file with it byte for byte.
        dir_->write("t.xml", "<Value Name=\"LOID\" Value=\"x\"/>\r\n");
        dir_->write("logo.jpg", SmallJpeg());
        // A template the parameter sheet is exported from: no WAN, a login
        // password, a LOID left for each row to fill in.
        dir_->write("sheet.xml", "<Value Name=\"LOID_OLD\" Value=\"\"/>\r\n"
                                 "<Value Name=\"SUSER_PASSWORD\" Value=\"root\"/>\r\n");
        // The out folder must exist before any device writes into it and before tests call
        // std::filesystem::is_empty on it, which throws for a missing path.
        std::filesystem::create_directories(dir_->file("out"));
        std::filesystem::create_directories(dir_->file("ModifyExcel"));
        std::filesystem::create_directories(dir_->file("ExcelTemplate"));
        // copy_file with default options throws if the source is missing or the target already
        // exists.
        std::filesystem::copy_file(qvtest::SourceDir() +
                                       "/resources/bin/ExcelTemplate/Template.xls",
                                   dir_->file("ExcelTemplate/Template.xls"));
    }
    void TearDown() override {
        // devsim_ is -1 when no emulator runs, so a test that never started devices, or already
        // stopped them, stops nothing here.
        if (devsim_ > 0)
            qvtest::StopProcess(devsim_);
    }

    // Launches the emulator for three devices on the device side of the veth pair, sends its
    // output to devsim.out, and waits for its ready file; extra options come after the defaults,
    // so tests can add --verdict, --silent, --stop-after or a second --output.
    void StartDevices(std::vector<std::string> extra) {
        const std::string ready = dir_->file("ready");
        std::vector<std::string> argv{qvtest::BinDir() + "/quorvantix-devsim", "--interface",
                                      ns_->deviceSide(), "--count", "3", "--output",
                                      dir_->file("out"), "--ready-file", ready,
                                      // Verdicts at once: a verdict that arrives before
                                      // the transfer's own status must still stand.
                                      "--verdict-delay", "0"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        devsim_ = ns_->Spawn(argv, dir_->file("devsim.out"));
        ASSERT_GT(devsim_, 0);
        // Polls every 10 ms, at most 500 times, so the emulator has about five seconds to create
        // the ready file before the ASSERT below fails.
        for (int i = 0; i < 500 && !std::filesystem::exists(ready); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(std::filesystem::exists(ready));
    }

    void StopDevices() {
        if (devsim_ > 0)
            qvtest::StopProcess(devsim_);
        // Marking no emulator keeps TearDown and a later StopDevices from stopping the same pid
        // again.
        devsim_ = -1;
        // Without this, the next StartDevices would find the old ready file at once and return
        // before the new emulator listens.
        std::filesystem::remove(dir_->file("ready"));
    }

    // The batch reports' JSON files, oldest name first.
    std::vector<std::string> Reports() const {
        std::vector<std::string> found;
        std::error_code ec;
        // The error_code overload yields an empty loop instead of throwing when Log does not exist
        // yet, so a test with no report gets an empty list.
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(dir_->file("Log"), ec)) {
            const std::string name = entry.path().filename().string();
            // Only names starting with "batch-" and ending in .json count; the .csv written beside
            // each report is left out.
            if (name.rfind("batch-", 0) == 0 && entry.path().extension() == ".json")
                found.push_back(entry.path().string());
        }
        std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) {
            // Shorter paths sort first and equal lengths alphabetically, so ".../batch-9.json"
            // comes before ".../batch-10.json", where a plain string sort would put it after.
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        });
        return found;
    }

    // Parses a report and keys its "devices" array by each entry's "mac" text; a file that is not
    // valid JSON yields an empty map, and a MAC listed twice keeps only its last entry.
    static std::map<std::string, QJsonObject> ReportRows(const std::string& path) {
        const QJsonDocument doc =
            QJsonDocument::fromJson(QByteArray::fromStdString(ReadFileBytes(path)));
        std::map<std::string, QJsonObject> rows;
        for (const QJsonValue& v : doc.object().value(QStringLiteral("devices")).toArray())
            rows[v.toObject().value(QStringLiteral("mac")).toString().toStdString()] = v.toObject();
        return rows;
    }

    // The line naming the newest batch report, as push writes it on stderr.
    std::string ReportLine() const {
        const std::vector<std::string> reports = Reports();
        // With no report, "(no report)" is returned, so an expected stderr built from it cannot
        // match and the failure message shows why.
        return reports.empty() ? std::string("(no report)")
                               : "push: report " + reports.back() + " (and .csv)\n";
    }

    std::string Sha256Of(const std::string& relative) const {
        // Hashes a file of the program folder and renders the digest as lowercase hex, the form
        // compared with the reports' configSha256 and logoSha256 and with the history's sha256
        // fields.
        return QCryptographicHash::hash(QByteArray::fromStdString(dir_->read(relative)),
                                        QCryptographicHash::Sha256)
            .toHex()
            .toStdString();
    }

    std::vector<std::string> PushArgv(const std::vector<std::string>& args,
                                      const char* wait = "15") const {
        // Each push runs with the temporary folder as home, station "bench-7" (which the history
        // checks expect), the tool side of the veth pair as adapter, one search broadcast and the
        // given wait; the test's own options come last.
        std::vector<std::string> argv{qvtest::BinDir() + "/quorvantix-cli",
                                      "--home",
                                      dir_->path(),
                                      "--station",
                                      "bench-7",
                                      "push",
                                      "--adapter",
                                      ns_->toolSide(),
                                      "--broadcasts",
                                      "1",
                                      "--wait",
                                      wait};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    // Starts push in the namespace: stdout to push.out, stderr to push.err.
    pid_t StartPush(std::vector<std::string> args, const char* wait = "15") {
        const pid_t pid =
            ns_->Spawn(PushArgv(args, wait), dir_->file("push.out"), dir_->file("push.err"));
        // EXPECT rather than ASSERT because the function returns a value; the caller gets the pid
        // either way.
        EXPECT_GT(pid, 0);
        return pid;
    }
    int Finish(pid_t pid, std::string& out) {
        int status = 0;
        // Blocks until push ends before reading its output files, so stdout and stderr are
        // complete when compared.
        waitpid(pid, &status, 0);
        out = ReadFileBytes(dir_->file("push.out"));
        err_ = ReadFileBytes(dir_->file("push.err"));
        // A process ended by a signal gives -1, as the SIGKILL test expects; a push that handles
        // SIGTERM or SIGHUP shows its own exit code instead.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Runs push in the namespace; returns its exit code, stdout in out and
    // stderr in err_.
    int Push(std::vector<std::string> args, std::string& out, const char* wait = "15") {
        return Finish(StartPush(std::move(args), wait), out);
    }
    // A sheet of the given rows exported by the command line (no search).
    std::string ExportSheet(const std::vector<std::string>& macs) {
        // Runs "sheet export" from the template with one row per given MAC and no search, so rows
        // can name a MAC no emulator answers for, such as 02:00:00:00:00:99.
        std::vector<std::string> argv{qvtest::BinDir() + "/quorvantix-cli",
                                      "--home",
                                      dir_->path(),
                                      "sheet",
                                      "export",
                                      "--template",
                                      dir_->file("sheet.xml"),
                                      "--mac"};
        argv.insert(argv.end(), macs.begin(), macs.end());
        std::string out;
        const int rc =
            Finish(ns_->Spawn(argv, dir_->file("push.out"), dir_->file("push.err")), out);
        EXPECT_EQ(rc, 0) << err_;
        // Keeps only the first line of stdout, which tests pass to push as the --sheet argument.
        return out.substr(0, out.find('\n'));
    }

    // Stderr of the last process run through Finish.
    std::string err_;
    std::unique_ptr<NetNs> ns_;
    std::unique_ptr<TempProgramDir> dir_;
    // Pid of the running emulator, or -1 when none runs.
    pid_t devsim_ = -1;
};

// The records of the program folder's history.db, newest first.
std::vector<HistoryRecord> HistoryOf(const std::string& folder) {
    LocalHistory local(folder);
    // An open failure is reported with its error text, but the Find result is still returned.
    EXPECT_TRUE(local.IsOpen()) << local.OpenError();
    HistoryQuery all;
    // 1000 is far above the seven records the largest test makes, so every record comes back.
    all.limit = 1000;
    return local.Find(all);
}

std::vector<HistoryRecord> OfBatch(const std::vector<HistoryRecord>& records,
                                   const std::string& batchId) {
    std::vector<HistoryRecord> found;
    // Keeps the input order, so the result is newest first when fed HistoryOf's records.
    for (const HistoryRecord& r : records)
        if (r.batchId == batchId)
            found.push_back(r);
    return found;
}

// The --events lines of a push: MAC -> the statuses each file went through.
std::map<std::string, std::vector<std::string>> EventStatuses(const std::string& out) {
    std::map<std::string, std::vector<std::string>> statuses;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // Each stdout line is one JSON event; a line that does not parse gives an empty object,
        // whose entry lands under an empty device key.
        const QJsonObject e = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        // Joins file and status with a space:
        // {"device":"02:00:00:00:00:01","file":"config","status":"Operating"} appends "config
        // Operating" to that MAC's list, in line order.
        statuses[e.value(QStringLiteral("device")).toString().toStdString()].push_back(
            e.value(QStringLiteral("file")).toString().toStdString() + " " +
            e.value(QStringLiteral("status")).toString().toStdString());
    }
    return statuses;
}

// The three addresses the --all pushes find, in the order push lists them.
const char* kMac[] = {"02:00:00:00:00:01", "02:00:00:00:00:02", "02:00:00:00:00:03"};
// The same addresses with dashes, as the emulator names received files:
// out/02-00-00-00-00-01-para-1 is the first config device 01 received.
const char* kFile[] = {"02-00-00-00-00-01", "02-00-00-00-00-02", "02-00-00-00-00-03"};

TEST_F(PushNet, LogoAndTemplateToAllDevices) {
    StartDevices({});
    std::string out;
    EXPECT_EQ(
        Push({"--config", dir_->file("t.xml"), "--logo", dir_->file("logo.jpg"), "--all"}, out), 0);
    std::string expected;
    for (const char* mac : kMac)
        expected += std::string(mac) + "\tOperateSuccess\tOperateSuccess\n";
    EXPECT_EQ(out, expected);
    // With stderr a file rather than a terminal, the report line is the only thing printed there.
    EXPECT_EQ(err_, ReportLine()) << "no progress when stderr is not a terminal";
    EXPECT_EQ(dir_->read("devsim.out"), "serving 3 devices on " + ns_->deviceSide() + "\n");
    for (int k = 0; k < 3; ++k) {
        // Without a sheet every device gets the template unchanged, from its own copy.
        EXPECT_EQ(dir_->read(std::string("out/") + kFile[k] + "-para-1"), dir_->read("t.xml"));
        EXPECT_EQ(dir_->read(std::string("out/") + kFile[k] + "-logo-1"), dir_->read("logo.jpg"));
    }
    EXPECT_TRUE(std::filesystem::exists(dir_->file("ModifyXml/020000000002.xml")));
}

TEST_F(PushNet, FailedVerdictExitsOne) {
    StartDevices({"--verdict", "fail"});
    std::string out;
    // The emulator sends a failing verdict; one failed device makes push exit 1, and the logo
    // column stays WaitOperate because no logo was given.
    EXPECT_EQ(Push({"--config", dir_->file("t.xml"), "--mac", kMac[1]}, out), 1);
    EXPECT_EQ(out, std::string(kMac[1]) + "\tWaitOperate\tOperateFail\n");
    EXPECT_EQ(err_, ReportLine());
}

TEST_F(PushNet, LogoOnlyToChosenDevices) {
    StartDevices({});
    std::string out;
    EXPECT_EQ(Push({"--logo", dir_->file("logo.jpg"), "--mac", kMac[2], kMac[0], "--json"}, out),
              0);
    // One compact JSON array, in list order; the configuration was never sent.
    EXPECT_EQ(out, std::string("[{\"configStatus\":0,\"configStatusText\":\"WaitOperate\",") +
                       "\"logoStatus\":2,\"logoStatusText\":\"OperateSuccess\",\"mac\":\"" +
                       kMac[2] +
                       "\"},{\"configStatus\":0,\"configStatusText\":\"WaitOperate\","
                       "\"logoStatus\":2,\"logoStatusText\":\"OperateSuccess\",\"mac\":\"" +
                       kMac[0] + "\"}]\n");
    // Device 02 was not listed, so no logo reached it.
    EXPECT_FALSE(std::filesystem::exists(dir_->file(std::string("out/") + kFile[1] + "-logo-1")));
}

TEST_F(PushNet, WithoutMacsTheSheetsRowsAreTheBatch) {
    StartDevices({});
    // Rows for device 03, an address no device has, and device 01, in that order.
    const std::string sheet = ExportSheet({kMac[2], "02:00:00:00:00:99", kMac[0]});
    std::string out;
    // Without --mac or --all, the sheet's rows choose the devices; the unanswered row makes the
    // exit code 1 although both found devices succeed.
    EXPECT_EQ(Push({"--config", dir_->file("sheet.xml"), "--sheet", sheet}, out), 1);
    EXPECT_EQ(out, std::string(kMac[2]) + "\tWaitOperate\tOperateSuccess\n" + kMac[0] +
                       "\tWaitOperate\tOperateSuccess\n");
    // The missing device is named on stderr before the report line.
    EXPECT_EQ(err_, "push: 02:00:00:00:00:99 did not answer the search\n" + ReportLine());
    for (int k : {0, 2})
        EXPECT_NE(dir_->read(std::string("out/") + kFile[k] + "-para-1").find("Value=\"root\""),
                  std::string::npos);
    // Device 02 has no row, so it got no config.
    EXPECT_FALSE(std::filesystem::exists(dir_->file(std::string("out/") + kFile[1] + "-para-1")));
}

TEST_F(PushNet, WithAllEveryDeviceFoundNeedsARow) {
    StartDevices({});
    const std::string sheet = ExportSheet({kMac[0], kMac[1]});
    std::string out;
    // Under --all each found device needs a sheet row; device 03 has none, so push exits 2 with
    // empty stdout and names the missing row and the unusable sheet.
    EXPECT_EQ(Push({"--config", dir_->file("sheet.xml"), "--sheet", sheet, "--all"}, out), 2);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err_, std::string("The MAC:") + kMac[2] +
                        " has no row in the parameter sheet.\n"
                        "push: --sheet " +
                        sheet + ": the rows cannot be read for this batch\n");
    // Nothing was sent to any device, the two with rows included.
    EXPECT_TRUE(std::filesystem::is_empty(dir_->file("out"))) << "nothing was sent";

    // With a row for each, the same sheet goes to every device.
    const std::string all = ExportSheet({kMac[0], kMac[1], kMac[2]});
    // Streaming err_ shows why a push expected to succeed did not.
    EXPECT_EQ(Push({"--config", dir_->file("sheet.xml"), "--sheet", all, "--all"}, out), 0) << err_;
    EXPECT_EQ(err_, ReportLine());
    for (const char* file : kFile)
        EXPECT_TRUE(std::filesystem::exists(dir_->file(std::string("out/") + file + "-para-1")));
}

TEST_F(PushNet, TheSameOneChunkFileIsAnsweredEachTime) {
    StartDevices({});
    // The same config to the same device twice; the second round must be acknowledged like the
    // first and land as -para-2.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        std::string out;
        EXPECT_EQ(Push({"--config", dir_->file("t.xml"), "--mac", kMac[0]}, out, "5"), 0) << err_;
        EXPECT_EQ(out, std::string(kMac[0]) + "\tWaitOperate\tOperateSuccess\n");
        EXPECT_EQ(dir_->read(std::string("out/") + kFile[0] + "-para-" + std::to_string(round)),
                  dir_->read("t.xml"));
    }
}

TEST_F(PushNet, AStopSignalEndsThePushAndKeepsNothing) {
    std::string config;
    // 100 LOID lines give a config longer than one chunk, so --stop-after 1 leaves its transfer
    // unfinished.
    for (int i = 0; i < 100; ++i)
        config += "<Value Name=\"LOID\" Value=\"" + std::to_string(i) + "\"/>\r\n";
    dir_->write("long.xml", config);
    // SIGHUP: the terminal or session of the push went away.
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        // The devices take the first chunk of each file and then fall silent.
        StopDevices();
        StartDevices({"--stop-after", "1"});
        // The copy is removed so its reappearance below marks this round's push reaching its
        // transfers.
        std::filesystem::remove(dir_->file("ModifyXml/020000000002.xml"));
        const pid_t pid =
            StartPush({"--config", dir_->file("long.xml"), "--mac", kMac[0], kMac[1]}, "60");
        // The copies are written just before the transfers start.
        for (int i = 0;
             i < 500 && !std::filesystem::exists(dir_->file("ModifyXml/020000000002.xml")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(std::filesystem::exists(dir_->file("ModifyXml/020000000002.xml")));
        // Gives the transfers time to start; data.db must exist by then, so its absence after the
        // signal shows push removed it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(std::filesystem::exists(dir_->file("data.db")));
        kill(pid, signal);
        std::string out;
        const auto started = std::chrono::steady_clock::now();
        // A handled signal ends push with exit 1, within 10 s, far below the 60 s wait.
        EXPECT_EQ(Finish(pid, out), 1);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        // Both configs were stopped while Operating, and stdout still lists them.
        EXPECT_EQ(out, std::string(kMac[0]) + "\tWaitOperate\tOperating\n" + kMac[1] +
                           "\tWaitOperate\tOperating\n");
        EXPECT_EQ(err_, ReportLine() + "push: stopped by a signal; the transfers were ended\n");
        EXPECT_FALSE(std::filesystem::exists(dir_->file("data.db")));
    }
    // The SIGTERM round and the SIGHUP round each leave a report.
    EXPECT_EQ(Reports().size(), 2u) << "a report for each";
}

// The report's files are made before anything is sent: where they cannot be,
// nothing is sent and push exits 1.
TEST_F(PushNet, AReportThatCannotBeReservedSendsNothing) {
    StartDevices({});
    // A file where the day's folder of the report belongs (today's, and
    // tomorrow's should the push start after midnight).
    const std::time_t now = std::time(nullptr);
    // Blocks both today's and tomorrow's day folder, so a push started just before midnight still
    // finds its folder taken by a file.
    for (const std::time_t when : {now, now + 24 * 3600}) {
        std::tm t{};
        localtime_r(&when, &t);
        char day[32];
        // Local date as %Y-%m-%d, the name of a day folder under Log.
        std::strftime(day, sizeof day, "%Y-%m-%d", &t);
        dir_->write(std::string("Log/") + day, "not a folder");
    }
    std::string out;
    // The report cannot be reserved, so push sends nothing and exits 1 with empty stdout.
    EXPECT_EQ(Push({"--config", dir_->file("t.xml"), "--mac", kMac[0]}, out), 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err_, "push: the batch report could not be reserved in " + dir_->path() +
                        "Log/; nothing was sent\n");
    EXPECT_TRUE(Reports().empty());
    // Device 01 received no config.
    EXPECT_FALSE(std::filesystem::exists(dir_->file(std::string("out/") + kFile[0] + "-para-1")));
}

// Any station can send result frames. A device that acknowledged nothing
// stays "TransmitFail" however many success verdicts arrive in its name.
TEST_F(PushNet, ForgedVerdictsWithoutAcknowledgementsLeaveTransmitFail) {
    // All three answer the search, so push starts transfers, but none acknowledges a data frame.
    StartDevices({"--silent", "3"}); // they answer the search, never a data frame
    const std::optional<MacAddress> tool = MacAddress::Parse(ns_->toolSideMac());
    const std::optional<MacAddress> device = MacAddress::Parse(kMac[0]);
    ASSERT_TRUE(tool && device);
    // stop ends the forger loop once push returns; forged counts frames the capture handle
    // accepted.
    std::atomic<bool> stop{false};
    std::atomic<int> forged{0};
    std::thread forger([&] {
        // The forger thread enters the namespace itself to reach the device side; if entering or
        // opening fails it sends nothing, and the EXPECT on forged fails.
        NetNs::Entered inside(*ns_);
        CaptureHandle raw;
        if (!inside.ok() || !raw.Open(ns_->deviceSide(), 1))
            return;
        while (!stop) {
            // Each pass sends a config and a logo success verdict in device 01's name.
            for (const auto& [category, opcode] :
                 {std::pair{Para, ParaSuccess}, {Logo, LogoSuccess}}) {
                TransmitFrame f = ZeroFrame();
                // Ethernet destination is the tool side's MAC and source is device 01's, so push
                // receives frames that claim to come from that device.
                std::memcpy(f.bytes, tool->data(), 6);
                std::memcpy(f.bytes + 6, device->data(), 6);
                f.Set16(frame::kEtherTypeOffset, kEtherType);
                f.Set16(frame::kCategory, category);
                f.Set16(frame::kOpcode, opcode);
                // The frame is copied into a zeroed buffer of the send size, so any bytes past
                // kFrameSize are zero.
                std::uint8_t buffer[kSendBufferSize] = {};
                std::memcpy(buffer, f.bytes, kFrameSize);
                if (raw.Send(buffer, kFrameSize))
                    ++forged;
            }
            // Every 50 ms, so a push of several seconds sees many pairs; more than 10 accepted
            // sends proves the forger ran during it.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    std::string out;
    const int rc = Push(
        {"--config", dir_->file("t.xml"), "--logo", dir_->file("logo.jpg"), "--mac", kMac[0]}, out);
    // Set only after push returns, so forged frames arrive for its whole run.
    stop = true;
    forger.join();
    EXPECT_GT(forged.load(), 10); // the forger ran all along
    EXPECT_EQ(rc, 1);
    // Both files end TransmitFail despite the success verdicts.
    EXPECT_EQ(out, std::string(kMac[0]) + "\tTransmitFail\tTransmitFail\n");
}

TEST_F(PushNet, ReportOfABatchWithASilentDeviceAndARetryOfIt) {
    // --silent 1 makes device 01 answer the search but no data frame; the other two succeed.
    StartDevices({"--silent", "1"});
    std::string out;
    EXPECT_EQ(
        Push({"--config", dir_->file("t.xml"), "--logo", dir_->file("logo.jpg"), "--all"}, out), 1);
    std::vector<std::string> reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    // Strips ".json", five characters, to find the CSV written beside the report.
    const std::string csv = reports[0].substr(0, reports[0].size() - 5) + ".csv";
    EXPECT_TRUE(std::filesystem::exists(csv));

    const auto rows = ReportRows(reports[0]);
    ASSERT_EQ(rows.size(), 3u);
    const std::string logoSha = Sha256Of("logo.jpg");
    const std::string configSha = Sha256Of("t.xml");
    for (const char* mac : kMac) {
        SCOPED_TRACE(mac);
        ASSERT_EQ(rows.count(mac), 1u);
        const QJsonObject& row = rows.at(mac);
        // Only kMac[0] is silent, matching --silent 1.
        const bool silent = std::string(mac) == kMac[0];
        const QString expected =
            silent ? QStringLiteral("TransmitFail") : QStringLiteral("OperateSuccess");
        EXPECT_EQ(row.value(QStringLiteral("logoStatus")).toString(), expected);
        EXPECT_EQ(row.value(QStringLiteral("configStatus")).toString(), expected);
        EXPECT_EQ(row.value(QStringLiteral("kind")).toInt(), 3);
        EXPECT_EQ(row.value(QStringLiteral("logoBytes")).toInteger(),
                  static_cast<qint64>(dir_->read("logo.jpg").size()));
        EXPECT_EQ(row.value(QStringLiteral("logoSha256")).toString().toStdString(), logoSha);
        EXPECT_EQ(row.value(QStringLiteral("configBytes")).toInteger(),
                  static_cast<qint64>(dir_->read("t.xml").size()));
        EXPECT_EQ(row.value(QStringLiteral("configSha256")).toString().toStdString(), configSha);
        // One chunk per file; a silent device has each sent five times.
        EXPECT_EQ(row.value(QStringLiteral("transmissions")).toInteger(), silent ? 10 : 2);
        // Retransmissions leave out the first send of each file: 10 − 2 = 8 for the silent device,
        // 2 − 2 = 0 for the others.
        EXPECT_EQ(row.value(QStringLiteral("retransmissions")).toInteger(), silent ? 8 : 0);
        EXPECT_GE(row.value(QStringLiteral("endMs")).toInteger(),
                  row.value(QStringLiteral("startMs")).toInteger());
        EXPECT_GT(row.value(QStringLiteral("startMs")).toInteger(), 0);
    }
    // No text ending in "assword" may appear, so neither "Password" nor "password".
    EXPECT_EQ(ReadFileBytes(reports[0]).find("assword"), std::string::npos);

    // The device answers now; a retry sends to it alone, the same files.
    StopDevices();
    // A second output folder keeps what the retry delivers apart from the first batch's files in
    // out.
    std::filesystem::create_directories(dir_->file("out2"));
    StartDevices({"--output", dir_->file("out2")});
    // A retry takes its devices and files from the earlier report.
    EXPECT_EQ(Push({"--retry", reports[0]}, out), 0) << out;
    EXPECT_EQ(out, std::string(kMac[0]) + "\tOperateSuccess\tOperateSuccess\n");
    EXPECT_EQ(dir_->read(std::string("out2/") + kFile[0] + "-logo-1"), dir_->read("logo.jpg"));
    EXPECT_EQ(dir_->read(std::string("out2/") + kFile[0] + "-para-1"), dir_->read("t.xml"));
    std::size_t received = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_->file("out2")))
        received += entry.path().filename().string().rfind(kFile[0], 0) == 0 ? 1 : 100;
    EXPECT_EQ(received, 2u) << "nothing for the devices that had succeeded";
    reports = Reports();
    ASSERT_EQ(reports.size(), 2u) << "the retry writes its own report";
    // The retry's only row is the device that was silent, now OperateSuccess.
    const auto retryRows = ReportRows(reports[1]);
    ASSERT_EQ(retryRows.size(), 1u);
    EXPECT_EQ(retryRows.begin()->second.value(QStringLiteral("logoStatus")).toString(),
              QStringLiteral("OperateSuccess"));

    // A file changed since the batch is never sent in its place.
    dir_->write("logo.jpg", SmallJpeg() + "x");
    EXPECT_EQ(Push({"--retry", reports[0]}, out), 2);
}

TEST_F(PushNet, EventLinesOfTwoDevicesEndWithBothFinalStatuses) {
    StartDevices({});
    std::string out;
    ASSERT_EQ(Push({"--logo", dir_->file("logo.jpg"), "--mac", kMac[0], kMac[2], "--events"}, out),
              0);
    // With --events every stdout line must be one JSON object; no table lines are mixed in.
    std::istringstream lines(out);
    std::string line;
    std::vector<QJsonObject> events;
    while (std::getline(lines, line)) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line;
        ASSERT_TRUE(doc.isObject()) << line;
        events.push_back(doc.object());
    }
    // At least one Operating and one verdict per device: 2 × 2 = 4.
    ASSERT_GE(events.size(), 4u) << out; // Operating and the verdict of each
    std::map<std::string, QJsonObject> last;
    for (const QJsonObject& e : events) {
        for (const char* key : {"device", "file", "status", "bytes", "time"})
            EXPECT_TRUE(e.contains(QLatin1String(key))) << key;
        EXPECT_EQ(e.value(QStringLiteral("file")).toString(), QStringLiteral("logo"));
        // Later events overwrite earlier ones, so last holds each device's final event.
        last[e.value(QStringLiteral("device")).toString().toStdString()] = e;
    }
    ASSERT_EQ(last.size(), 2u);
    for (const auto& [mac, e] : last) {
        SCOPED_TRACE(mac);
        EXPECT_EQ(e.value(QStringLiteral("status")).toString(), QStringLiteral("OperateSuccess"));
        // Each device's final event reports the whole logo size in bytes.
        EXPECT_EQ(e.value(QStringLiteral("bytes")).toInteger(),
                  static_cast<qint64>(dir_->read("logo.jpg").size()));
    }
    // Across both devices, the stream begins with Operating and ends with a success verdict.
    EXPECT_EQ(events.back().value(QStringLiteral("status")).toString(),
              QStringLiteral("OperateSuccess"));
    EXPECT_EQ(events.front().value(QStringLiteral("status")).toString(),
              QStringLiteral("Operating"));
}

TEST_F(PushNet, AReportIsWrittenWhenPushIsStoppedDuringTheBatch) {
    StartDevices({"--silent", "3"});
    // Stderr is not captured here; --wait 60 comes after PushArgv's default wait of 15.
    const pid_t pid =
        ns_->Spawn(PushArgv({"--logo", dir_->file("logo.jpg"), "--all", "--wait", "60"}),
                   dir_->file("push.out"));
    ASSERT_GT(pid, 0);
    // The search takes two seconds; the silent devices then hold the batch for five.
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    // StopProcess ends push mid-batch; its result must be 1.
    EXPECT_EQ(qvtest::StopProcess(pid), 1);
    const std::vector<std::string> reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    const auto rows = ReportRows(reports[0]);
    ASSERT_EQ(rows.size(), 3u);
    // Each device stopped in transfer keeps logo status Operating and endMs 0.
    for (const auto& [mac, row] : rows) {
        SCOPED_TRACE(mac);
        EXPECT_EQ(row.value(QStringLiteral("logoStatus")).toString(), QStringLiteral("Operating"));
        EXPECT_EQ(row.value(QStringLiteral("endMs")).toInteger(), 0);
    }

    // Stopped in transfer is not done: a retry of the report sends to all three.
    StopDevices();
    std::filesystem::create_directories(dir_->file("out2"));
    StartDevices({"--output", dir_->file("out2")});
    std::string out;
    // A retry treats Operating rows as not done and sends the logo to all three.
    EXPECT_EQ(Push({"--retry", reports[0]}, out), 0) << err_;
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(kMac[k]);
        EXPECT_NE(out.find(std::string(kMac[k]) + "\tOperateSuccess\t"), std::string::npos) << out;
        EXPECT_EQ(dir_->read(std::string("out2/") + kFile[k] + "-logo-1"), dir_->read("logo.jpg"));
    }
}

TEST_F(PushNet, ADryRunSendsNothingAndWritesTheCopiesAPushSends) {
    StartDevices({});
    const std::string sheet = ExportSheet({kMac[0], kMac[1]});
    std::unique_ptr<qvtest::Wire> wire;
    {
        // The recorder is built while inside the namespace so it opens the device side there; the
        // Entered scope ends right after.
        NetNs::Entered inside(*ns_);
        ASSERT_TRUE(inside.ok());
        wire = std::make_unique<qvtest::Wire>(ns_->deviceSide());
    }
    // Without a listening recorder, seeing no frames would prove nothing.
    ASSERT_TRUE(wire->ok()) << "the recorder must listen for its silence to count";
    std::string out;
    // --dry-run with -o dry writes the per-device configs to the dry folder; it must exit 0 with
    // nothing on stderr.
    EXPECT_EQ(Push({"--dry-run", "--config", dir_->file("sheet.xml"), "--logo",
                    dir_->file("logo.jpg"), "--sheet", sheet, "-o", dir_->file("dry")},
                   out),
              0)
        << err_;
    EXPECT_EQ(err_, "");
    // Stdout still lists device 02 with a logo entry.
    EXPECT_NE(out.find(std::string(kMac[1]) + "\tlogo\t"), std::string::npos) << out;
    // Waits 200 ms so any frame the dry run sent reaches the recorder before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (const qvtest::Wire::Seen& seen : wire->seen())
        ADD_FAILURE() << "a frame reached the wire: opcode " << seen.opcode;
    {
        NetNs::Entered inside(*ns_);
        // A marked frame sent from the tool side must be seen, proving the recorder hears the
        // wire.
        EXPECT_TRUE(qvtest::RecorderSeesAMarkedFrame(*wire, ns_->toolSide()))
            << "the recorder sees the wire";
    }
    wire->Stop();
    // Nothing reached the emulator and no report was written.
    EXPECT_TRUE(std::filesystem::is_empty(dir_->file("out"))) << "no device received anything";
    EXPECT_TRUE(Reports().empty());

    // The real push sends exactly the copies the dry run wrote.
    EXPECT_EQ(Push({"--config", dir_->file("sheet.xml"), "--logo", dir_->file("logo.jpg"),
                    "--sheet", sheet},
                   out),
              0)
        << err_;
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(kMac[k]);
        std::string stem = kFile[k];
        // "02-00-00-00-00-01" becomes "020000000001", the name of the dry copy and of the
        // ModifyXml copy.
        stem.erase(std::remove(stem.begin(), stem.end(), '-'), stem.end());
        const std::string dry = dir_->read("dry/" + stem + ".xml");
        EXPECT_FALSE(dry.empty());
        // The device received exactly the dry-run copy, and push's ModifyXml copy equals it.
        EXPECT_EQ(dir_->read(std::string("out/") + kFile[k] + "-para-1"), dry);
        EXPECT_EQ(dir_->read("ModifyXml/" + stem + ".xml"), dry);
    }
}

// Each device of a push is one record of the history, as the batch report
// has it.
TEST_F(PushNet, EveryAttemptOfAPushIsARecordOfTheHistory) {
    StartDevices({});
    std::string out;
    ASSERT_EQ(
        Push({"--config", dir_->file("t.xml"), "--logo", dir_->file("logo.jpg"), "--all"}, out), 0)
        << err_;
    const std::vector<std::string> reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    const auto rows = ReportRows(reports[0]);
    const std::vector<HistoryRecord> records = HistoryOf(dir_->path());
    // One record per device, each checked against the report row with the same MAC.
    ASSERT_EQ(records.size(), 3u);
    std::set<std::string> ids;
    for (const HistoryRecord& r : records) {
        SCOPED_TRACE(r.mac.Text());
        ASSERT_EQ(rows.count(r.mac.Text()), 1u);
        const QJsonObject& row = rows.at(r.mac.Text());
        const auto text = [&](const char* key) {
            return row.value(QLatin1String(key)).toString().toStdString();
        };
        const auto number = [&](const char* key) {
            return row.value(QLatin1String(key)).toInteger();
        };
        // insert returns false for a duplicate, so each record id must be new.
        EXPECT_TRUE(ids.insert(r.id).second);
        // All records share one nonempty batch id.
        EXPECT_EQ(r.batchId, records[0].batchId);
        EXPECT_FALSE(r.batchId.empty());
        EXPECT_EQ(r.station, "bench-7");
        EXPECT_EQ(r.adapter, ns_->toolSide());
        EXPECT_EQ(r.attempt, 1);
        EXPECT_EQ(r.outcome, AttemptOutcome::Succeeded);
        // History keeps only the file name; the report keeps a path.
        EXPECT_EQ(r.configFile.name, std::filesystem::path(text("configFile")).filename().string());
        EXPECT_EQ(r.configFile.size, number("configBytes"));
        EXPECT_EQ(r.configFile.sha256, text("configSha256"));
        EXPECT_EQ(r.configFile.sha256, Sha256Of("t.xml"));
        // SentFile compared whole: name, size and hash as the report has them.
        EXPECT_EQ(r.logoFile, (SentFile{"logo.jpg", number("logoBytes"), text("logoSha256")}));
        EXPECT_EQ(r.logoFile.sha256, Sha256Of("logo.jpg"));
        // StatusName gives the text the report stores for a status.
        EXPECT_EQ(StatusName(r.configStatus), text("configStatus"));
        EXPECT_EQ(StatusName(r.logoStatus), text("logoStatus"));
        EXPECT_EQ(r.startMs, number("startMs"));
        EXPECT_EQ(r.endMs, number("endMs"));
        EXPECT_GE(r.endMs, r.startMs);
        EXPECT_GT(r.startMs, 0);
        EXPECT_EQ(r.transmissions, number("transmissions"));
        EXPECT_EQ(r.retransmissions, number("retransmissions"));
    }
}

// A push killed outright mid-batch: the attempts in transfer stay in the
// history as unfinished, the finished ones and those of earlier batches as
// they were; the next push adds its own.
TEST_F(PushNet, AKilledPushLeavesItsRunningAttemptsUnfinished) {
    StartDevices({});
    std::string out;
    // A finished first batch leaves one record for device 01.
    ASSERT_EQ(Push({"--config", dir_->file("t.xml"), "--mac", kMac[0]}, out), 0) << err_;
    const std::vector<HistoryRecord> before = HistoryOf(dir_->path());
    ASSERT_EQ(before.size(), 1u);

    // The first device answers the search, never a data frame: its transfer
    // lasts until the retries run out.
    StopDevices();
    StartDevices({"--silent", "1"});
    const pid_t pid = StartPush(
        {"--config", dir_->file("t.xml"), "--logo", dir_->file("logo.jpg"), "--all", "--events"},
        "60");
    // Killed once the history holds the others' final records and the
    // silent device is still in transfer.
    std::vector<HistoryRecord> running;
    // Polls up to 300 × 20 ms = 6 s until both other devices have succeeded records; device 01's
    // record from the first batch is excluded by MAC.
    for (int i = 0; i < 300; ++i) {
        running = HistoryOf(dir_->path());
        int final = 0;
        for (const HistoryRecord& r : running)
            final += r.outcome == AttemptOutcome::Succeeded && r.mac.Text() != kMac[0];
        if (final == 2)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Events read before the kill show what device 01 went through while push lived.
    const auto inTransfer = EventStatuses(ReadFileBytes(dir_->file("push.out")));
    // Four records: the earlier batch's one plus three of this batch, device 01's written while
    // still in transfer.
    ASSERT_EQ(running.size(), 4u) << ReadFileBytes(dir_->file("push.out"));
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    // SIGKILL cannot be handled, so Finish returns -1.
    EXPECT_EQ(Finish(pid, out), -1);
    const std::vector<std::string> wentThrough =
        inTransfer.count(kMac[0]) ? inTransfer.at(kMac[0]) : std::vector<std::string>{};
    EXPECT_NE(std::find(wentThrough.begin(), wentThrough.end(), "config Operating"),
              wentThrough.end())
        << "in transfer at the kill";
    // No Fail status yet proves the kill came before device 01's retries ran out.
    for (const std::string& status : wentThrough)
        EXPECT_EQ(status.find("Fail"), std::string::npos) << "killed before its retries ran out";

    const std::vector<HistoryRecord> after = HistoryOf(dir_->path());
    ASSERT_EQ(after.size(), 4u);
    // Records come newest first, so the earlier batch's record is last and must be unchanged.
    EXPECT_EQ(after.back(), before[0]) << "the earlier batch's record is as it was";
    std::string batch;
    // Any record but the earlier one belongs to the killed batch.
    for (const HistoryRecord& r : after)
        if (r.id != before[0].id)
            batch = r.batchId;
    const std::vector<HistoryRecord> killed = OfBatch(after, batch);
    ASSERT_EQ(killed.size(), 3u);
    for (const HistoryRecord& r : killed) {
        SCOPED_TRACE(r.mac.Text());
        const bool silent = r.mac.Text() == kMac[0];
        // Device 01 is Unfinished with endMs 0; the others Succeeded with an end time.
        EXPECT_EQ(r.outcome, silent ? AttemptOutcome::Unfinished : AttemptOutcome::Succeeded);
        EXPECT_EQ(r.endMs == 0, silent);
        EXPECT_GT(r.startMs, 0) << "the start of its transfer";
        EXPECT_EQ(r.configFile.sha256, Sha256Of("t.xml"));
        EXPECT_EQ(r.logoFile.sha256, Sha256Of("logo.jpg"));
        if (!silent) {
            EXPECT_EQ(r.configStatus, OperateSuccess);
            EXPECT_EQ(r.logoStatus, OperateSuccess);
        }
    }

    // The next push adds its records and names the devices provisioned before.
    StopDevices();
    StartDevices({});
    // A config-only push to all devices once they answer again.
    ASSERT_EQ(Push({"--config", dir_->file("t.xml"), "--all"}, out), 0) << err_;
    const std::vector<HistoryRecord> last = HistoryOf(dir_->path());
    // 4 earlier + 3 new = 7; each earlier record must still be present and equal.
    ASSERT_EQ(last.size(), 7u);
    for (const HistoryRecord& r : after)
        EXPECT_NE(std::find(last.begin(), last.end(), r), last.end()) << r.mac.Text();
    std::string notices;
    // One notice per device that succeeded in the killed batch, in kMac order, with its end time
    // as local yyyy-MM-dd HH:mm and the station; device 01, unfinished there, gets none.
    for (const char* mac : kMac)
        for (const HistoryRecord& r : killed)
            if (r.mac.Text() == mac && r.outcome == AttemptOutcome::Succeeded)
                notices += "push: " + r.mac.Text() + ": already provisioned (" +
                           QDateTime::fromMSecsSinceEpoch(r.endMs)
                               .toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                               .toStdString() +
                           ", bench-7)\n";
    EXPECT_EQ(err_, notices + ReportLine());
    // Only new records are checked: succeeded, in a new batch, with no logo file because this push
    // sent none.
    for (const HistoryRecord& r : last) {
        if (std::find(after.begin(), after.end(), r) != after.end())
            continue;
        SCOPED_TRACE(r.mac.Text());
        EXPECT_EQ(r.outcome, AttemptOutcome::Succeeded);
        EXPECT_NE(r.batchId, batch);
        EXPECT_TRUE(r.logoFile.name.empty());
    }
}

} // namespace

// --labels: each device that succeeds gets its label files, named after its
// MAC and named on stderr; a device that fails gets none.
TEST_F(PushNet, LabelsOnlyForTheDevicesThatSucceed) {
    StartDevices({});
    std::string out;
    // --label-dir names the folder for the label files of devices 01 and 03.
    EXPECT_EQ(Push({"--config", dir_->file("t.xml"), "--mac", kMac[0], kMac[2], "--label-dir",
                    dir_->file("labels")},
                   out),
              0);
    std::string expectedErr;
    for (int k : {0, 2}) {
        std::string stem(kFile[k]);
        // Removes the dashes: "02-00-00-00-00-01" becomes "020000000001", the label files' stem.
        std::erase(stem, '-');
        for (const char* suffix : {".pdf", ".zpl"}) {
            const std::string path = dir_->file("labels/" + stem + suffix);
            struct stat st {};
            // lstat checks the entry itself, so a symlink in its place is not judged by its
            // target's mode.
            ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
            // Owner read and write only.
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            EXPECT_NE(err_.find(std::string("push: ") + kMac[k] + ": label " + path + "\n"),
                      std::string::npos)
                << err_;
        }
        // The ZPL label holds a ^FD field with "MAC: " and the device's address.
        EXPECT_NE(
            dir_->read("labels/" + stem + ".zpl").find(std::string("^FD") + "MAC: " + kMac[k]),
            std::string::npos);
    }
    // Exactly four files: a PDF and a ZPL for each of the two devices.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_->file("labels")),
                            std::filesystem::directory_iterator()),
              4);
    StopDevices();

    StartDevices({"--verdict", "fail"});
    // With --labels and a failing verdict, push exits 1 and prints only the report line.
    EXPECT_EQ(Push({"--config", dir_->file("t.xml"), "--mac", kMac[1], "--labels"}, out), 1);
    EXPECT_EQ(err_, ReportLine());
    // No Labels folder appears in the program folder for a device that failed.
    EXPECT_FALSE(std::filesystem::exists(dir_->file("Labels")));
}
