// quorvantix-cli pool and push --pool on the built programs: pools in
// history.db, and two stations drawing from one pool on a PostgreSQL server
// the test starts itself, each pushing to its own emulated devices in a
// network namespace of its own.
#include "history/AccountPools.h"
#include "tests/history/HistoryCli.h"
#include "tests/history/PgServer.h"
#include "tests/support/NetNs.h"
#include "tests/support/TestSupport.h"
#include "xls/XlsWorkbook.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sys/wait.h>
#include <thread>

using historytest::Cli;
using historytest::CliRun;
using historytest::PgServer;

namespace {

// A config template for the sheet export and pool imports. The copies checked in TwoStations show
// pool rows filling its pppUser, pppPasswd and LOID values.
const char* kTemplate = "<Value Name=\"LOID_OLD\" Value=\"\"/>\r\n"
                        "<Value Name=\"SUSER_PASSWORD\" Value=\"root\"/>\r\n"
                        "<ATM_VC_TBL>\r\n"
                        "  <Value Name=\"WanName\" Value=\"INTERNET\"/>\r\n"
                        "  <Value Name=\"vid\" Value=\"41\"/>\r\n"
                        "  <Value Name=\"pppUser\" Value=\"\"/>\r\n"
                        "  <Value Name=\"pppPasswd\" Value=\"\"/>\r\n"
                        "  <Value Name=\"ChannelMode\" Value=\"2\"/>\r\n";

// A station's program folder with the template and the sheet's workbook.
void PrepareHome(const qvtest::TempProgramDir& dir) {
    // Writing a file under ModifyXml makes that folder exist, as create_directories does for the
    // others below.
    dir.write("t.xml", kTemplate);
    dir.write("ModifyXml/.keep", "");
    std::filesystem::create_directories(dir.file("ModifyExcel"));
    std::filesystem::create_directories(dir.file("out"));
    std::filesystem::create_directories(dir.file("ExcelTemplate"));
    std::filesystem::copy_file(qvtest::SourceDir() + "/resources/bin/ExcelTemplate/Template.xls",
                               dir.file("ExcelTemplate/Template.xls"));
}

// A pool sheet of `rows` accounts (user<first+k>, loid<first+k>, secrets
// pwSECRET<first+k>), its mac column empty, exported as the operator would.
std::string PoolSheet(const qvtest::TempProgramDir& dir, const std::string& name, int first,
                      int rows) {
    // Exporting with one --mac per row gives a sheet with the right columns and row count; its
    // MACs are then cleared so every row starts free.
    std::vector<std::string> args{"sheet", "export",       "--template", dir.file("t.xml"),
                                  "-o",    dir.file(name), "--mac"};
    for (int k = 0; k < rows; ++k) {
        char mac[32];
        // Placeholder MACs run from 0A:00:00:00:00:01 up to the row count; the last byte is
        // masked, so more than 255 rows would repeat them.
        std::snprintf(mac, sizeof mac, "0A:00:00:00:00:%02X", (k + 1) & 0xFF);
        args.push_back(mac);
    }
    const CliRun r = Cli(dir.path(), args);
    EXPECT_EQ(r.rc, 0) << r.err;
    auto book = XlsWorkbook::Create();
    EXPECT_TRUE(book->Load(dir.file(name)));
    XlsSheet& sheet = *book->GetSheet(0);
    for (int k = 0; k < rows; ++k) {
        const std::string n = std::to_string(first + k);
        // Row 0 is the header, so account k is row k+1. Column 0 is emptied, and columns 3, 4 and
        // 5 get the user, password and LOID.
        sheet.WriteStr(k + 1, 0, "");
        sheet.WriteStr(k + 1, 3, "user" + n);
        sheet.WriteStr(k + 1, 4, "pwSECRET" + n);
        sheet.WriteStr(k + 1, 5, "loid" + n);
    }
    EXPECT_TRUE(book->Save(dir.file(name)));
    return dir.file(name);
}

TEST(PoolCli, ImportsWholeListsShowsWithoutSecretsAndReleases) {
    qvtest::TempProgramDir dir;
    PrepareHome(dir);
    const std::string sheet = PoolSheet(dir, "east.xls", 1, 3);
    const CliRun imported = Cli(
        dir.path(), {"pool", "import", "--name", "east", "--template", dir.file("t.xml"), sheet});
    ASSERT_EQ(imported.rc, 0) << imported.err;
    EXPECT_EQ(imported.out, "pool east: 3 rows imported\n");

    // A second pool repeating a LOID of the first and one of its own user
    // names: every problem named, nothing stored.
    const std::string west = PoolSheet(dir, "west.xls", 3, 2);
    {
        auto book = XlsWorkbook::Create();
        ASSERT_TRUE(book->Load(west));
        // Row index 2 is the sheet's row 3. Its user becomes user3, a copy of row 2's user in this
        // same sheet, and its LOID moves to loid9.
        book->GetSheet(0)->WriteStr(2, 3, "user3");
        book->GetSheet(0)->WriteStr(2, 5, "loid9");
        ASSERT_TRUE(book->Save(west));
    }
    const CliRun refused = Cli(
        dir.path(), {"pool", "import", "--name", "west", "--template", dir.file("t.xml"), west});
    // Exit code 2 with nothing on standard output; with a repeat inside the sheet, only that
    // problem is reported.
    EXPECT_EQ(refused.rc, 2);
    EXPECT_EQ(refused.out, "");
    // Rows are named as the sheet numbers them (its header is row 1).
    EXPECT_EQ(refused.err, "pool: Row 3 pppUser1 value:user3 repeats row 2 pppUser1: an account "
                           "can be given to one device only!\n");
    {
        auto book = XlsWorkbook::Create();
        ASSERT_TRUE(book->Load(west));
        // With the repeat removed, row 2 (user3, loid3) still collides with east's row 3 in both
        // columns, and both collisions are reported.
        book->GetSheet(0)->WriteStr(2, 3, "user9");
        ASSERT_TRUE(book->Save(west));
    }
    const CliRun held = Cli(
        dir.path(), {"pool", "import", "--name", "west", "--template", dir.file("t.xml"), west});
    EXPECT_EQ(held.rc, 2);
    EXPECT_EQ(held.err, "pool: Row 2 pppUser1 value:user3 is row 3 of pool \"east\": an account "
                        "can be given to one device only!\n"
                        "pool: Row 2 loid value:loid3 is row 3 of pool \"east\": an account can be "
                        "given to one device only!\n");

    const CliRun list = Cli(dir.path(), {"pool", "list"});
    ASSERT_EQ(list.rc, 0) << list.err;
    // east's line must be the only one, so neither refused import left a west pool behind.
    EXPECT_EQ(list.out.rfind("east\t3\t3\t0\teast.xls\t", 0), 0u) << list.out;
    EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 1) << list.out;

    const CliRun show = Cli(dir.path(), {"pool", "show", "east"});
    ASSERT_EQ(show.rc, 0) << show.err;
    // Each row prints its number, user and LOID followed by empty fields; the password is left
    // out.
    EXPECT_EQ(show.out,
              "1\tuser1\tloid1\t\t\t\t\n2\tuser2\tloid2\t\t\t\t\n3\tuser3\tloid3\t\t\t\t\n");
    const CliRun json = Cli(dir.path(), {"pool", "show", "east", "--json"});
    ASSERT_EQ(json.rc, 0);
    EXPECT_EQ(json.out.find("pwSECRET"), std::string::npos);
    EXPECT_NE(json.out.find("\"loid\":\"loid2\""), std::string::npos) << json.out;

    // Rows without radio values get generated ones as they are imported.
    dir.write("gen.json", "[{\"WanName1\":\"INTERNET\",\"vid1\":\"41\",\"pppUser1\":\"g1\","
                          "\"pppPassword1\":\"p\",\"loid\":\"gl1\"},"
                          "{\"WanName1\":\"INTERNET\",\"vid1\":\"41\",\"pppUser1\":\"g2\","
                          "\"pppPassword1\":\"p\",\"loid\":\"gl2\",\"loginPassword\":\"mine\"}]");
    // --generate fills rows lacking them with SSIDs Net-{n} numbered by row, 12-character keys and
    // 10-character login passwords.
    const CliRun generated =
        Cli(dir.path(), {"pool", "import", "--name", "gen", "--template", dir.file("t.xml"),
                         "--generate", "ssid=Net-{n},key=12,password=10", dir.file("gen.json")});
    ASSERT_EQ(generated.rc, 0) << generated.err;
    {
        std::unique_ptr<AccountPools> pools = OpenLocalPools(dir.path());
        const std::optional<std::vector<PoolRow>> rows = pools->Rows("gen", true);
        ASSERT_TRUE(rows);
        ASSERT_EQ(rows->size(), 2u);
        for (int k = 0; k < 2; ++k) {
            const QJsonObject values =
                QJsonDocument::fromJson(QByteArray::fromStdString(rows->at(k).values)).object();
            EXPECT_EQ(values.value(QStringLiteral("ssid_2.4g")).toString(),
                      QStringLiteral("Net-%1").arg(k + 1));
            EXPECT_EQ(values.value(QStringLiteral("wlanPsk_2.4g")).toString().size(), 12);
            // Row 1 had no loginPassword and gets 10 generated characters; row 2 keeps its own
            // four-character one.
            EXPECT_EQ(values.value(QStringLiteral("loginPassword")).toString().size(),
                      k == 0 ? 10 : 4)
                << "a filled cell is kept";
        }
        // The generated column is also added to the pool's header.
        EXPECT_EQ(pools->Find("gen")->header.find("ssid_2.4g") != std::string::npos, true);
    }

    // Releasing a row nobody holds is refused with a message. An unknown pool gives exit code 2
    // for show and its own message for release.
    EXPECT_EQ(Cli(dir.path(), {"pool", "release", "east", "--row", "2"}).err,
              "pool: release east --row 2: the row is free\n");
    EXPECT_EQ(Cli(dir.path(), {"pool", "show", "north"}).rc, 2);
    EXPECT_EQ(Cli(dir.path(), {"pool", "release", "north", "--row", "1"}).err,
              "pool: release north --row 1: no such pool\n");
    // The pools live in the history's file, owner only.
    EXPECT_EQ(std::filesystem::status(dir.file("history.db")).permissions() &
                  std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

class TwoStations : public historytest::PgServerTest {};

// Two stations on one shared database push to their own devices at once,
// more devices than the pool has rows: every row is taken exactly once, a
// device without a row gets nothing, and each copy carries its own row.
TEST_F(TwoStations, DrawFromOnePoolAndNeverShareARow) {
    if (!qvtest::IsRoot())
        GTEST_SKIP() << "needs root for network namespaces";
    // Six rows for 2 × 5 devices, so four devices must end up without a row.
    constexpr int kRows = 6, kDevices = 5;
    qvtest::TempProgramDir homes[2];
    std::unique_ptr<qvtest::NetNs> segments[2];
    // The two stations' devices differ in the fifth MAC byte, 01 or 02, which later tells which
    // station a device belongs to.
    const std::string firstMac[2] = {"02:00:00:00:01:01", "02:00:00:00:02:01"};
    pid_t devsims[2] = {-1, -1};
    for (int s = 0; s < 2; ++s) {
        PrepareHome(homes[s]);
        segments[s] = std::make_unique<qvtest::NetNs>();
        ASSERT_TRUE(segments[s]->ok());
        const std::string ready = homes[s].file("ready");
        devsims[s] = segments[s]->Spawn(
            {qvtest::BinDir() + "/quorvantix-devsim", "--interface", segments[s]->deviceSide(),
             "--count", std::to_string(kDevices), "--first-mac", firstMac[s], "--output",
             homes[s].file("out"), "--ready-file", ready, "--verdict-delay", "0"},
            homes[s].file("devsim.out"));
        ASSERT_GT(devsims[s], 0);
        // Waits up to 5 s (500 × 10 ms) for the simulator's ready file before going on.
        for (int i = 0; i < 500 && !std::filesystem::exists(ready); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(std::filesystem::exists(ready));
    }
    const std::string url = conninfo_;
    // Both stations name the same server database through --history-url, so the pool imported here
    // is the one both draw from.
    const CliRun imported = Cli(homes[0].path(), {"--history-url", url, "pool", "import", "--name",
                                                  "east", "--template", homes[0].file("t.xml"),
                                                  PoolSheet(homes[0], "east.xls", 1, kRows)});
    ASSERT_EQ(imported.rc, 0) << imported.err;

    pid_t pushes[2];
    for (int s = 0; s < 2; ++s) {
        // Both pushes start before either is waited on, so the two stations draw rows at the same
        // time.
        pushes[s] = segments[s]->Spawn(
            {qvtest::BinDir() + "/quorvantix-cli", "--home", homes[s].path(), "--station",
             "bench-" + std::to_string(s + 1), "--history-url", url, "push", "--adapter",
             segments[s]->toolSide(), "--broadcasts", "1", "--wait", "30", "--all", "--config",
             homes[s].file("t.xml"), "--pool", "east"},
            homes[s].file("push.out"), homes[s].file("push.err"));
        ASSERT_GT(pushes[s], 0);
    }
    int noRow = 0;
    for (int s = 0; s < 2; ++s) {
        int status = 0;
        waitpid(pushes[s], &status, 0);
        qvtest::StopProcess(devsims[s]);
        const std::string err = homes[s].read("push.err");
        ASSERT_TRUE(WIFEXITED(status)) << err;
        // Each "no free row" line in either station's errors counts; 10 devices for 6 rows gives
        // 4.
        for (std::size_t at = 0;
             (at = err.find(": no free row in pool east", at)) != std::string::npos; ++at)
            ++noRow;
        EXPECT_EQ(err.find("pwSECRET"), std::string::npos) << err;
    }
    EXPECT_EQ(noRow, 2 * kDevices - kRows);

    const CliRun shown =
        Cli(homes[1].path(), {"--history-url", url, "pool", "show", "east", "--json"});
    ASSERT_EQ(shown.rc, 0) << shown.err;
    std::set<std::string> holders;
    for (const QJsonValue& v :
         QJsonDocument::fromJson(QByteArray::fromStdString(shown.out)).array()) {
        const QJsonObject row = v.toObject();
        const std::string mac = row.value(QStringLiteral("mac")).toString().toStdString();
        const int n = row.value(QStringLiteral("row")).toInt();
        ASSERT_FALSE(mac.empty()) << "row " << n << " was taken";
        EXPECT_TRUE(holders.insert(mac).second) << mac << " holds two rows";
        EXPECT_EQ(row.value(QStringLiteral("outcome")).toString(), QStringLiteral("succeeded"));
        // The copy the device received carries its row.
        std::string file = mac;
        std::replace(file.begin(), file.end(), ':', '-');
        // Characters 12 and 13 of a MAC such as 02:00:00:00:01:01 are its fifth byte: 01 for the
        // first station and 02 for the second.
        const int station = mac.substr(12, 2) == "01" ? 0 : 1;
        // The copy a device received is named after its MAC with colons turned into dashes, plus
        // -para-1, in its own station's out folder.
        const std::string copy = homes[station].read("out/" + file + "-para-1");
        const std::string k = std::to_string(n);
        EXPECT_NE(copy.find("Value=\"user" + k + "\""), std::string::npos) << mac << copy;
        EXPECT_NE(copy.find("Value=\"loid" + k + "\""), std::string::npos) << mac << copy;
        EXPECT_NE(copy.find("Value=\"pwSECRET" + k + "\""), std::string::npos) << mac << copy;
    }
    EXPECT_EQ(holders.size(), static_cast<std::size_t>(kRows));
    // Their labels come from the rows they took; a unit without one has none.
    const CliRun labels =
        Cli(homes[0].path(), {"--history-url", url, "label", "--pool", "east", "--all", "--format",
                              "zpl", "-o", homes[0].file("labels")});
    ASSERT_EQ(labels.rc, 0) << labels.err;
    // The label command prints the written file's path on its first line, and the file is read
    // from there.
    const std::string zpl = qvtest::ReadFileBytes(labels.out.substr(0, labels.out.find('\n')));
    for (const std::string& mac : holders)
        EXPECT_NE(zpl.find(mac), std::string::npos) << mac;
    std::size_t labelCount = 0;
    // Each ^XA marker counts as one label, and there must be exactly one per taken row.
    for (std::size_t at = 0; (at = zpl.find("^XA", at)) != std::string::npos; ++at)
        ++labelCount;
    EXPECT_EQ(labelCount, static_cast<std::size_t>(kRows));
    // 10 devices for 6 rows: one of the first station's holds none.
    std::string unheld;
    for (int n = 1; n <= kDevices && unheld.empty(); ++n)
        for (const std::string& first : firstMac) {
            // Builds device n's MAC for each station from the first 15 characters, e.g.
            // 02:00:00:00:01: plus 03; the leading 0 holds only while n is below 10. The first
            // such device holding no row is kept.
            std::string mac = first.substr(0, 15) + "0" + std::to_string(n);
            if (!holders.count(mac) && unheld.empty())
                unheld = mac;
        }
    ASSERT_FALSE(unheld.empty());
    const CliRun none =
        Cli(homes[0].path(), {"--history-url", url, "label", "--pool", "east", "--mac", unheld});
    EXPECT_EQ(none.rc, 2);
    EXPECT_NE(none.err.find("it holds no row of the pool"), std::string::npos) << none.err;
    // A device without a row received nothing.
    int received = 0;
    for (int s = 0; s < 2; ++s)
        for (const auto& e : std::filesystem::directory_iterator(homes[s].file("out")))
            received += e.path().filename().string().find("-para-") != std::string::npos;
    // Only devices that got a row received a copy, so the copies across both out folders number
    // six.
    EXPECT_EQ(received, kRows);

    // The accounts those units got are the shared history's: another station
    // may not import them into a pool of its own.
    ASSERT_EQ(Cli(homes[0].path(), {"--history-url", url, "history", "sync"}).rc, 0);
    ASSERT_EQ(Cli(homes[1].path(), {"--history-url", url, "history", "sync"}).rc, 0);
    // After both stations sync, importing user1 and loid1 again is refused twice: the user as row
    // 1 of east and the LOID as already given to a device.
    const std::string again = PoolSheet(homes[1], "again.xls", 1, 1);
    const CliRun reused =
        Cli(homes[1].path(), {"--history-url", url, "pool", "import", "--name", "again",
                              "--template", homes[1].file("t.xml"), again});
    EXPECT_EQ(reused.rc, 2);
    EXPECT_NE(reused.err.find("Row 2 pppUser1 value:user1 is row 1 of pool \"east\""),
              std::string::npos)
        << reused.err;
    EXPECT_NE(reused.err.find("Row 2 loid value:loid1 was given to the MAC:"), std::string::npos)
        << reused.err;
}

} // namespace
