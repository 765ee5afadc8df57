// quorvantix-cli watch against emulated devices plugged in while it runs, on
// a veth pair inside a namespace of the test's own.

#include "history/LocalHistory.h"
#include "tests/support/NetNs.h"
#include "tests/support/TestSupport.h"
#include "xls/XlsWorkbook.h"

#include <QBuffer>
#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

using qvtest::NetNs;
using qvtest::ReadFileBytes;
using qvtest::TempProgramDir;

// Payload template with a few named values and one ATM_VC_TBL entry holding PPPoE fields, each
// line ending in CRLF. SheetFor exports a sheet from it, and the watch tests send it as the
// config.
const char* kTemplate = "<Value Name=\"LOID_OLD\" Value=\"theloid\"/>\r\n"
                        "<Value Name=\"SUSER_PASSWORD\" Value=\"root\"/>\r\n"
                        "<ATM_VC_TBL>\r\n"
                        "  <Value Name=\"WanName\" Value=\"INTERNET\"/>\r\n"
                        "  <Value Name=\"vid\" Value=\"41\"/>\r\n"
                        "  <Value Name=\"pppUser\" Value=\"alice\"/>\r\n"
                        "  <Value Name=\"pppPasswd\" Value=\"secret\"/>\r\n"
                        "  <Value Name=\"ChannelMode\" Value=\"2\"/>\r\n";

// A 40×20 blue JPEG at quality 50, built in memory, for use as the logo payload.
std::string SmallJpeg() {
    QImage img(40, 20, QImage::Format_RGB32);
    img.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "JPEG", 50);
    return bytes.toStdString();
}

// Device n's MAC in colon form. It only holds for n from 0 to 9, since the last octet is "0" plus
// the digit.
std::string Mac(int n) {
    return "02:00:00:00:00:0" + std::to_string(n);
}
// The same MAC with dashes, as the emulated device names the files it receives.
std::string FileOf(int n) {
    return "02-00-00-00-00-0" + std::to_string(n);
}

class WatchNet : public testing::Test {
protected:
    // Without root no namespace can be made, so the whole fixture is skipped. ModifyXml/.keep
    // creates the folder the watcher writes its per-device copies into. The Excel template is
    // copied from the source tree so sheet export finds it under the temporary home.
    void SetUp() override {
        if (!qvtest::IsRoot())
            GTEST_SKIP() << "needs root for a network namespace";
        ns_ = std::make_unique<NetNs>();
        ASSERT_TRUE(ns_->ok());
        dir_ = std::make_unique<TempProgramDir>();
        dir_->write("ModifyXml/.keep", "");
        dir_->write("t.xml", kTemplate);
        for (const char* folder : {"out", "out2", "ModifyExcel", "ExcelTemplate"})
            std::filesystem::create_directories(dir_->file(folder));
        std::filesystem::copy_file(qvtest::SourceDir() +
                                       "/resources/bin/ExcelTemplate/Template.xls",
                                   dir_->file("ExcelTemplate/Template.xls"));
    }
    void TearDown() override {
        // watch_ is -1 once StopWatch has reaped the process, so only a watcher still running is
        // stopped here.
        if (watch_ > 0)
            qvtest::StopProcess(watch_);
        for (pid_t pid : devsims_)
            qvtest::StopProcess(pid);
    }

    // Emulated devices from first on: they are "plugged in" now.
    void PlugIn(int first, int count, const std::string& out, std::vector<std::string> extra = {}) {
        // Each emulated device gets its own ready file, numbered by how many are already running,
        // so an earlier one's file is never mistaken for this one's.
        const std::string ready = dir_->file("ready" + std::to_string(devsims_.size()));
        std::vector<std::string> argv{qvtest::BinDir() + "/quorvantix-devsim",
                                      "--interface",
                                      ns_->deviceSide(),
                                      "--first-mac",
                                      Mac(first),
                                      "--count",
                                      std::to_string(count),
                                      "--output",
                                      dir_->file(out),
                                      "--ready-file",
                                      ready,
                                      "--verdict-delay",
                                      "0"};
        // Extra options such as --silent or --verdict go after the fixed ones.
        argv.insert(argv.end(), extra.begin(), extra.end());
        const pid_t pid = ns_->Spawn(argv);
        ASSERT_GT(pid, 0);
        devsims_.push_back(pid);
        // Waits up to 500 × 10 ms = 5 s for the ready file, which marks the device as listening on
        // its side of the veth pair.
        for (int i = 0; i < 500 && !std::filesystem::exists(ready); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(std::filesystem::exists(ready));
    }
    // Stopping every emulated device makes them all go silent to the watcher at once.
    void UnplugAll() {
        for (pid_t pid : devsims_)
            qvtest::StopProcess(pid);
        devsims_.clear();
    }

    // The interval is 1 s, so the timings below are counted in rounds. Waiting for "watch:
    // searching" on stderr guarantees the watcher has read its inputs and begun searching before a
    // test plugs anything in or changes a file.
    void StartWatch(std::vector<std::string> args) {
        std::vector<std::string> argv{qvtest::BinDir() + "/quorvantix-cli",
                                      "--home",
                                      dir_->path(),
                                      "watch",
                                      "--adapter",
                                      ns_->toolSide(),
                                      "--interval",
                                      "1"};
        argv.insert(argv.end(), args.begin(), args.end());
        watch_ = ns_->Spawn(argv, dir_->file("watch.out"), dir_->file("watch.err"));
        ASSERT_GT(watch_, 0);
        ASSERT_TRUE(WaitForText("watch.err", "watch: searching")) << Err();
    }
    // A stop signal (SIGTERM unless told); the exit code.
    int StopWatch(int signal = SIGTERM) {
        // Sends the signal, then blocks until the watcher is reaped. Death by the signal itself
        // gives -1, so a result of 0 or 1 shows the watcher handled it and exited on its own.
        kill(watch_, signal);
        int status = 0;
        waitpid(watch_, &status, 0);
        watch_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string Out() const { return ReadFileBytes(dir_->file("watch.out")); }
    std::string Err() const { return ReadFileBytes(dir_->file("watch.err")); }
    // Rereads the whole file every 50 ms, seconds × 20 times, so the default gives up after 20 s.
    // Text already present from earlier output also matches.
    bool WaitForText(const char* file, const std::string& text, int seconds = 20) const {
        for (int i = 0; i < seconds * 20; ++i) {
            if (ReadFileBytes(dir_->file(file)).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream in(Out());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // The tab-separated outcome line: MAC, outcome, attempt number, logo status, config status.
    std::string OutcomeLine(int n, const char* outcome, int attempt, const char* logo,
                            const char* config) const {
        return Mac(n) + "\t" + outcome + "\t" + std::to_string(attempt) + "\t" + logo + "\t" +
               config;
    }

    // The run's report named on stderr: its rows in order.
    std::vector<QJsonObject> ReportRows() const {
        // The report path sits between "watch: report " and " (and .csv)" on stderr. With no such
        // line the result is empty, and an ASSERT on the row count then fails.
        const std::string err = Err();
        const std::string tag = "watch: report ";
        const std::size_t at = err.find(tag);
        if (at == std::string::npos)
            return {};
        const std::size_t end = err.find(" (and .csv)", at);
        const std::string path = err.substr(at + tag.size(), end - at - tag.size());
        const QJsonDocument doc =
            QJsonDocument::fromJson(QByteArray::fromStdString(ReadFileBytes(path)));
        std::vector<QJsonObject> rows;
        for (const QJsonValue& v : doc.object().value(QStringLiteral("devices")).toArray())
            rows.push_back(v.toObject());
        return rows;
    }

    // A sheet with rows for the given devices, each with its own PPPoE user.
    std::string SheetFor(const std::vector<int>& devices) {
        // `sheet export` writes the path of the exported workbook as the first line of its output.
        // The run goes inside the namespace like the watcher.
        std::vector<std::string> argv{qvtest::BinDir() + "/quorvantix-cli",
                                      "--home",
                                      dir_->path(),
                                      "sheet",
                                      "export",
                                      "--template",
                                      dir_->file("t.xml"),
                                      "--mac"};
        for (int n : devices)
            argv.push_back(Mac(n));
        const pid_t pid = ns_->Spawn(argv, dir_->file("export.out"));
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::string exported = dir_->read("export.out");
        exported = exported.substr(0, exported.find('\n'));
        auto book = XlsWorkbook::Create();
        EXPECT_TRUE(book->Load(exported));
        // Device k's row is k + 1, so row 0 is untouched. Column 3 gets user<n> and column 5
        // loid<n>, which lets each received payload show whose row it came from.
        for (std::size_t k = 0; k < devices.size(); ++k) {
            book->GetSheet(0)->WriteStr(static_cast<int>(k) + 1, 3,
                                        "user" + std::to_string(devices[k]));
            book->GetSheet(0)->WriteStr(static_cast<int>(k) + 1, 5,
                                        "loid" + std::to_string(devices[k]));
        }
        EXPECT_TRUE(book->Save(dir_->file("rows.xls")));
        return dir_->file("rows.xls");
    }

    std::unique_ptr<NetNs> ns_;
    std::unique_ptr<TempProgramDir> dir_;
    std::vector<pid_t> devsims_;
    // -1 means no watcher to stop.
    pid_t watch_ = -1;
};

TEST_F(WatchNet, ArrivalsGetTheirOwnRowOnceAndADeviceWithoutARowNothing) {
    // Rows exist for devices 1 to 4 only, while device 5 is plugged in later.
    const std::string sheet = SheetFor({1, 2, 3, 4});
    StartWatch({"--config", dir_->file("t.xml"), "--sheet", sheet});
    std::this_thread::sleep_for(std::chrono::seconds(2)); // a few empty rounds first
    // The two outcomes below are awaited by text, so the order the two devices finish in does not
    // matter.
    PlugIn(1, 2, "out");
    ASSERT_TRUE(
        WaitForText("watch.out", OutcomeLine(2, "succeeded", 1, "WaitOperate", "OperateSuccess")))
        << Out() << Err();
    ASSERT_TRUE(
        WaitForText("watch.out", OutcomeLine(1, "succeeded", 1, "WaitOperate", "OperateSuccess")))
        << Out() << Err();
    PlugIn(3, 3, "out"); // the second rack: 3 and 4 have rows, 5 has none
    for (int n : {3, 4})
        ASSERT_TRUE(WaitForText("watch.out",
                                OutcomeLine(n, "succeeded", 1, "WaitOperate", "OperateSuccess")))
            << Out() << Err();
    // A device without a row is skipped with attempt 0 and both statuses still WaitOperate.
    ASSERT_TRUE(
        WaitForText("watch.out", OutcomeLine(5, "skipped", 0, "WaitOperate", "WaitOperate")));
    // More rounds in which all of them answer: nothing is sent again.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(StopWatch(), 0) << Err();

    // One outcome line per device, five in all, even after three more rounds.
    EXPECT_EQ(Lines().size(), 5u) << Out();
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        // Each device got exactly one config, -para-1, holding its own user, and no second one.
        // There is no logo file because no --logo was given.
        const std::string got = dir_->read("out/" + FileOf(n) + "-para-1");
        EXPECT_NE(got.find("Value=\"user" + std::to_string(n) + "\""), std::string::npos) << got;
        EXPECT_FALSE(std::filesystem::exists(dir_->file("out/" + FileOf(n) + "-para-2")));
        EXPECT_FALSE(std::filesystem::exists(dir_->file("out/" + FileOf(n) + "-logo-1")));
    }
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(dir_->file("out")))
        ++files;
    // Only the four provisioned devices wrote files into out.
    EXPECT_EQ(files, 4u) << "nothing for the device without a row";

    const std::vector<QJsonObject> rows = ReportRows();
    // The report holds only the four attempted devices, not the skipped one.
    ASSERT_EQ(rows.size(), 4u) << Err();
    for (const QJsonObject& row : rows)
        EXPECT_EQ(row.value(QStringLiteral("configStatus")).toString(),
                  QStringLiteral("OperateSuccess"));
    // A SIGTERM after all succeeded still exits 0, but stderr records the stop.
    EXPECT_NE(Err().find("watch: stopped by a signal\n"), std::string::npos) << Err();
}

TEST_F(WatchNet, AFailedDeviceIsProvisionedWhenItComesBackAfterAPause) {
    dir_->write("plain.xml", "<Value Name=\"LOID\" Value=\"x\"/>\r\n");
    StartWatch({"--config", dir_->file("plain.xml"), "--events"});
    // --silent answers the search but never a data frame, so the transfer fails.
    PlugIn(1, 1, "out", {"--silent", "1"}); // answers the search, never a data frame
    ASSERT_TRUE(WaitForText("watch.out", "\"outcome\":\"failed\"")) << Out() << Err();
    // Still plugged in: a failed device that never went away is left alone.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // At a 1 s interval, 4 s of silence covers more than three rounds. After that the device is
    // treated as gone, so its return counts as a new arrival.
    UnplugAll();
    std::this_thread::sleep_for(std::chrono::seconds(4)); // more than three silent rounds
    // A fresh emulated device with the same MAC, writing to out2 so its received config can be
    // told from anything the first one kept.
    PlugIn(1, 1, "out2");
    ASSERT_TRUE(WaitForText("watch.out", "\"outcome\":\"succeeded\"")) << Out() << Err();
    EXPECT_EQ(StopWatch(), 0) << Err();
    EXPECT_EQ(dir_->read("out2/" + FileOf(1) + "-para-1"), dir_->read("plain.xml"));

    // Every line is JSON; the outcomes are the two attempts.
    std::vector<std::string> outcomes;
    for (const std::string& line : Lines()) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << line;
        const QJsonObject o = doc.object();
        // With --events every line is JSON. Outcome lines become "outcome" + attempt, and round
        // lines are left out. Any other line must be a file event for the config.
        if (o.contains(QStringLiteral("outcome"))) {
            outcomes.push_back(o.value(QStringLiteral("outcome")).toString().toStdString() +
                               std::to_string(o.value(QStringLiteral("attempt")).toInt()));
        } else if (!o.contains(QStringLiteral("round"))) {
            EXPECT_EQ(o.value(QStringLiteral("file")).toString(), QStringLiteral("config"));
        }
    }
    // The retry counts as attempt 2, not a new attempt 1.
    EXPECT_EQ(outcomes, (std::vector<std::string>{"failed1", "succeeded2"})) << Out();

    const std::vector<QJsonObject> rows = ReportRows();
    // Both attempts get a report row of their own, in order, under the same MAC.
    ASSERT_EQ(rows.size(), 2u) << Err();
    EXPECT_EQ(rows[0].value(QStringLiteral("configStatus")).toString(),
              QStringLiteral("TransmitFail"));
    EXPECT_EQ(rows[1].value(QStringLiteral("configStatus")).toString(),
              QStringLiteral("OperateSuccess"));
    for (const QJsonObject& row : rows)
        EXPECT_EQ(row.value(QStringLiteral("mac")).toString().toStdString(), Mac(1));
}

// A crowd answering at once: the first interval starts exactly as many as one
// interval may, the next intervals the rest, and every device is provisioned.
TEST_F(WatchNet, ACrowdArrivingAtOnceIsStartedABoundedNumberPerInterval) {
    constexpr int kCrowd = 40; // more than the 32 started per interval
    dir_->write("plain.xml", "<Value Name=\"LOID\" Value=\"x\"/>\r\n");
    // All 40 devices are plugged in before the watcher starts, so its first search finds them all
    // at once.
    PlugIn(1, kCrowd, "out");
    StartWatch({"--config", dir_->file("plain.xml"), "--events"});
    const auto count = [this](const std::string& text) {
        const std::string out = Out();
        int n = 0;
        for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
            ++n;
        return n;
    };
    // Waits up to 1200 × 50 ms = 60 s for all 40 successes.
    for (int i = 0; i < 1200 && count("\"outcome\":\"succeeded\"") < kCrowd; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(count("\"outcome\":\"succeeded\""), kCrowd) << Out() << Err();
    EXPECT_EQ(StopWatch(), 0) << Err();

    std::vector<std::pair<int, int>> rounds; // started, waiting
    for (const std::string& line : Lines()) {
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        if (o.contains(QStringLiteral("round")))
            rounds.emplace_back(o.value(QStringLiteral("started")).toInt(),
                                o.value(QStringLiteral("waiting")).toInt());
    }
    // Round one starts 32 and leaves 40 − 32 = 8 waiting, and round two starts those 8. The test
    // expects exactly these two round events, so rounds that start nothing must add none.
    const std::vector<std::pair<int, int>> expected{{32, kCrowd - 32}, {kCrowd - 32, 0}};
    EXPECT_EQ(rounds, expected) << Out();
    EXPECT_EQ(ReportRows().size(), static_cast<std::size_t>(kCrowd)) << Err();
}

TEST_F(WatchNet, AStopSignalDuringATransferWritesTheReportAndExitsOne) {
    dir_->write("plain.xml", "<Value Name=\"LOID\" Value=\"x\"/>\r\n");
    // SIGHUP: the terminal or session of the station went away.
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        UnplugAll();
        // This per-device copy is left from the previous pass and is removed, so its presence
        // shows this pass's transfer has begun. The name is the MAC without separators.
        std::filesystem::remove(dir_->file("ModifyXml/020000000001.xml"));
        StartWatch({"--config", dir_->file("plain.xml")});
        PlugIn(1, 1, "out", {"--silent", "1"});
        // The copy is written just before the transfer starts.
        for (int i = 0;
             i < 200 && !std::filesystem::exists(dir_->file("ModifyXml/020000000001.xml")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(std::filesystem::exists(dir_->file("ModifyXml/020000000001.xml")));
        // A stop during a transfer exits 1, unlike the 0 after all finished. The device's line
        // says unfinished with config status Operating.
        EXPECT_EQ(StopWatch(signal), 1);
        EXPECT_EQ(Out(), OutcomeLine(1, "unfinished", 1, "WaitOperate", "Operating") + "\n");
        const std::vector<QJsonObject> rows = ReportRows();
        ASSERT_EQ(rows.size(), 1u) << Err();
        EXPECT_EQ(rows[0].value(QStringLiteral("configStatus")).toString(),
                  QStringLiteral("Operating"));
        EXPECT_NE(Err().find("watch: stopped by a signal\n"), std::string::npos) << Err();
        // No data.db may exist after such a stop.
        EXPECT_FALSE(std::filesystem::exists(dir_->file("data.db")));
    }
}

// The run's report files are made before the first search: where they
// cannot be, the run does not start and nothing is sent.
TEST_F(WatchNet, ARunWhoseReportCannotBeReservedDoesNotStart) {
    // A file where the day's folder of the report belongs (today's, and
    // tomorrow's should the run start after midnight).
    const std::time_t now = std::time(nullptr);
    // Tomorrow's date is blocked too, in case the run starts just after midnight and picks the
    // next day's folder.
    for (const std::time_t when : {now, now + 24 * 3600}) {
        std::tm t{};
        localtime_r(&when, &t);
        char day[32];
        std::strftime(day, sizeof day, "%Y-%m-%d", &t);
        // A plain file at Log/<day> stops the day's report folder from being created there.
        dir_->write(std::string("Log/") + day, "not a folder");
    }
    dir_->write("plain.xml", "<Value Name=\"LOID\" Value=\"x\"/>\r\n");
    PlugIn(1, 1, "out");
    // Spawned directly instead of through StartWatch, because a watcher that refuses to start
    // never prints "watch: searching".
    const pid_t pid = ns_->Spawn({qvtest::BinDir() + "/quorvantix-cli", "--home", dir_->path(),
                                  "watch", "--adapter", ns_->toolSide(), "--interval", "1",
                                  "--config", dir_->file("plain.xml")},
                                 dir_->file("watch.out"), dir_->file("watch.err"));
    ASSERT_GT(pid, 0);
    int status = 0;
    pid_t ended = 0;
    // Polls without blocking for up to 400 × 50 ms = 20 s.
    for (int i = 0; i < 400 && ended == 0; ++i) {
        ended = waitpid(pid, &status, WNOHANG);
        if (ended == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (ended == 0) {
        // Handing the pid to watch_ lets TearDown stop a watcher that ran on.
        watch_ = pid; // stopped by TearDown
        FAIL() << "watch ran on: " << Out() << Err();
    }
    // Exit code 1 and the exact message; nothing on stdout and nothing received by the device.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(Err(), "watch: the batch report could not be reserved in " + dir_->path() +
                         "Log/; nothing was sent\n");
    EXPECT_EQ(Out(), "");
    EXPECT_TRUE(std::filesystem::is_empty(dir_->file("out")));
}

TEST_F(WatchNet, APayloadFileChangedSinceTheStartIsNeverSent) {
    dir_->write("plain.xml", "<Value Name=\"LOID\" Value=\"x\"/>\r\n");
    dir_->write("logo.jpg", SmallJpeg());
    // Each case changes one input after the watcher started: a different LOID value in the config,
    // or one byte appended to the logo.
    const struct {
        const char* file;
        std::string changed;
    } cases[] = {
        {"plain.xml", "<Value Name=\"LOID\" Value=\"y\"/>\r\n"},
        {"logo.jpg", dir_->read("logo.jpg") + "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        UnplugAll();
        // out is emptied so the final check covers only this case.
        std::filesystem::remove_all(dir_->file("out"));
        std::filesystem::create_directories(dir_->file("out"));
        const std::string before = dir_->read(c.file);
        StartWatch({"--config", dir_->file("plain.xml"), "--logo", dir_->file("logo.jpg")});
        // The change lands after "watch: searching", which is when the batch's inputs were already
        // taken.
        dir_->write(c.file, c.changed);
        PlugIn(1, 1, "out");
        ASSERT_TRUE(WaitForText("watch.out", Mac(1) + "\trefused\t")) << Out() << Err();
        // The refusal ends the run with exit code 1 and names the changed file on stderr.
        EXPECT_EQ(StopWatch(), 1);
        EXPECT_NE(Err().find("The file " + dir_->file(c.file) + " changed since the batch!"),
                  std::string::npos)
            << Err();
        EXPECT_TRUE(std::filesystem::is_empty(dir_->file("out"))) << "nothing was sent";
        // The original bytes are put back so the next case starts from unchanged inputs.
        dir_->write(c.file, before);
    }
}

TEST_F(WatchNet, RefusedInputSendsNothing) {
    dir_->write("bad.txt", "x");
    // Each case is refused before any search: a config not named .xml, neither payload given, or a
    // logo that does not exist.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"--config", dir_->file("bad.txt")},
         "watch: --config " + dir_->file("bad.txt") + ": the name must end in .xml\n"},
        {{}, "watch: give --config FILE.xml, --logo FILE.jpg or both\n"},
        {{"--logo", dir_->file("missing.jpg")},
         "watch: --logo " + dir_->file("missing.jpg") + ": no such file\n"},
    };
    // A device is plugged in so the empty out folder shows nothing was sent, not merely that
    // nobody was there.
    PlugIn(1, 1, "out");
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(message);
        // No --interval here; refused input must fail regardless.
        std::vector<std::string> argv{qvtest::BinDir() + "/quorvantix-cli",
                                      "--home",
                                      dir_->path(),
                                      "watch",
                                      "--adapter",
                                      ns_->toolSide()};
        argv.insert(argv.end(), args.begin(), args.end());
        const pid_t pid = ns_->Spawn(argv, dir_->file("watch.out"), dir_->file("watch.err"));
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status));
        // Every refused input exits with code 2, with the message on stderr and nothing on stdout.
        EXPECT_EQ(WEXITSTATUS(status), 2);
        EXPECT_NE(Err().find(message), std::string::npos) << Err();
        EXPECT_EQ(Out(), "");
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir_->file("out"))) << "nothing was sent";
}

// A unit provisioned in an earlier run is left alone and reported; --again
// sends it the payload anyway.
TEST_F(WatchNet, AUnitProvisionedInAnEarlierRunIsSentNothingUnlessAgain) {
    dir_->write("plain.xml", "<Value Name=\"LOID\" Value=\"x\"/>\r\n");
    // The same emulated device keeps running through all three runs, so its file numbering
    // continues from run to run.
    PlugIn(1, 1, "out");
    StartWatch({"--config", dir_->file("plain.xml")});
    ASSERT_TRUE(
        WaitForText("watch.out", OutcomeLine(1, "succeeded", 1, "WaitOperate", "OperateSuccess")))
        << Out() << Err();
    EXPECT_EQ(StopWatch(), 0) << Err();
    HistoryQuery query;
    query.mac = qvtest::Addr(Mac(1));
    // The first run left exactly one history record for the device, marked Succeeded.
    std::vector<HistoryRecord> first = LocalHistory(dir_->path()).Find(query);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].outcome, AttemptOutcome::Succeeded);

    StartWatch({"--config", dir_->file("plain.xml")});
    // Without --again, the earlier success is found and the device is sent nothing.
    ASSERT_TRUE(WaitForText("watch.out", Mac(1) + "\talready-provisioned\t")) << Out() << Err();
    std::this_thread::sleep_for(std::chrono::seconds(2)); // more rounds: reported once
    EXPECT_EQ(StopWatch(), 0) << Err();
    // Across several rounds the device is reported exactly once, with attempt 0.
    EXPECT_EQ(Out(), OutcomeLine(1, "already-provisioned", 0, "WaitOperate", "WaitOperate") + "\n");
    // The notice gives the time the earlier attempt ended, in local time to the minute, and the
    // station it ran on.
    const std::string notice = "watch: " + Mac(1) + ": already provisioned (" +
                               QDateTime::fromMSecsSinceEpoch(first[0].endMs)
                                   .toString(QStringLiteral("yyyy-MM-dd HH:mm"))
                                   .toStdString() +
                               ", " + first[0].station + ")\n";
    EXPECT_NE(Err().find(notice), std::string::npos) << Err();
    // History is unchanged, since no attempt was recorded.
    EXPECT_EQ(LocalHistory(dir_->path()).Find(query), first) << "no attempt was made";
    EXPECT_FALSE(std::filesystem::exists(dir_->file("out/" + FileOf(1) + "-para-2")))
        << "nothing sent";

    // --again sends the payload anyway. Because the device kept running, the file it receives is
    // its second, -para-2.
    StartWatch({"--config", dir_->file("plain.xml"), "--again"});
    ASSERT_TRUE(
        WaitForText("watch.out", OutcomeLine(1, "succeeded", 1, "WaitOperate", "OperateSuccess")))
        << Out() << Err();
    EXPECT_EQ(StopWatch(), 0) << Err();
    EXPECT_EQ(dir_->read("out/" + FileOf(1) + "-para-2"), dir_->read("plain.xml"));
    EXPECT_EQ(Err().find("already provisioned"), std::string::npos) << Err();
    // The forced send adds a second history record.
    EXPECT_EQ(LocalHistory(dir_->path()).Find(query).size(), 2u);
}

} // namespace

// watch --labels: the unit that succeeds gets its label, laid out by the
// operator's own Label.ini, with its sheet row's values; the one that fails
// gets none.
TEST_F(WatchNet, LabelsForTheUnitsThatSucceedWithTheirRows) {
    const std::string sheet = SheetFor({1, 2});
    // The operator's own Label.ini has two lines and no sizes, so the sizes come from the
    // defaults.
    dir_->write("Label.ini", "[Lines]\nLine1={MAC}\nLine2=user {PPPOE_USER1}\n");
    StartWatch({"--config", dir_->file("t.xml"), "--sheet", sheet, "--labels"});
    PlugIn(1, 1, "out");
    // --verdict fail makes device 2 report a failed operation, so it must get no label.
    PlugIn(2, 1, "out2", {"--verdict", "fail"});
    ASSERT_TRUE(
        WaitForText("watch.out", OutcomeLine(1, "succeeded", 1, "WaitOperate", "OperateSuccess")))
        << Out() << Err();
    ASSERT_TRUE(WaitForText("watch.out", OutcomeLine(2, "failed", 1, "WaitOperate", "OperateFail")))
        << Out() << Err();
    // One failed device makes the whole run exit 1.
    EXPECT_EQ(StopWatch(), 1) << Err();

    // Labels go into a folder named for today's date under Labels/, each file named by the MAC
    // without separators.
    const std::string folder =
        dir_->file("Labels/" +
                   QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")).toStdString() + "/");
    const std::string zpl = ReadFileBytes(folder + "020000000001.zpl");
    EXPECT_NE(zpl.find("^FH^FD" + Mac(1) + "^FS"), std::string::npos) << zpl;
    // Line2 picked up the PPPoE user that SheetFor wrote into device 1's row.
    EXPECT_NE(zpl.find("^FH^FDuser user1^FS"), std::string::npos) << zpl;
    EXPECT_NE(Err().find("watch: " + Mac(1) + ": label " + folder + "020000000001.pdf\n"),
              std::string::npos)
        << Err();
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    // Only device 1's PDF and ZPL are present; the failed device has none.
    EXPECT_EQ(files, (std::vector<std::string>{"020000000001.pdf", "020000000001.zpl"}));
}
