// An operator's round trip against emulated devices in a namespace of the
// test's own: sheet export, the rows edited and sorted and saved by
// LibreOffice, push --sheet; each device receives its own values.

#include "tests/support/NetNs.h"
#include "tests/support/TestSupport.h"
#include "tests/xls/SheetTools.h"
#include "xls/XlsWorkbook.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <sys/wait.h>
#include <thread>

namespace {

using qvtest::NetNs;
using qvtest::TempProgramDir;

// The template used both by sheet export and by push --config, with CRLF line ends; the checks at
// the end look in each device's received file for its own user, password and LOID values.
const char* kTemplate = "<Value Name=\"LOID_OLD\" Value=\"theloid\"/>\r\n"
                        "<Value Name=\"SUSER_PASSWORD\" Value=\"root\"/>\r\n"
                        "<ATM_VC_TBL>\r\n"
                        "  <Value Name=\"WanName\" Value=\"INTERNET\"/>\r\n"
                        "  <Value Name=\"vid\" Value=\"41\"/>\r\n"
                        "  <Value Name=\"pppUser\" Value=\"alice\"/>\r\n"
                        "  <Value Name=\"pppPasswd\" Value=\"secret\"/>\r\n"
                        "  <Value Name=\"ChannelMode\" Value=\"2\"/>\r\n";
// Index k of kMac and kFile is one device: kMac gives the colon form passed on the command line,
// and kFile the dashed form of the names the emulator writes into out/.
const char* kMac[] = {"02:00:00:00:00:01", "02:00:00:00:00:02", "02:00:00:00:00:03"};
const char* kFile[] = {"02-00-00-00-00-01", "02-00-00-00-00-02", "02-00-00-00-00-03"};

// Runs argv inside the namespace with its output going to log, waits for it, and puts the log's
// text in out. Returns the exit code, or -1 when the spawn fails or the process does not exit
// normally.
int RunIn(NetNs* ns, const std::vector<std::string>& argv, const std::string& log,
          std::string& out) {
    pid_t pid = ns->Spawn(argv, log);
    if (pid <= 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    out = qvtest::ReadFileBytes(log);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SheetPushNet, EachDeviceReceivesItsOwnRowAfterALibreOfficeSave) {
    if (!qvtest::IsRoot())
        GTEST_SKIP() << "needs root for a network namespace";
    if (!sheettest::HaveLibreOffice())
        GTEST_SKIP() << "LibreOffice is not installed";
    auto ns = std::make_unique<NetNs>();
    ASSERT_TRUE(ns->ok());
    TempProgramDir dir;
    // The working folders the CLI's home expects, plus the sheet template copied from the source
    // tree; calc receives the workbook as LibreOffice saves it again.
    dir.write("ModifyXml/.keep", "");
    dir.write("t.xml", kTemplate);
    std::filesystem::create_directories(dir.file("ModifyExcel"));
    std::filesystem::create_directories(dir.file("ExcelTemplate"));
    std::filesystem::create_directories(dir.file("out"));
    std::filesystem::create_directories(dir.file("calc"));
    std::filesystem::copy_file(qvtest::SourceDir() + "/resources/bin/ExcelTemplate/Template.xls",
                               dir.file("ExcelTemplate/Template.xls"));

    const std::string cli = qvtest::BinDir() + "/quorvantix-cli";
    std::string out;
    ASSERT_EQ(RunIn(ns.get(),
                    {cli, "--home", dir.path(), "sheet", "export", "--template", dir.file("t.xml"),
                     "--mac", kMac[0], kMac[1], kMac[2]},
                    dir.file("export.out"), out),
              0)
        << out;
    // Only the first line of export's output is kept and loaded as the workbook's path; with no
    // newline, the whole output is used.
    const std::string exported = out.substr(0, out.find('\n'));

    // The operator's edit: own accounts, rows in reverse order, saved by Calc.
    auto book = XlsWorkbook::Create();
    ASSERT_TRUE(book->Load(exported));
    // Row 3 - k gets device k, so device 0 lands on row 3 and device 2 on row 1. The sheet's row
    // order is the reverse of the --mac order, and only matching by the MAC in column 0 gives each
    // device its own values.
    for (int k = 0; k < 3; ++k) {
        book->GetSheet(0)->WriteStr(3 - k, 0, kMac[k]);
        book->GetSheet(0)->WriteStr(3 - k, 3, "user" + std::to_string(k));
        book->GetSheet(0)->WriteStr(3 - k, 4, "pw" + std::to_string(k));
        book->GetSheet(0)->WriteStr(3 - k, 5, "loid" + std::to_string(k));
    }
    ASSERT_TRUE(book->Save(dir.file("edited.xls")));
    // The edited workbook goes through LibreOffice, so push reads a file as Calc writes it; an
    // empty result means the conversion failed.
    const std::string saved = sheettest::LibreOfficeToXls(dir.file("edited.xls"), dir.file("calc"));
    ASSERT_FALSE(saved.empty());

    const std::string ready = dir.file("ready");
    // The emulator answers for three devices on the namespace's device side, writes what it
    // receives into out/, and creates the ready file.
    pid_t devsim = ns->Spawn({qvtest::BinDir() + "/quorvantix-devsim", "--interface",
                              ns->deviceSide(), "--count", "3", "--output", dir.file("out"),
                              "--ready-file", ready, "--verdict-delay", "300"},
                             dir.file("devsim.out"));
    ASSERT_GT(devsim, 0);
    // Up to 500 polls of 10 ms, about five seconds, waiting for the ready file before anything is
    // pushed.
    for (int i = 0; i < 500 && !std::filesystem::exists(ready); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(ready));

    const int rc = RunIn(ns.get(),
                         {cli, "--home", dir.path(), "push", "--adapter", ns->toolSide(),
                          "--broadcasts", "1", "--wait", "15", "--config", dir.file("t.xml"),
                          "--sheet", saved, "--mac", kMac[0], kMac[1], kMac[2]},
                         dir.file("push.out"), out);
    // The emulator is stopped before rc is asserted, since a failing ASSERT returns from the test
    // and would leave it running.
    qvtest::StopProcess(devsim);
    ASSERT_EQ(rc, 0) << out;
    for (int k = 0; k < 3; ++k) {
        // With the rows reversed, a push that went by row order would put the wrong values in the
        // files of devices 0 and 2.
        const std::string got = dir.read(std::string("out/") + kFile[k] + "-para-1");
        EXPECT_NE(got.find("Value=\"user" + std::to_string(k) + "\""), std::string::npos)
            << kMac[k] << "\n"
            << got;
        EXPECT_NE(got.find("Value=\"pw" + std::to_string(k) + "\""), std::string::npos) << got;
        EXPECT_NE(got.find("Value=\"loid" + std::to_string(k) + "\""), std::string::npos) << got;
    }
}

} // namespace
