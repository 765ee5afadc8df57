// sheet export, validate --sheet and push --sheet on the built quorvantix-cli,
// without a network: every check compares the whole of stdout and stderr.

#include "tests/support/TestSupport.h"
#include "tests/xls/SheetTools.h"
#include "xls/XlsWorkbook.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace {

// Drives the built command-line program as a child process and checks each run's exit code, stdout
// and stderr as whole strings. Cli starts it with a per-test home folder and can put a folder
// holding a planted opener script first on PATH. The fixture builds that folder and a small
// template, and its helpers export a sheet and then edit its cells the way a user would. The tests
// chain these steps: export a sheet, edit it, run validate, push or push --dry-run on it, then
// inspect the files written under the home folder and the -o targets. DryRunCliTest adds helpers
// that rebuild the expected config lines from the written copies and that look for batch reports.
struct CliRun {
    int rc;
    std::string out;
    std::string err;
};

// Runs quorvantix-cli; pathFirst goes in front of PATH.
CliRun Cli(const std::string& home, const std::vector<std::string>& args,
           const std::string& pathFirst = {}) {
    // --home always comes first, so every run reads and writes only inside the test's own program
    // folder and never the user's.
    QStringList list{QStringLiteral("--home"), QString::fromStdString(home)};
    for (const std::string& a : args)
        list << QString::fromStdString(a);
    QProcess p;
    // With pathFirst empty the child inherits the environment unchanged; otherwise only PATH is
    // replaced, with pathFirst searched before every other folder.
    if (!pathFirst.empty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The ':' is the POSIX PATH separator, so a planted script named like a system tool
        // shadows the real one for this run only.
        env.insert(QStringLiteral("PATH"), QString::fromStdString(pathFirst) + QStringLiteral(":") +
                                               env.value(QStringLiteral("PATH")));
        p.setProcessEnvironment(env);
    }
    // BinDir() is joined directly to the program name, so it must end with a path separator.
    p.start(QString::fromStdString(qvtest::BinDir() + "quorvantix-cli"), list);
    // A run over 60 s records a failure but does not abort, so the caller's own checks still run
    // on whatever output was read.
    EXPECT_TRUE(p.waitForFinished(60000));
    // -1 stands for a crash or kill, so it can never be mistaken for the program's own exit codes
    // (0 pass, 1 rule failures found, 2 refused input).
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            p.readAllStandardOutput().toStdString(), p.readAllStandardError().toStdString()};
}

// Template lines with CRLF endings. Export maps them to sheet cells: LOID_OLD to loid,
// SUSER_PASSWORD to loginPassword, and the ATM_VC_TBL entries to WanName1, vid1, pppUser1 and
// pppPassword1. In an exported sheet, column 2 holds vid, 3 pppUser, 4 pppPasswd and 5 the LOID.
const char* kTemplate = "<Value Name=\"LOID_OLD\" Value=\"theloid\"/>\r\n"
                        "<Value Name=\"SUSER_PASSWORD\" Value=\"root\"/>\r\n"
                        "<ATM_VC_TBL>\r\n"
                        "  <Value Name=\"WanName\" Value=\"INTERNET\"/>\r\n"
                        "  <Value Name=\"vid\" Value=\"41\"/>\r\n"
                        "  <Value Name=\"pppUser\" Value=\"alice\"/>\r\n"
                        "  <Value Name=\"pppPasswd\" Value=\"secret\"/>\r\n"
                        "  <Value Name=\"ChannelMode\" Value=\"2\"/>\r\n";

// The text that follows "value:5000 " in the VLAN id failure, shared by the validate and push
// expectations.
const std::string kVidRule = "is invalid. Please check that the following rules are met:VLAN ID "
                             "must be an integer ranging from 1 to 4094!";
// As tab-separated output writes it: the rule's backslash doubled.
const std::string kPppUserRule =
    "is invalid. Please check that the following rules are met:userName must contain 1 to 63 "
    "characters, except special characters &`()|\\\\<>;'\"";

// The tail of every duplicate-account message, which names the later row and the earlier one that
// holds the same value.
const std::string kOnce = ": an account can be given to one device only!";

// Fixture for the sheet commands. Each test gets a fresh program folder, so files written by one
// test never reach another.
class SheetCliTest : public ::testing::Test {
protected:
    // The three folders must exist before any run: tests call is_empty on ModifyExcel and
    // ModifyXml, and that throws on a missing path instead of returning false.
    void SetUp() override {
        std::filesystem::create_directories(dir.file("ExcelTemplate"));
        std::filesystem::create_directories(dir.file("ModifyExcel"));
        std::filesystem::create_directories(dir.file("ModifyXml"));
        // The real Template.xls from the source tree is copied in, since export builds its
        // workbook from it.
        std::filesystem::copy_file(qvtest::SourceDir() +
                                       "/resources/bin/ExcelTemplate/Template.xls",
                                   dir.file("ExcelTemplate/Template.xls"));
        // t.xml is the template every test passes with --template or --config.
        dir.write("t.xml", kTemplate);
        // A planted spreadsheet opener: the command line must never start it.
        dir.write("planted/xdg-open", "#!/bin/sh\necho \"$@\" > " + dir.file("launched") + "\n");
        // Without the execute bit a PATH lookup would skip the script, and the missing "launched"
        // file would then prove nothing.
        std::filesystem::permissions(dir.file("planted/xdg-open"),
                                     std::filesystem::perms::owner_all);
    }

    // Exports the sheet of two devices and returns its path.
    std::string Export() {
        // The two MACs use different case and separators, to show that export normalises both to
        // the uppercase colon form.
        const CliRun r = Cli(dir.path(), {"sheet", "export", "--template", dir.file("t.xml"),
                                          "--mac", "aa:bb:cc:dd:ee:01", "AA-BB-CC-DD-EE-02"});
        EXPECT_EQ(r.rc, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // rfind with position 0 is a prefix test. Only the folder and name start are fixed, so the
        // rest of the file name is free.
        EXPECT_EQ(r.out.rfind(dir.file("ModifyExcel/ExcelFiels"), 0), 0u) << r.out;
        // The only newline must be the last byte, so stdout is exactly one line: the path.
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
        // Strips the trailing newline and returns a path usable as --sheet.
        return r.out.substr(0, r.out.find('\n'));
    }

    // The exported sheet, rows sorted the other way, the second device's VLAN
    // id and the first one's PPPoE user broken.
    std::string EditedSheet(const std::string& exported, const char* extraMacCell = nullptr) {
        // Row 0 is the header and rows 1 and 2 are the devices, in the order their MACs were
        // exported.
        auto book = XlsWorkbook::Create();
        EXPECT_TRUE(book->Load(exported));
        XlsSheet& sheet = *book->GetSheet(0);
        // Swapping the MACs is all that reversing the rows needs, since both rows hold the same
        // template values.
        sheet.WriteStr(1, 0, "AA:BB:CC:DD:EE:02");
        sheet.WriteStr(2, 0, "AA:BB:CC:DD:EE:01");
        // 5000 is above the 1 to 4094 VLAN range, so row 2 (MAC 02) fails vid1.
        sheet.WriteStr(1, 2, "5000");
        // The ';' is one of the characters the user-name rule forbids, so row 3 (MAC 01) fails
        // pppUser1. It also no longer equals "alice", so no pppUser duplicate is reported.
        sheet.WriteStr(2, 3, "al;ice");
        // Row index 3 is the sheet's fourth row, so the CLI reports it as "row 4".
        if (extraMacCell)
            sheet.WriteStr(3, 0, extraMacCell);
        // A separate name keeps a call with an extra cell from overwriting edited.xls, which an
        // earlier call may still use.
        const std::string path = dir.file(extraMacCell ? "extra.xls" : "edited.xls");
        EXPECT_TRUE(book->Save(path));
        return path;
    }

    // The program folder used as --home. file() gives paths inside it, and write() and read() put
    // and get file contents there.
    qvtest::TempProgramDir dir;
};

} // namespace

// Export keeps the order of the --mac list and writes each MAC in the uppercase colon form,
// whatever form it was given in.
TEST_F(SheetCliTest, ExportWritesOneRowPerDeviceInListOrder) {
    const std::string path = Export();
    auto book = XlsWorkbook::Create();
    ASSERT_TRUE(book->Load(path));
    EXPECT_EQ(book->GetSheet(0)->ReadStr(1, 0).value_or(""), "AA:BB:CC:DD:EE:01");
    EXPECT_EQ(book->GetSheet(0)->ReadStr(2, 0).value_or(""), "AA:BB:CC:DD:EE:02");
    // Column 2 is vid1, filled from the template's vid value.
    EXPECT_EQ(book->GetSheet(0)->ReadStr(1, 2).value_or(""), "41");

    // --json: the path and the rows, keyed by the column names validate reads.
    const CliRun json = Cli(dir.path(), {"sheet", "export", "--template=" + dir.file("t.xml"),
                                         "--mac", "AA:BB:CC:DD:EE:01", "--json"});
    // The --template=path form is accepted as well as the two-argument form.
    ASSERT_EQ(json.rc, 0) << json.err;
    EXPECT_EQ(json.err, "");
    const QJsonObject doc = QJsonDocument::fromJson(QByteArray::fromStdString(json.out)).object();
    // The path is read back out first because its name is not fixed; the whole-stdout comparison
    // below then uses it.
    const std::string jsonPath = doc.value(QStringLiteral("path")).toString().toStdString();
    EXPECT_EQ(jsonPath.rfind(dir.file("ModifyExcel/ExcelFiels"), 0), 0u) << json.out;
    // Keys appear in byte order, so "WanName1" (uppercase W) comes before the lowercase keys.
    // loidPassword and ploamPassword are empty because t.xml has no entries for them.
    EXPECT_EQ(json.out, "{\"path\":\"" + jsonPath +
                            "\",\"rows\":[{\"WanName1\":\"INTERNET\",\"loginPassword\":\"root\","
                            "\"loid\":\"theloid\",\"loidPassword\":\"\",\"mac\":"
                            "\"AA:BB:CC:DD:EE:01\",\"ploamPassword\":\"\",\"pppPassword1\":"
                            "\"secret\",\"pppUser1\":\"alice\",\"vid1\":\"41\"}]}\n");

    // -o: the sheet goes to the named file (owner only) and nowhere else.
    for (const auto& e : std::filesystem::directory_iterator(dir.file("ModifyExcel")))
        std::filesystem::remove(e.path());
    // ModifyExcel was emptied just above, so the is_empty check after this run shows that -o wrote
    // nowhere else.
    const CliRun named = Cli(dir.path(), {"sheet", "export", "--template", dir.file("t.xml"),
                                          "--mac", "AA:BB:CC:DD:EE:01", "-o", dir.file("my.xls")});
    EXPECT_EQ(named.rc, 0);
    EXPECT_EQ(named.out, dir.file("my.xls") + "\n");
    EXPECT_EQ(named.err, "");
    // Reloads into the same book object, whose earlier contents are replaced by this load.
    ASSERT_TRUE(book->Load(dir.file("my.xls")));
    EXPECT_EQ(book->GetSheet(0)->ReadStr(1, 0).value_or(""), "AA:BB:CC:DD:EE:01");
    struct stat st {};
    ASSERT_EQ(stat(dir.file("my.xls").c_str(), &st), 0);
    // Only the owner's read and write bits may be set on the exported file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("ModifyExcel")));

    // A template path that does not exist is refused with exit code 2 and nothing on stdout.
    const CliRun missing = Cli(dir.path(), {"sheet", "export", "--template",
                                            dir.file("missing.xml"), "--mac", "AA:BB:CC:DD:EE:01"});
    EXPECT_EQ(missing.rc, 2);
    EXPECT_EQ(missing.out, "");
    // stderr has two lines: a fixed first line, then a line naming the command, the option and the
    // file.
    EXPECT_EQ(missing.err, "Quorvantix: Analysis xml settting error?\nsheet: --template " +
                               dir.file("missing.xml") + ": no such file\n");
}

// validate only reads the sheet and the template; it sends nothing and writes no device copies.
TEST_F(SheetCliTest, ValidateListsEveryFailingRowWithoutSending) {
    const std::string edited = EditedSheet(Export());
    const CliRun r =
        Cli(dir.path(), {"validate", "--template", dir.file("t.xml"), "--sheet", edited});
    // 1 means rows were read but some break a rule; unreadable input gives 2 instead.
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, "");
    // Both rows keep the template's LOID: the second row to carry it is named
    // with the first.
    EXPECT_EQ(r.out, "AA:BB:CC:DD:EE:02\tvid1\tThe MAC:AA:BB:CC:DD:EE:02 vid1 value:5000 " +
                         kVidRule + "\nAA:BB:CC:DD:EE:01\tpppUser1\tThe MAC:AA:BB:CC:DD:EE:01 " +
                         "pppUser1 " + kPppUserRule +
                         "\nAA:BB:CC:DD:EE:01\tloid\tThe MAC:AA:BB:CC:DD:EE:01 (row 3) loid "
                         "value:theloid repeats the MAC:AA:BB:CC:DD:EE:02 (row 2) loid" +
                         kOnce + "\n");
    // Neither per-device copies nor the data.db store are created by validating.
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("ModifyXml")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("data.db")));

    // The exported sheet as it stands gives both devices the template's
    // account: every repeat is named, and nothing else.
    const CliRun same =
        Cli(dir.path(), {"validate", "--template", dir.file("t.xml"), "--sheet", Export()});
    // The unedited export gives both rows "alice" and "theloid". Each repeat is reported once, on
    // the later row (row 3, MAC 02), pppUser1 before loid.
    EXPECT_EQ(same.rc, 1) << same.out;
    EXPECT_EQ(same.out, "AA:BB:CC:DD:EE:02\tpppUser1\tThe MAC:AA:BB:CC:DD:EE:02 (row 3) pppUser1 "
                        "value:alice repeats the MAC:AA:BB:CC:DD:EE:01 (row 2) pppUser1" +
                            kOnce +
                            "\nAA:BB:CC:DD:EE:02\tloid\tThe MAC:AA:BB:CC:DD:EE:02 (row 3) loid "
                            "value:theloid repeats the MAC:AA:BB:CC:DD:EE:01 (row 2) loid" +
                            kOnce + "\n");
    EXPECT_EQ(same.err, "");

    // Each device its own account: the sheet passes.
    auto book = XlsWorkbook::Create();
    ASSERT_TRUE(book->Load(Export()));
    // Column 3 is pppUser1 and column 5 is loid; giving row 2 its own values of both removes every
    // repeat. The shared PPPoE password is not checked for repeats.
    book->GetSheet(0)->WriteStr(2, 3, "bob");
    book->GetSheet(0)->WriteStr(2, 5, "loid-2");
    ASSERT_TRUE(book->Save(dir.file("own.xls")));
    const CliRun clean = Cli(
        dir.path(), {"validate", "--template", dir.file("t.xml"), "--sheet", dir.file("own.xls")});
    // A passing sheet gives exit code 0 and prints nothing at all.
    EXPECT_EQ(clean.rc, 0) << clean.out;
    EXPECT_EQ(clean.out, "");
    EXPECT_EQ(clean.err, "");

    // "not-a-mac" goes into a fourth row, while the other rows still break their rules.
    const std::string extra = EditedSheet(Export(), "not-a-mac");
    const CliRun bad =
        Cli(dir.path(), {"validate", "--template", dir.file("t.xml"), "--sheet", extra});
    // A MAC cell that cannot be read makes the whole sheet refused (code 2, stderr only), and none
    // of the rule failures of the other rows are listed.
    EXPECT_EQ(bad.rc, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "validate: --sheet " + extra +
                           ": row 4: not a MAC address as exported (AA:BB:CC:DD:EE:FF): "
                           "not-a-mac\n");
}

// Every push here runs with the planted opener first on PATH, and each one must leave "launched"
// absent.
TEST_F(SheetCliTest, PushRefusesABadSheetAndNeverLaunchesAProgram) {
    const std::string edited = EditedSheet(Export());
    const std::string planted = dir.file("planted");
    // The batch is the sheet's rows; the first failing row stops it before
    // the adapter is looked at.
    CliRun r =
        Cli(dir.path(),
            {"push", "--adapter", "qv-none", "--config", dir.file("t.xml"), "--sheet", edited},
            planted);
    // Although rows 2 and 3 both fail, only row 2's message is printed: the first failure stops
    // the push, and the adapter name is never checked.
    EXPECT_EQ(r.rc, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "The MAC:AA:BB:CC:DD:EE:02 vid1 value:5000 " + kVidRule + "\npush: --sheet " +
                         edited + ": correct the row above in the sheet and push again\n");
    // If the opener did run, its arguments appear in the failure message.
    EXPECT_FALSE(std::filesystem::exists(dir.file("launched"))) << dir.read("launched");
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("ModifyXml")));

    // --mac picks the batch from the sheet. MAC 03 has no row, and that is reported instead of the
    // rule failures of the rows that exist.
    r = Cli(dir.path(),
            {"push", "--adapter", "qv-none", "--config", dir.file("t.xml"), "--sheet", edited,
             "--mac", "AA:BB:CC:DD:EE:01", "AA:BB:CC:DD:EE:03"},
            planted);
    EXPECT_EQ(r.rc, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "The MAC:AA:BB:CC:DD:EE:03 has no row in the parameter sheet.\n"
                     "push: --sheet " +
                         edited + ": the rows cannot be read for this batch\n");

    // "02:00:00:00:00:0a" is a well-formed MAC but has lowercase hex, so it does not match the
    // exported form and is refused like any unreadable cell.
    const std::string extra = EditedSheet(Export(), "02:00:00:00:00:0a");
    r = Cli(dir.path(),
            {"push", "--adapter", "qv-none", "--config", dir.file("t.xml"), "--sheet", extra},
            planted);
    EXPECT_EQ(r.rc, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "push: --sheet " + extra +
                         ": row 4: not a MAC address as exported (AA:BB:CC:DD:EE:FF): "
                         "02:00:00:00:00:0a\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("launched")));
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("ModifyXml")));
}

namespace {

// Lowercase hex SHA-256 of the bytes, in the form the CLI prints in its config and logo lines.
std::string Sha256Hex(const std::string& bytes) {
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

// The mask the CLI prints in place of both the old and the new value of a secret entry when
// --show-secrets is absent.
const std::string kDots = "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";

// Builds a 40 by 20 solid blue JPEG at quality 50 in memory and returns its bytes, to use as a
// logo file.
std::string SmallJpeg() {
    QImage img(40, 20, QImage::Format_RGB32);
    img.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "JPEG", 50);
    return bytes.toStdString();
}

// Adds helpers for push --dry-run: a sheet with changed cells, the expected config line for a
// written copy, and a check for batch reports.
class DryRunCliTest : public SheetCliTest {
protected:
    // The exported sheet with the first device's LOID, VLAN id and PPPoE
    // account changed (two devices are never given one account).
    std::string ChangedSheet() {
        // Only row 1 (MAC 01) is changed: LOID, vid, PPPoE user and PPPoE password. Row 2 keeps
        // the template's values, so no value repeats and no rule fails.
        auto book = XlsWorkbook::Create();
        EXPECT_TRUE(book->Load(Export()));
        XlsSheet& sheet = *book->GetSheet(0);
        sheet.WriteStr(1, 5, "loid-1");
        sheet.WriteStr(1, 2, "42");
        sheet.WriteStr(1, 3, "bob");
        sheet.WriteStr(1, 4, "hunter2");
        const std::string path = dir.file("changed.xls");
        EXPECT_TRUE(book->Save(path));
        return path;
    }
    // The expected line is MAC, "config", path, byte size and SHA-256, tab-separated. It reads the
    // file as it is at call time, so it must run after the CLI has written the copy.
    std::string ConfigLine(const char* mac, const std::string& path) const {
        const std::string bytes = qvtest::ReadFileBytes(path);
        return std::string(mac) + "\tconfig\t" + path + "\t" + std::to_string(bytes.size()) + "\t" +
               Sha256Hex(bytes) + "\n";
    }
    // The error_code overload makes a missing Log folder end the scan quietly, giving true, where
    // the throwing overload would abort the test.
    bool NoReport() const {
        std::error_code ec;
        // Any file or folder at any depth whose name starts with "batch-" counts as a report.
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir.file("Log"), ec))
            if (e.path().filename().string().rfind("batch-", 0) == 0)
                return false;
        return true;
    }
};

} // namespace

// No --adapter is given: a dry run needs none and opens none, yet still writes the per-device
// copies.
TEST_F(DryRunCliTest, PrintsEachDevicesChangesWithSecretsMaskedAndSendsNothing) {
    const std::string sheet = ChangedSheet();
    // No adapter: none is needed, and none is opened.
    const CliRun r =
        Cli(dir.path(), {"push", "--dry-run", "--config", dir.file("t.xml"), "--sheet", sheet});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Copies are named after the MAC with its separators removed, under ModifyXml.
    const std::string first = dir.file("ModifyXml/AABBCCDDEE01.xml");
    const std::string second = dir.file("ModifyXml/AABBCCDDEE02.xml");
    // The copies hold what the lines say they change.
    const std::string copy = dir.read("ModifyXml/AABBCCDDEE01.xml");
    for (const char* value : {"Value=\"42\"", "Value=\"bob\"", "Value=\"hunter2\""})
        EXPECT_NE(copy.find(value), std::string::npos) << value << "\n" << copy;
    // For each device, the config line comes first, then one entry line per changed template
    // entry, in template order: entry name, template value, device value. MAC 02 changed nothing,
    // so it gets only its config line.
    EXPECT_EQ(r.out, ConfigLine("AA:BB:CC:DD:EE:01", first) +
                         "AA:BB:CC:DD:EE:01\tentry\tLOID_OLD\ttheloid\tloid-1\n"
                         "AA:BB:CC:DD:EE:01\tentry\tvid\t41\t42\n"
                         "AA:BB:CC:DD:EE:01\tentry\tpppUser\talice\tbob\n"
                         "AA:BB:CC:DD:EE:01\tentry\tpppPasswd\t" +
                         kDots + "\t" + kDots + "\n" + ConfigLine("AA:BB:CC:DD:EE:02", second));
    // Neither the new nor the template PPPoE password appears anywhere in stdout.
    EXPECT_EQ(r.out.find("hunter2"), std::string::npos);
    EXPECT_EQ(r.out.find("secret"), std::string::npos);
    EXPECT_TRUE(NoReport());
    EXPECT_FALSE(std::filesystem::exists(dir.file("data.db")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("launched")));

    // --show-secrets prints the real values in place of the mask, in the same line layout.
    const CliRun shown = Cli(dir.path(), {"push", "--dry-run", "--show-secrets", "--config",
                                          dir.file("t.xml"), "--sheet", sheet});
    ASSERT_EQ(shown.rc, 0) << shown.err;
    EXPECT_NE(shown.out.find("AA:BB:CC:DD:EE:01\tentry\tpppPasswd\tsecret\thunter2\n"),
              std::string::npos)
        << shown.out;

    // --json: the same in one compact array.
    const CliRun json =
        Cli(dir.path(), {"push", "--dry-run", "--json", "--config", dir.file("t.xml"), "--sheet",
                         sheet, "--mac", "AA:BB:CC:DD:EE:01"});
    // Only MAC 01 is in the batch. The JSON has one object per device, with config holding bytes,
    // changes, path and sha256, keys in byte order and secrets still masked.
    ASSERT_EQ(json.rc, 0) << json.err;
    // This run rewrote the copy, so its size and hash are read back after the run.
    const std::string bytes = qvtest::ReadFileBytes(first);
    EXPECT_EQ(json.out,
              "[{\"config\":{\"bytes\":" + std::to_string(bytes.size()) +
                  ",\"changes\":[{\"device\":\"loid-1\",\"entry\":\"LOID_OLD\","
                  "\"template\":\"theloid\"},{\"device\":\"42\",\"entry\":\"vid\",\"template\":"
                  "\"41\"},{\"device\":\"bob\",\"entry\":\"pppUser\",\"template\":"
                  "\"alice\"},{\"device\":\"" +
                  kDots + "\",\"entry\":\"pppPasswd\",\"template\":\"" + kDots +
                  "\"}],\"path\":\"" + first + "\",\"sha256\":\"" + Sha256Hex(bytes) +
                  "\"},\"mac\":\"AA:BB:CC:DD:EE:01\"}]\n");

    // A logo alone: what each device would receive.
    dir.write("logo.jpg", SmallJpeg());
    // A logo alone needs no template or sheet; the lowercase dash MAC is printed in the uppercase
    // colon form.
    const CliRun logo = Cli(dir.path(), {"push", "--dry-run", "--logo", dir.file("logo.jpg"),
                                         "--mac", "aa-bb-cc-dd-ee-02"});
    ASSERT_EQ(logo.rc, 0) << logo.err;
    const std::string jpeg = dir.read("logo.jpg");
    // The size and hash are those of the JPEG file as given, so the line states exactly the bytes
    // each device would receive.
    EXPECT_EQ(logo.out, "AA:BB:CC:DD:EE:02\tlogo\t" + dir.file("logo.jpg") + "\t" +
                            std::to_string(jpeg.size()) + "\t" + Sha256Hex(jpeg) + "\n");
}

// The first run fills ModifyXml as the reference; the second writes the same copies under -o.
TEST_F(DryRunCliTest, AnOutputFolderGetsTheSameCopiesOwnerOnlyAndNeverThroughALink) {
    const std::string sheet = ChangedSheet();
    ASSERT_EQ(
        Cli(dir.path(), {"push", "--dry-run", "--config", dir.file("t.xml"), "--sheet", sheet}).rc,
        0);
    const CliRun r = Cli(dir.path(), {"push", "--dry-run", "--config", dir.file("t.xml"), "--sheet",
                                      sheet, "-o", dir.file("out/copies")});
    ASSERT_EQ(r.rc, 0) << r.err;
    struct stat st {};
    // lstat does not follow links, so a link to a folder would fail the S_ISDIR check here.
    ASSERT_EQ(lstat(dir.file("out/copies").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The created folder is owner-only (0700) and each copy is owner read/write (0600).
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const char* name : {"AABBCCDDEE01.xml", "AABBCCDDEE02.xml"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(dir.read(std::string("out/copies/") + name),
                  dir.read(std::string("ModifyXml/") + name));
        ASSERT_EQ(stat(dir.file(std::string("out/copies/") + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // With -o, the printed paths name the copies in the output folder and never those in
    // ModifyXml.
    EXPECT_EQ(r.out.find(dir.file("ModifyXml")), std::string::npos) << "the copies' paths";
    EXPECT_NE(r.out.find(dir.file("out/copies/AABBCCDDEE01.xml")), std::string::npos) << r.out;

    // A link in place of the folder is refused before anything is written.
    std::filesystem::create_directories(dir.file("elsewhere"));
    std::filesystem::create_symlink(dir.file("elsewhere"), dir.file("linked"));
    // The trailing-slash form is tried as well because a path ending in "/" resolves through the
    // link. Both forms must be refused.
    for (const std::string& target : {dir.file("linked"), dir.file("linked/")}) {
        const CliRun link = Cli(dir.path(), {"push", "--dry-run", "--config", dir.file("t.xml"),
                                             "--sheet", sheet, "-o", target});
        EXPECT_EQ(link.rc, 2);
        EXPECT_EQ(link.out, "");
        EXPECT_EQ(link.err, "push: -o " + target + ": a symbolic link; give the folder itself\n");
        // The link's target stays empty, so nothing was written before the refusal.
        EXPECT_TRUE(std::filesystem::is_empty(dir.file("elsewhere")));
    }
    // An existing regular file as -o is refused too, with its own message.
    dir.write("plain", "x");
    const CliRun file = Cli(dir.path(), {"push", "--dry-run", "--config", dir.file("t.xml"),
                                         "--sheet", sheet, "-o", dir.file("plain")});
    EXPECT_EQ(file.rc, 2);
    EXPECT_EQ(file.err, "push: -o " + dir.file("plain") + ": not a folder\n");
}

// Each case is run as a real push and as a dry run with -o; both must fail with code 2 and
// identical stderr.
TEST_F(DryRunCliTest, RefusesAsPushDoesAndWritesNothing) {
    const std::string edited = EditedSheet(Export());
    const std::string missing = dir.file("missing.xml");
    struct {
        const char* what;
        std::vector<std::string> args;
    } cases[] = {
        {"a row breaking a rule", {"--config", dir.file("t.xml"), "--sheet", edited}},
        {"a row missing",
         {"--config", dir.file("t.xml"), "--sheet", edited, "--mac", "AA:BB:CC:DD:EE:03"}},
        {"a missing template", {"--config", missing, "--mac", "AA:BB:CC:DD:EE:01"}},
        {"a template without .xml",
         {"--config", dir.file("sheet.xls"), "--mac", "AA:BB:CC:DD:EE:01"}},
    };
    // Written after the case table is built, which is fine because the table holds only paths. The
    // file exists but is not an .xml template.
    dir.write("sheet.xls", "not a template");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The real push names the qv-none adapter; the refusals come before any adapter is used.
        std::vector<std::string> push{"push", "--adapter", "qv-none"};
        push.insert(push.end(), c.args.begin(), c.args.end());
        const CliRun real = Cli(dir.path(), push, dir.file("planted"));
        std::vector<std::string> dry{"push", "--dry-run", "-o", dir.file("out")};
        dry.insert(dry.end(), c.args.begin(), c.args.end());
        const CliRun r = Cli(dir.path(), dry, dir.file("planted"));
        EXPECT_EQ(r.rc, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, real.err) << "the same messages as a push";
        EXPECT_EQ(real.rc, 2);
        EXPECT_FALSE(r.err.empty());
        // The -o folder is never created when the run is refused.
        EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
        EXPECT_TRUE(std::filesystem::is_empty(dir.file("ModifyXml")));
        EXPECT_TRUE(NoReport());
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("launched")));
}

// A sheet exported before any search has no radio columns, and this template
// keeps its LOID in the plain entries only: an unedited sheet must give each
// device the template's SSIDs, keys and LOID, not empty values.
TEST_F(DryRunCliTest, AnUneditedSheetWithoutRadioColumnsChangesNothing) {
    // This template has no ATM_VC_TBL block, so the sheet has no vid or PPPoE columns. Its LOID is
    // the plain LOID entry rather than LOID_OLD.
    dir.write("radio.xml", "<Value Name=\"LOID\" Value=\"plainloid\"/>\r\n"
                           "<Value Name=\"LOID_PASSWD\" Value=\"lpw\"/>\r\n"
                           "<Value Name=\"SUSER_PASSWORD\" Value=\"root\"/>\r\n"
                           "<Value Name=\"SSID\" Value=\"net5\"/>\r\n"
                           "<Value Name=\"WLAN_WPA_PSK\" Value=\"key5key5\"/>\r\n"
                           "<Value Name=\"WLAN1_SSID\" Value=\"net24\"/>\r\n"
                           "<Value Name=\"WLAN1_WPA_PSK\" Value=\"key24key24\"/>\r\n");
    const CliRun exported = Cli(dir.path(), {"sheet", "export", "--template", dir.file("radio.xml"),
                                             "--mac", "AA:BB:CC:DD:EE:01"});
    ASSERT_EQ(exported.rc, 0) << exported.err;
    const std::string sheet = exported.out.substr(0, exported.out.find('\n'));
    auto book = XlsWorkbook::Create();
    ASSERT_TRUE(book->Load(sheet));
    std::vector<std::string> header, row;
    for (int col = 0; col < 6; ++col) {
        header.push_back(book->GetSheet(0)->ReadStr(0, col).value_or(""));
        row.push_back(book->GetSheet(0)->ReadStr(1, col).value_or(""));
    }
    // Only five named columns: mac, loid, loidPassword, ploamPassword and loginPassword. The empty
    // sixth header shows that no SSID or key columns were exported.
    EXPECT_EQ(header,
              (std::vector<std::string>{"mac(*This column cannot be modified*)", "loid",
                                        "loidPassword", "ploamPassword", "loginPassword", ""}));
    EXPECT_EQ(row,
              (std::vector<std::string>{"AA:BB:CC:DD:EE:01", "plainloid", "lpw", "", "root", ""}));

    // Even with --show-secrets the output is just the config line: no entry lines means nothing
    // differs from the template.
    const CliRun r = Cli(dir.path(), {"push", "--dry-run", "--show-secrets", "--config",
                                      dir.file("radio.xml"), "--sheet", sheet});
    ASSERT_EQ(r.rc, 0) << r.err;
    const std::string copy = dir.file("ModifyXml/AABBCCDDEE01.xml");
    EXPECT_EQ(r.out, ConfigLine("AA:BB:CC:DD:EE:01", copy));
    // The copy still holds every template SSID, key and LOID value, not empty ones.
    for (const char* value :
         {"\"net5\"", "\"key5key5\"", "\"net24\"", "\"key24key24\"", "\"plainloid\"", "\"lpw\""})
        EXPECT_NE(dir.read("ModifyXml/AABBCCDDEE01.xml").find(value), std::string::npos) << value;
}

// --generate takes comma-separated item=value pairs: ssid is a pattern and key and password are
// lengths. It fills only cells that are empty.
TEST_F(SheetCliTest, GenerateFillsTheEmptyCellsWithValuesThatPass) {
    const CliRun r = Cli(dir.path(), {"sheet", "export", "--template", dir.file("t.xml"), "--mac",
                                      "aa:bb:cc:dd:ee:01", "AA-BB-CC-DD-EE-02", "--generate",
                                      "ssid=Net-{mac4},key=12,password=10", "--json"});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const QJsonObject out = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
    const std::string path = out.value(QStringLiteral("path")).toString().toStdString();
    const QJsonArray rows = out.value(QStringLiteral("rows")).toArray();
    ASSERT_EQ(rows.size(), 2);
    const auto cell = [&](int row, const char* column) {
        return rows[row].toObject().value(QLatin1String(column)).toString().toStdString();
    };
    // {mac4} is the last four hex digits of the MAC without separators: AA:BB:CC:DD:EE:01 gives
    // "EE01".
    EXPECT_EQ(cell(0, "ssid_2.4g"), "Net-EE01");
    EXPECT_EQ(cell(1, "ssid_2.4g"), "Net-EE02");
    // key=12 gives a 12-character key, and the two devices get different keys.
    EXPECT_EQ(cell(0, "wlanPsk_2.4g").size(), 12u);
    EXPECT_NE(cell(0, "wlanPsk_2.4g"), cell(1, "wlanPsk_2.4g"));
    // The template's login password is a value: kept, not generated.
    EXPECT_EQ(cell(0, "loginPassword"), "root");
    EXPECT_EQ(cell(1, "loginPassword"), "root");
    // The generated sheet is owner-only like any other export.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Each device its own account (the template's is the same for both),
    // then every generated value passes.
    auto book = XlsWorkbook::Create();
    ASSERT_TRUE(book->Load(path));
    XlsSheet& sheet = *book->GetSheet(0);
    // The first 20 header cells are searched for the pppUser1 and loid columns; each row gets
    // header-row values such as "loid-1" and "loid-2", so the template's shared account no longer
    // repeats.
    for (int c = 0; c < 20; ++c) {
        const std::string header = sheet.ReadStr(0, c).value_or("");
        for (int row = 1; row <= 2; ++row)
            if (header == "pppUser1" || header == "loid")
                sheet.WriteStr(row, c, header + "-" + std::to_string(row));
    }
    ASSERT_TRUE(book->Save(path));
    // Passing validation shows every generated value meets the same rules that validate checks.
    const CliRun valid =
        Cli(dir.path(), {"validate", "--template", dir.file("t.xml"), "--sheet", path});
    EXPECT_EQ(valid.rc, 0) << valid.out;
    EXPECT_EQ(valid.out, "");
}

// Each bad --generate list is refused with code 2, nothing on stdout and one stderr line naming
// the item.
TEST_F(SheetCliTest, GenerateRefusesABadListNamingTheItem) {
    const struct {
        const char* items;
        const char* err;
    } cases[] = {
        {"key=7", "sheet: --generate key=7: a key has 8 to 63 characters\n"},
        {"ssid=Net-{serial}",
         "sheet: --generate ssid=Net-{serial}: {serial} is not a field (the fields are {mac4}, "
         "{mac6} and {n})\n"},
        {"pin=4", "sheet: --generate pin: not an item (ssid, ssid5, key, key5, password)\n"},
        // A one-radio template has no 5 GHz cells to fill.
        {"key5=12", "sheet: --generate key5: the template has no 5 GHz radio\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.items);
        const CliRun r = Cli(dir.path(), {"sheet", "export", "--template", dir.file("t.xml"),
                                          "--mac", "aa:bb:cc:dd:ee:01", "--generate", c.items});
        EXPECT_EQ(r.rc, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    // No sheet was written for any of the refused lists.
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("ModifyExcel")));
}

TEST_F(SheetCliTest, ExportWritesTheFormatOfTheNameWithTheSameRows) {
    // Exports both devices to the given name with --json and returns the rows, after checking
    // owner-only mode and that the reported path is the name given.
    const auto rowsOf = [&](const std::string& name) {
        const CliRun r = Cli(dir.path(), {"sheet", "export", "--template", dir.file("t.xml"),
                                          "--mac", "aa:bb:cc:dd:ee:01", "AA-BB-CC-DD-EE-02", "-o",
                                          dir.file(name), "--json"});
        EXPECT_EQ(r.rc, 0) << r.err;
        EXPECT_EQ(r.err, "");
        struct stat st {};
        EXPECT_EQ(lstat(dir.file(name).c_str(), &st), 0);
        // 07777 also covers the setuid, setgid and sticky bits, so none of them may be set.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        const QJsonObject doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
        EXPECT_EQ(doc.value(QStringLiteral("path")).toString().toStdString(), dir.file(name));
        return doc.value(QStringLiteral("rows"));
    };
    // The .xls rows are the reference every other format is compared against.
    const QJsonValue xls = rowsOf("a.xls");
    ASSERT_EQ(xls.toArray().size(), 2);
    // The upper-case ".ODS" still selects ODS, so the extension is matched without regard to case.
    for (const char* name : {"a.xlsx", "a.ODS", "a.csv"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(rowsOf(name), xls);
    }
    // The formats are what their names say.
    EXPECT_EQ(dir.read("a.xlsx").substr(0, 2), "PK");
    // An ODS file is a zip that carries the OpenDocument spreadsheet media type string.
    EXPECT_NE(dir.read("a.ODS").find("application/vnd.oasis.opendocument.spreadsheet"),
              std::string::npos);
    // The CSV starts with a fixed three-byte prefix, followed by the quoted mac header cell and a
    // comma.
    EXPECT_EQ(dir.read("a.csv").rfind("\xEF\xBB\xBF\"mac(*This column cannot be modified*)\",", 0),
              0u);
    // Any other name gets the .xls workbook, as before.
    EXPECT_EQ(rowsOf("a.sheet"), xls);
    EXPECT_EQ(dir.read("a.sheet"), dir.read("a.xls"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("ModifyExcel")));
}

// Each malformed file is given to both validate and push --dry-run, and both must refuse it in the
// same way.
TEST_F(SheetCliTest, AHostileSheetIsRefusedNamingItsFault) {
    dir.write("quote.csv", "mac,loid\nAA:BB:CC:DD:EE:01,\"0012\n");
    // The loid cell holds a byte that is not valid UTF-8.
    dir.write("latin1.csv", "mac,loid\nAA:BB:CC:DD:EE:01,M\xFC\n");
    // Two bytes that begin like a zip but are not a full archive.
    dir.write("notzip.ods", "PK");
    for (const auto& [name, reason] : std::vector<std::pair<std::string, std::string>>{
             {"quote.csv", "line 2: a quoted field is not closed"},
             {"latin1.csv", "not UTF-8 text (line 2); save the sheet as CSV in UTF-8"},
             {"notzip.ods", "not a zip archive"}}) {
        SCOPED_TRACE(name);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"validate", "--template", dir.file("t.xml"), "--sheet",
                                       dir.file(name)},
              std::vector<std::string>{"push", "--dry-run", "--config", dir.file("t.xml"),
                                       "--sheet", dir.file(name)}}) {
            const CliRun r = Cli(dir.path(), args);
            EXPECT_EQ(r.rc, 2);
            EXPECT_EQ(r.out, "");
            // stderr is a fixed first line, then the command name (args[0]), the option, the file
            // and the reason.
            EXPECT_EQ(r.err, "Obtaining excel format information is incorrect!\n" + args[0] +
                                 ": --sheet " + dir.file(name) + ": " + reason + "\n");
        }
    }
}

// Exports the sheet to other formats with LibreOffice and checks that a dry run on each gives
// copies byte-identical to those from the .xls. The test is skipped when LibreOffice is not
// installed.
TEST_F(DryRunCliTest, EveryFormatSavedByLibreOfficeWritesTheCopiesOfTheXls) {
    if (!sheettest::HaveLibreOffice())
        GTEST_SKIP() << "LibreOffice is not installed";
    // The exported sheet as edited: an account with leading zeros and 20 digits.
    auto book = XlsWorkbook::Create();
    ASSERT_TRUE(book->Load(Export()));
    XlsSheet& sheet = *book->GetSheet(0);
    // Values that look numeric test whether leading zeros and all digits survive conversion. Row 2
    // also gets "bob", so the two rows do not share an account.
    sheet.WriteStr(1, 3, "0012345678901234567890");
    sheet.WriteStr(2, 5, "0098765");
    sheet.WriteStr(2, 3, "bob");
    ASSERT_TRUE(book->Save(dir.file("edited.xls")));
    // The reference copies, taken straight from the .xls, must hold both values exactly as typed.
    const CliRun ref = Cli(dir.path(), {"push", "--dry-run", "--config", dir.file("t.xml"),
                                        "--sheet", dir.file("edited.xls"), "-o", dir.file("ref")});
    ASSERT_EQ(ref.rc, 0) << ref.err;
    const std::string first = dir.read("ref/AABBCCDDEE01.xml");
    ASSERT_NE(first.find("Value=\"0012345678901234567890\""), std::string::npos) << first;
    ASSERT_NE(dir.read("ref/AABBCCDDEE02.xml").find("Value=\"0098765\""), std::string::npos);

    const std::string lo = dir.file("lo");
    std::filesystem::create_directories(lo);
    // The first two items are plain target formats; the csv item also passes the export options
    // the converter takes for CSV.
    for (const char* filter : {"xlsx", "ods", "csv:Text - txt - csv (StarCalc):44,34,76"})
        ASSERT_TRUE(sheettest::LibreOfficeConvert({dir.file("edited.xls")}, filter, lo)) << filter;
    for (const char* suffix : {"xlsx", "ods", "csv"}) {
        SCOPED_TRACE(suffix);
        const std::string out = dir.file(std::string("out-") + suffix);
        const CliRun r = Cli(dir.path(), {"push", "--dry-run", "--config", dir.file("t.xml"),
                                          "--sheet", lo + "/edited." + suffix, "-o", out});
        ASSERT_EQ(r.rc, 0) << r.err;
        // Each copy made from a converted sheet must match the reference byte for byte, so any
        // cell read back as a number instead of text would show up here.
        for (const char* copy : {"/AABBCCDDEE01.xml", "/AABBCCDDEE02.xml"})
            EXPECT_EQ(qvtest::ReadFileBytes(out + copy), dir.read(std::string("ref") + copy))
                << copy;
    }
}
