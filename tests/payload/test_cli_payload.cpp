// The command line's options, help, rewrite and validate, run as a script
// would run them. Every check compares the whole of stdout and stderr, so an
// extra message, a lost one or a wrong stream is seen.

#include "tests/support/TestSupport.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QProcess>
#include <QStringList>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using qvtest::TempProgramDir;

// The exit code of one CLI run, or -1 when the process did not exit normally, with everything it
// wrote to stdout and stderr.
struct CliRun {
    int code;
    std::string out;
    std::string err;
};

// Puts --home HOME in front only when home is non-empty, so {} tests the program without a home
// option. Waits up to 30 seconds and reads both streams whole.
CliRun Cli(const std::string& home, const std::vector<std::string>& args) {
    QStringList list;
    if (!home.empty())
        list << QStringLiteral("--home") << QString::fromStdString(home);
    for (const auto& a : args)
        list << QString::fromStdString(a);
    QProcess p;
    p.start(QString::fromStdString(qvtest::BinDir() + "quorvantix-cli"), list);
    EXPECT_TRUE(p.waitForFinished(30000));
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            p.readAllStandardOutput().toStdString(), p.readAllStandardError().toStdString()};
}

// Compares code, stdout and stderr in full. The stderr text is printed when the code differs,
// since that is where a wrong code is explained.
void ExpectRun(const CliRun& r, int code, const std::string& out, const std::string& err) {
    EXPECT_EQ(r.code, code) << r.err;
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
}

// The two lines every usage error of a command ends with: the command's synopsis, then a pointer
// to its --help.
std::string Usage(const char* command, const char* synopsis) {
    return std::string("Usage: quorvantix-cli ") + command + " " + synopsis +
           "\nTry 'quorvantix-cli " + command + " --help' for more information.\n";
}

// The synopses as the usage lines print them; a change in a command's options has to change these
// strings too.
const char* kPushSynopsis =
    "--adapter IFACE (--mac MAC... | --all | --sheet FILE.xls | --retry REPORT.json) "
    "[--config FILE.xml] [--pool NAME] [--logo FILE.jpg] [OPTIONS]";
const char* kRewriteSynopsis = "--template FILE.xml --mac MAC [--params FILE.json] [-o FILE]";
const char* kValidateSynopsis =
    "--template FILE.xml (--sheet FILE.xls | --params FILE.json [--wlan]) [--json]";

TEST(CliOptions, EveryCommandHasItsOwnHelpOnStdout) {
    for (const char* command :
         {"adapters", "discover", "push", "rewrite", "sheet", "validate", "label"}) {
        SCOPED_TRACE(command);
        // The same help must come from "COMMAND --help", "help COMMAND" and "COMMAND -h". It goes
        // to stdout with exit 0 and has Options, Output and Exit codes sections.
        const CliRun asOption = Cli({}, {command, "--help"});
        const CliRun asCommand = Cli({}, {"help", command});
        const CliRun shortOption = Cli({}, {command, "-h"});
        EXPECT_EQ(asOption.code, 0);
        EXPECT_EQ(asOption.err, "");
        EXPECT_EQ(asOption.out.rfind(std::string("Usage: quorvantix-cli ") + command, 0), 0u)
            << asOption.out;
        for (const char* part : {"\nOptions:\n", "\nOutput:\n", "\nExit codes:\n", "--help"})
            EXPECT_NE(asOption.out.find(part), std::string::npos) << part;
        ExpectRun(asCommand, 0, asOption.out, "");
        ExpectRun(shortOption, 0, asOption.out, "");
    }
    // The main help lists every command on a line of its own, led by two spaces and followed by a
    // space.
    const CliRun main = Cli({}, {"--help"});
    EXPECT_EQ(main.code, 0);
    EXPECT_EQ(main.err, "");
    for (const char* command :
         {"adapters", "discover", "push", "rewrite", "sheet", "validate", "label"})
        EXPECT_NE(main.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
    const CliRun version = Cli({}, {"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.err, "");
    ASSERT_FALSE(version.out.empty());
    // find('\n') equal to size - 1 means the only newline is the last byte.
    EXPECT_EQ(version.out.find('\n'), version.out.size() - 1) << "one line ending in a newline";
}

TEST(CliOptions, UsageErrorsGoToStderrWithTheCommandsUsage) {
    TempProgramDir dir;
    // Errors that come before any command is known end with the main usage instead of a command's.
    const std::string mainUsage =
        "Usage: quorvantix-cli [--home DIR] [STATION OPTIONS] COMMAND [OPTIONS]\n"
        "Try 'quorvantix-cli --help' for more information.\n";
    struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"push", "--adapter"},
         "push: Missing value after '--adapter'.\n" + Usage("push", kPushSynopsis)},
        {{"push", "--adapter", "x", "--bogus"},
         "push: Unknown option 'bogus'.\n" + Usage("push", kPushSynopsis)},
        {{"push", "--adapter", "x"},
         "push: give --mac MAC..., --all, --sheet FILE.xls or --retry REPORT.json\n" +
             Usage("push", kPushSynopsis)},
        {{"push", "--adapter", "x", "--all", "--mac", "00:1A:2B:3C:4D:5E"},
         "push: give either --mac MAC... or --all, not both\n" + Usage("push", kPushSynopsis)},
        {{"push", "--all", "--config", "t.xml"},
         "push: --adapter is required\n" + Usage("push", kPushSynopsis)},
        {{"push", "--adapter", "x", "--all", "--broadcasts", "0"},
         "push: --broadcasts needs a whole number from 1 to 100000, not '0'\n" +
             Usage("push", kPushSynopsis)},
        {{"push", "--adapter", "x", "--all", "--wait=soon"},
         "push: --wait needs a whole number from 0 to 100000000, not 'soon'\n" +
             Usage("push", kPushSynopsis)},
        {{"push", "--adapter", "x", "--all", "stray"},
         "push: unexpected argument stray\n" + Usage("push", kPushSynopsis)},
        {{"push", "--dry-run", "--all", "--config", "t.xml"},
         "push: --dry-run makes no search: give --mac MAC... or --sheet FILE.xls\n" +
             Usage("push", kPushSynopsis)},
        {{"push", "--dry-run", "--retry", "r.json"},
         "push: --dry-run makes no search: give --mac MAC... or --sheet FILE.xls\n" +
             Usage("push", kPushSynopsis)},
        {{"push", "--adapter", "x", "--all", "-o", "out"},
         "push: -o and --show-secrets belong to --dry-run\n" + Usage("push", kPushSynopsis)},
        {{"push", "--adapter", "x", "--all", "--show-secrets"},
         "push: -o and --show-secrets belong to --dry-run\n" + Usage("push", kPushSynopsis)},
        {{"rewrite", "--mac", "00:1A:2B:3C:4D:5E"},
         "rewrite: --template and --mac are required\n" + Usage("rewrite", kRewriteSynopsis)},
        {{"validate", "--template", "t.xml"},
         "validate: give either --sheet FILE.xls or --params FILE.json\n" +
             Usage("validate", kValidateSynopsis)},
        {{"sheet", "import"},
         "sheet export: unknown sub-command import\n" +
             Usage("sheet export", "--template FILE.xml [--adapter IFACE [--broadcasts N]] "
                                   "(--mac MAC... | --all) [--generate ITEMS] [-o FILE] [--json]")},
        {{"adapters", "--json", "x"},
         "adapters: unexpected argument x\n" + Usage("adapters", "[--json]")},
        {{"frobnicate"}, "quorvantix-cli: unknown command: frobnicate\n" + mainUsage},
        {{}, "quorvantix-cli: a command is required\n" + mainUsage},
        {{"help", "frobnicate"}, "quorvantix-cli: unknown command: frobnicate\n" + mainUsage},
    };
    // Every usage error exits 2 with empty stdout; stderr holds the reason, then the usage.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0]);
        ExpectRun(Cli(dir.path(), c.args), 2, "", c.err);
    }
    // No run creates data.db in the home, so every one of these options is refused before the
    // record store is opened.
    EXPECT_FALSE(std::filesystem::exists(dir.file("data.db")));
}

// A small valid JPEG (40 by 20 pixels, blue, quality 50), so a refusal of it can only come from
// its file name.
std::string SmallJpeg() {
    QImage img(40, 20, QImage::Format_RGB32);
    img.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "JPEG", 50);
    return bytes.toStdString();
}

TEST(CliRewrite, WritesTheCopyWhereTheProgramDoes) {
    TempProgramDir dir;
    dir.write("ModifyXml/.keep", "");
    // The template has LF ends. The rewritten copy comes back with CRLF ends and an indented SSID
    // line, its value replaced by ssid_5g's "five".
    dir.write("t.xml", "WLAN_A\nWLAN1_B\n<Value Name=\"SSID\" Value=\"a\"/>\n");
    dir.write("p.json", R"({"ssid_5g": "five", "vid1": "7"})");
    const std::string copy = dir.file("ModifyXml/001A2B3C4D5E.xml");
    const std::string rewritten =
        "WLAN_A\r\nWLAN1_B\r\n  <Value Name=\"SSID\" Value=\"five\"/>\r\n";
    // rewrite prints only the copy's path: ModifyXml/, then the MAC in upper case without
    // separators, then .xml.
    ExpectRun(Cli(dir.path(), {"rewrite", "--template", dir.file("t.xml"), "--mac",
                               "00:1A:2B:3C:4D:5E", "--params", dir.file("p.json")}),
              0, copy + "\n", "");
    EXPECT_EQ(dir.read("ModifyXml/001A2B3C4D5E.xml"), rewritten);
    // Without --params the template is copied unchanged.
    ExpectRun(
        Cli(dir.path(), {"rewrite", "--template", dir.file("t.xml"), "--mac", "00:1A:2B:3C:4D:5E"}),
        0, copy + "\n", "");
    // Without --params the copy is the template byte for byte, LF ends included.
    EXPECT_EQ(dir.read("ModifyXml/001A2B3C4D5E.xml"), dir.read("t.xml"));

    // Every spelling of one MAC, and "--opt=value", give the one upper-case copy.
    for (const char* mac : {"00:1a:2b:3c:4d:5e", "00-1A-2B-3C-4D-5E", "00-1a-2B-3c-4D-5e"}) {
        SCOPED_TRACE(mac);
        std::filesystem::remove(copy);
        // The --opt=value form is tried here as well; each MAC spelling must lead to the same file
        // name and content.
        ExpectRun(Cli(dir.path(), {"rewrite", "--template=" + dir.file("t.xml"),
                                   std::string("--mac=") + mac, "--params", dir.file("p.json")}),
                  0, copy + "\n", "");
        EXPECT_EQ(dir.read("ModifyXml/001A2B3C4D5E.xml"), rewritten);
    }
    // Counting ModifyXml's entries proves that no spelling left a copy of its own.
    int files = 0;
    for ([[maybe_unused]] const auto& e :
         std::filesystem::directory_iterator(dir.file("ModifyXml")))
        ++files;
    EXPECT_EQ(files, 2) << ".keep and the one copy";

    // -o: the copy goes to the named file, readable by its owner only, and
    // no second copy stays behind in ModifyXml.
    std::filesystem::remove(copy);
    ExpectRun(
        Cli(dir.path(), {"rewrite", "--template", dir.file("t.xml"), "--mac", "00:1A:2B:3C:4D:5E",
                         "--params", dir.file("p.json"), "-o", dir.file("mine.xml")}),
        0, dir.file("mine.xml") + "\n", "");
    // -o writes the same rewritten text to the named file, prints that path, and gives the file
    // mode 0600.
    EXPECT_EQ(dir.read("mine.xml"), rewritten);
    struct stat st {};
    ASSERT_EQ(stat(dir.file("mine.xml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(copy));
}

TEST(CliRewrite, ParameterFilesUseTheSheetsColumnNames) {
    TempProgramDir dir;
    dir.write("ModifyXml/.keep", "");
    dir.write("t.xml", "WLAN_A\nWLAN1_B\n<ATM_VC_TBL>\n<Value Name=\"vid\" Value=\"5\"/>\n"
                       "<Value Name=\"pppUser\" Value=\"u\"/>\n<Value Name=\"ChannelMode\" "
                       "Value=\"2\"/>\n<Value Name=\"SSID\" Value=\"a\"/>\n"
                       "<Value Name=\"WPAPSK\" Value=\"b\"/>\n");
    // Three spellings of one record: the sheet's column names, older keys with an array per WAN,
    // and an array of records. From the array, the record whose MAC matches --mac regardless of
    // case is taken.
    struct {
        const char* name;
        const char* json;
    } spellings[] = {
        {"sheet columns",
         R"({"mac":"00:1A:2B:3C:4D:5E","vid1":"10","pppUser1":"alice","ssid_5g":"five",
             "wlanPsk_5g":"fivekey1","ssid_2.4g":"two","wlanPsk_2.4g":"twokey12"})"},
        {"older keys",
         R"({"mac":"00:1A:2B:3C:4D:5E","wanCount":1,"vid":["10"],"pppUser":["alice"],
             "ssid5g":"five","wlanPsk5g":"fivekey1","ssid24g":"two","wlanPsk24g":"twokey12"})"},
        {"an array, chosen by MAC",
         R"([{"mac":"00:1A:2B:3C:4D:01","vid1":"99"},
             {"mac":"00:1a:2b:3c:4d:5e","vid1":"10","pppUser1":"alice","ssid_5g":"five",
              "wlanPsk_5g":"fivekey1","ssid_2.4g":"two","wlanPsk_2.4g":"twokey12"}])"},
    };
    std::string first;
    for (const auto& s : spellings) {
        SCOPED_TRACE(s.name);
        dir.write("p.json", s.json);
        ExpectRun(Cli(dir.path(), {"rewrite", "--template", dir.file("t.xml"), "--mac",
                                   "00:1A:2B:3C:4D:5E", "--params", dir.file("p.json")}),
                  0, dir.file("ModifyXml/001A2B3C4D5E.xml") + "\n", "");
        const std::string copy = dir.read("ModifyXml/001A2B3C4D5E.xml");
        EXPECT_NE(copy.find("Value=\"10\""), std::string::npos) << copy;
        EXPECT_NE(copy.find("Value=\"alice\""), std::string::npos) << copy;
        EXPECT_NE(copy.find("Value=\"five\""), std::string::npos) << copy;
        // The first spelling's copy is the reference that the others must equal byte for byte.
        if (first.empty())
            first = copy;
        EXPECT_EQ(copy, first);
    }
}

TEST(CliRewrite, RefusalsNameTheFileOrOption) {
    TempProgramDir dir;
    dir.write("t.xml", "x\n");
    dir.write("bad.json", "[1,2]");
    dir.write("unknown.json", R"({"mac":"00:1A:2B:3C:4D:5E","ssid":"typo"})");
    // In typed.json the second record's loid is an array and is reported as item 2. bad.json's
    // first element is a number, reported as item 1, so items are counted from 1.
    dir.write("typed.json", R"([{"vid1":"1"},{"loid":[1]}])");
    // two.json holds records, but none for the MAC given, so the error names the MAC it searched
    // for.
    dir.write("two.json", R"([{"mac":"00:1A:2B:3C:4D:01"},{"mac":"00:1A:2B:3C:4D:02"}])");
    const std::string mac = "00:1A:2B:3C:4D:5E";
    const std::string rw = "rewrite";
    // Each refusal exits 2 with empty stdout. Its last stderr line names the option, the file and
    // the reason; a folder given as template also prints the program's own message first.
    struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{rw, "--template", dir.file("t.xml"), "--mac", "00:1A"},
         "rewrite: --mac 00:1A: not a MAC address\n"},
        {{rw, "--template", dir.file("t.xml"), "--mac", "00:1a-2b:3c:4d:5e"},
         "rewrite: --mac 00:1a-2b:3c:4d:5e: not a MAC address\n"},
        {{rw, "--template", dir.file("t.xml"), "--mac", "001a2b3c4d5"},
         "rewrite: --mac 001a2b3c4d5: not a MAC address\n"},
        {{rw, "--template", dir.file("none.xml"), "--mac", mac},
         "rewrite: --template " + dir.file("none.xml") + ": no such file\n"},
        {{rw, "--template", dir.path(), "--mac", mac},
         "Quorvantix: Xml file is not a regular file!\nrewrite: --template " + dir.path() +
             ": not a regular file\n"},
        {{rw, "--template", dir.file("t.xml"), "--mac", mac, "--params", dir.file("bad.json")},
         "rewrite: --params " + dir.file("bad.json") + ": item 1 is not an object\n"},
        {{rw, "--template", dir.file("t.xml"), "--mac", mac, "--params", dir.file("none.json")},
         "rewrite: --params " + dir.file("none.json") +
             ": cannot read this file (a regular file of at most 16 MiB is needed)\n"},
        {{rw, "--template", dir.file("t.xml"), "--mac", mac, "--params", dir.file("unknown.json")},
         "rewrite: --params " + dir.file("unknown.json") + ": unknown key \"ssid\"\n"},
        {{rw, "--template", dir.file("t.xml"), "--mac", mac, "--params", dir.file("typed.json")},
         "rewrite: --params " + dir.file("typed.json") + ": item 2: \"loid\" must be a string\n"},
        {{rw, "--template", dir.file("t.xml"), "--mac", mac, "--params", dir.file("two.json")},
         "rewrite: --params " + dir.file("two.json") + ": no record has \"mac\": \"" + mac +
             "\"\n"},
    };
    for (const auto& c : cases)
        ExpectRun(Cli(dir.path(), c.args), 2, "", c.err);
    // A folder where the copy belongs: the copy cannot be written.
    dir.write("ModifyXml/001A2B3C4D5E.xml/keep", "");
    dir.write("p.json", "{}");
    ExpectRun(Cli(dir.path(), {rw, "--template", dir.file("t.xml"), "--mac", mac, "--params",
                               dir.file("p.json")}),
              2, "",
              "Quorvantix: Modify New Xml file fail!\nrewrite: the copy for " + mac +
                  " cannot be written to " + dir.file("ModifyXml/001A2B3C4D5E.xml") + "\n");
}

// A template with one WAN entry, whose vid the validation checks against the range in kVidRule.
const char* kVidTemplate = "ATM_VC_TBL\n<Value Name=\"vid\" Value=\"5\"/>\n"
                           "<Value Name=\"ChannelMode\" Value=\"1\"/>\n";
const char* kVidRule = "is invalid. Please check that the following rules are met:VLAN ID "
                       "must be an integer ranging from 1 to 4094!";

TEST(CliValidate, ReportsEveryFailingRecord) {
    TempProgramDir dir;
    dir.write("t.xml", kVidTemplate);
    dir.write("ok.json", R"([{"mac": "AA:AA:AA:AA:AA:AA", "vid1": "10",
                             "loginPassword": "admin"}])");
    dir.write("one.json", R"({"mac": "AA:AA:AA:AA:AA:AA", "vid1": "10",
                             "loginPassword": "admin"})");
    // Record 01's vid1 4095 is a JSON number and is still checked, failing as over 4094. Record
    // 02's "7" passes, and record 03's "0" fails as under 1, so only 01 and 03 are reported.
    dir.write("bad.json", R"([{"mac": "AA:AA:AA:AA:AA:01", "vid1": 4095, "loginPassword": "admin"},
                              {"mac": "AA:AA:AA:AA:AA:02", "vid1": "7", "loginPassword": "admin"},
                              {"mac": "AA:AA:AA:AA:AA:03", "vid1": "0", "loginPassword": "a b"}])");
    // A valid record gives exit 0 and no output, whether given in an array or as a single object.
    ExpectRun(Cli(dir.path(),
                  {"validate", "--template", dir.file("t.xml"), "--params", dir.file("ok.json")}),
              0, "", "");
    ExpectRun(Cli(dir.path(),
                  {"validate", "--template", dir.file("t.xml"), "--params", dir.file("one.json")}),
              0, "", "");
    // Failures go to stdout, one tab-separated line of MAC, column and rule for each, with exit 1.
    ExpectRun(Cli(dir.path(),
                  {"validate", "--template", dir.file("t.xml"), "--params", dir.file("bad.json")}),
              1,
              std::string("AA:AA:AA:AA:AA:01\tvid1\tThe MAC:AA:AA:AA:AA:AA:01 vid1 value:4095 ") +
                  kVidRule + "\nAA:AA:AA:AA:AA:03\tvid1\tThe MAC:AA:AA:AA:AA:AA:03 vid1 value:0 " +
                  kVidRule + "\n",
              "");
    // --json prints the same failures as one JSON array on a single line.
    const CliRun json = Cli(dir.path(), {"validate", "--template", dir.file("t.xml"), "--params",
                                         dir.file("bad.json"), "--json"});
    EXPECT_EQ(json.code, 1);
    EXPECT_EQ(json.err, "");
    EXPECT_EQ(json.out, std::string("[{\"column\":\"vid1\",\"mac\":\"AA:AA:AA:AA:AA:01\","
                                    "\"rule\":\"The MAC:AA:AA:AA:AA:AA:01 vid1 value:4095 ") +
                            kVidRule +
                            "\"},{\"column\":\"vid1\",\"mac\":\"AA:AA:AA:AA:AA:03\","
                            "\"rule\":\"The MAC:AA:AA:AA:AA:AA:03 vid1 value:0 " +
                            kVidRule + "\"}]\n");
    // With --wlan the radio fields are tested too.
    const CliRun wlan = Cli(dir.path(), {"validate", "--template", dir.file("t.xml"), "--params",
                                         dir.file("ok.json"), "--wlan"});
    EXPECT_EQ(wlan.code, 1);
    EXPECT_EQ(wlan.err, "");
    EXPECT_EQ(wlan.out.rfind("AA:AA:AA:AA:AA:AA\tssid_2.4g\tThe MAC:AA:AA:AA:AA:AA:AA ssid_2.4g "
                             "is invalid.",
                             0),
              0u)
        << wlan.out;
    EXPECT_EQ(wlan.out.find('\n'), wlan.out.size() - 1) << wlan.out;
    // A missing template: the program's message, then which file and why.
    ExpectRun(Cli(dir.path(), {"validate", "--template", dir.file("none.xml"), "--params",
                               dir.file("ok.json")}),
              2, "",
              "Quorvantix: Analysis xml settting error?\nvalidate: --template " +
                  dir.file("none.xml") + ": no such file\n");
}

} // namespace

namespace {

TEST(CliPush, RefusedInputExitsTwoAndWritesNothing) {
    TempProgramDir dir;
    // Each refusal below exits 2 with nothing on stdout, and no copy for the MAC is left in
    // ModifyXml.
    dir.write("ModifyXml/.keep", "");
    dir.write("t.xml", "<Value Name=\"LOID\" Value=\"x\"/>\n");
    dir.write("T.XML", "x\n");
    // big.xml is one byte over the 300000-byte template limit, and big.jpg one byte over the
    // 6000-byte picture limit named in the messages.
    dir.write("big.xml", std::string(300001, 'x'));
    dir.write("LOGO.JPG", SmallJpeg()); // a picture the chooser takes, refused by its name
    dir.write("big.jpg", std::string(6001, 'x'));
    const std::string mac = "00:1A:2B:3C:4D:5E";
    // When --logo and --config are both refused, as with LOGO.JPG and T.XML, only the logo's
    // refusal is shown. An unknown adapter is refused once the template it is given with has
    // passed.
    struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"push", "--adapter", "x", "--mac", "00:1A:2B"},
         "push: --mac 00:1A:2B: not a MAC address\n"},
        {{"push", "--adapter", "x", "--all"},
         "Please choose xml or logo info!\npush: give --config FILE.xml, --logo FILE.jpg or "
         "both\n"},
        {{"push", "--adapter", "x", "--all", "--config", dir.file("none.xml")},
         "push: --config " + dir.file("none.xml") + ": no such file\n"},
        {{"push", "--adapter", "x", "--all", "--sheet", dir.file("ModifyXml")},
         "push: --sheet " + dir.file("ModifyXml") + ": not a regular file\n"},
        {{"push", "--adapter", "x", "--all", "--config", dir.file("big.xml")},
         "Quorvantix: Xml file cannot be larger than 300000 bytes!\npush: --config " +
             dir.file("big.xml") + ": the template is refused\n"},
        {{"push", "--adapter", "x", "--all", "--logo", dir.file("big.jpg")},
         "Quorvantix: Picture file cannot be larger than 6000 bytes!\npush: --logo " +
             dir.file("big.jpg") + ": the picture is refused\n"},
        {{"push", "--adapter", "x", "--all", "--logo", dir.file("LOGO.JPG"), "--config",
          dir.file("T.XML")},
         "Quorvantix: Modify file is not .jpg file!\npush: --logo " + dir.file("LOGO.JPG") +
             ": the name must end in .jpg\n"},
        {{"push", "--adapter", "x", "--all", "--config", dir.file("T.XML")},
         "Quorvantix: Modify file is not .xml file!\npush: --config " + dir.file("T.XML") +
             ": the name must end in .xml\n"},
        {{"push", "--adapter", "no-such-adapter", "--mac", mac, "--config", dir.file("t.xml")},
         "push: --adapter no-such-adapter: no such adapter\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        ExpectRun(Cli(dir.path(), c.args), 2, "", c.err);
    }
    EXPECT_FALSE(std::filesystem::exists(dir.file("ModifyXml/001A2B3C4D5E.xml")));
}

// --mac takes a MAC in either case with ':', '-' or no separator: every
// spelling is the same device, named in the upper-case colon form.
TEST(CliPush, EverySpellingOfAMacIsTheSameDevice) {
    TempProgramDir dir;
    dir.write("t.xml", "<Value Name=\"LOID\" Value=\"x\"/>\n");
    // The dry run's first line is the MAC, the kind and the copy's path; each spelling under test
    // is given together with "02000000000A".
    const std::string shown =
        "02:00:00:00:00:0A\tconfig\t" + dir.file("ModifyXml/02000000000A.xml");
    for (const char* spelling :
         {"02:00:00:00:00:0A", "02:00:00:00:00:0a", "02-00-00-00-00-0a", "02000000000a"}) {
        SCOPED_TRACE(spelling);
        const CliRun r = Cli(dir.path(), {"push", "--dry-run", "--config", dir.file("t.xml"),
                                          "--mac", spelling, "--mac", "02000000000A"});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind(shown, 0), 0u) << r.out;
        // Searching from position 1 skips the line's own MAC, so a second device line for the
        // other spelling would be found.
        EXPECT_EQ(r.out.find("02:00:00:00:00:0A", 1), std::string::npos) << "one device: " << r.out;
    }
}

// Special files as templates or parameters: refused at once, never waited on
// or read without end.
TEST(CliHostileInput, FifoAndDeviceTemplatesAreRefusedAtOnce) {
    TempProgramDir dir;
    dir.write("ModifyXml/.keep", "");
    dir.write("ok.json", R"([{"mac": "AA:AA:AA:AA:AA:AA", "loginPassword": "admin"}])");
    dir.write("ok.xml", "x\n");
    // A FIFO with no writer blocks whoever opens it for reading, so a run that opened it would
    // hang until Cli's 30-second wait failed.
    ASSERT_EQ(::mkfifo(dir.file("fifo.xml").c_str(), 0600), 0);
    const std::string mac = "00:1A:2B:3C:4D:5E";
    // /dev/zero reads without end, covering the other way a special file could hold a run.
    for (const std::string& t : {dir.file("fifo.xml"), std::string("/dev/zero")}) {
        SCOPED_TRACE(t);
        struct {
            std::vector<std::string> args;
            const char* message;
        } cases[] = {
            {{"validate", "--template", t, "--params", dir.file("ok.json")},
             "Analysis xml settting error?"},
            {{"validate", "--template", dir.file("ok.xml"), "--params", t}, "cannot read"},
            {{"rewrite", "--template", dir.file("ok.xml"), "--mac", mac, "--params", t},
             "cannot read"},
            {{"rewrite", "--template", t, "--mac", mac}, "Xml file is not a regular file!"},
            {{"push", "--adapter", "x", "--mac", mac, "--config", t},
             "Xml file is not a regular file!"},
            {{"push", "--adapter", "x", "--mac", mac, "--logo", t},
             "Picture file is not a regular file!"},
        };
        // Every place that takes a template, a parameter file or a picture must refuse the special
        // file with exit 2 and its own message.
        for (const auto& c : cases) {
            SCOPED_TRACE(c.args[0]);
            CliRun r = Cli(dir.path(), c.args);
            EXPECT_EQ(r.code, 2);
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        }
    }
}

TEST(CliHostileInput, ACutTemplateValueIsRefusedByName) {
    TempProgramDir dir;
    // A 64-byte pppUser value, one byte over the 63 the message names, must be refused by its
    // entry and WAN number rather than cut.
    dir.write("t.xml", "<ATM_VC_TBL>\n<Value Name=\"pppUser\" Value=\"" + std::string(64, 'u') +
                           "\"/>\n<Value Name=\"ChannelMode\" Value=\"2\"/>\n");
    CliRun r = Cli(dir.path(), {"sheet", "export", "--template", dir.file("t.xml"), "--mac",
                                "00:1A:2B:3C:4D:5E"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("The template's entry pppUser of WAN connection 1 is longer than 63 "
                         "bytes!"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
}

// A home holding only the operator's files gets its working folders at the
// start; one that cannot have them is refused before any command runs.
TEST(CliFolders, TheWorkingFoldersAreMadeAtTheStartOrTheHomeIsRefused) {
    const struct {
        const char* what;
        const char* blocked; // what is in the place of ModifyXml/
        int code;
        const char* reason;
    } cases[] = {
        {"missing", nullptr, 0, nullptr},
        {"a file", "file", 2, "exists and is not a folder"},
        {"a link to a folder", "link", 2, "is a symbolic link"},
    };
    // Each case gets a fresh home holding only t.xml. ModifyXml is missing, a plain file, or a
    // link to the elsewhere folder.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempProgramDir dir;
        dir.write("home/t.xml", "<Value Name=\"LOID\" Value=\"x\"/>\r\n");
        std::filesystem::create_directories(dir.file("elsewhere"));
        const std::string modifyXml = dir.file("home/ModifyXml");
        if (c.blocked && std::string(c.blocked) == "file")
            dir.write("home/ModifyXml", "x");
        if (c.blocked && std::string(c.blocked) == "link") {
            ASSERT_EQ(::symlink(dir.file("elsewhere").c_str(), modifyXml.c_str()), 0);
        }
        const CliRun r =
            Cli(dir.file("home"), {"push", "--dry-run", "--config", dir.file("home/t.xml"), "--mac",
                                   "02:00:00:00:00:01"});
        EXPECT_EQ(r.code, c.code) << r.err;
        // elsewhere stays empty in every case, so nothing is written through the link.
        EXPECT_TRUE(std::filesystem::is_empty(dir.file("elsewhere")));
        // A refused home writes nothing to stdout and names the blocked path and the reason.
        if (c.reason) {
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find(modifyXml), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
            continue;
        }
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(dir.read("home/ModifyXml/020000000001.xml"), dir.read("home/t.xml"));
        // lstat rather than stat, so a link to a folder would not pass as a folder; each working
        // folder must have mode 0700.
        for (const char* sub : {"ModifyXml", "ModifyExcel", "Log"}) {
            struct stat st {};
            ASSERT_EQ(::lstat(dir.file(std::string("home/") + sub).c_str(), &st), 0) << sub;
            EXPECT_TRUE(S_ISDIR(st.st_mode)) << sub;
            EXPECT_EQ(st.st_mode & 07777, 0700u) << sub;
        }
    }
}

// Run as root over a folder another user controls, the program refuses to
// start and writes nothing there.
TEST(CliHostileInput, RootRefusesAFolderAnotherUserControls) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    TempProgramDir dir;
    dir.write("secret", "root only\n");
    dir.write("t.xml", "x\n");
    // A root-owned home and ModifyXml at 0755, with the copy's path planted as a link to the
    // secret file.
    ASSERT_EQ(::mkdir(dir.file("home").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.file("home/ModifyXml").c_str(), 0755), 0);
    ASSERT_EQ(
        ::symlink(dir.file("secret").c_str(), dir.file("home/ModifyXml/001A2B3C4D5E.xml").c_str()),
        0);
    const std::vector<std::string> rewrite = {"rewrite", "--template", dir.file("t.xml"), "--mac",
                                              "00:1A:2B:3C:4D:5E"};
    struct {
        const char* what;
        std::string folder;
        uid_t owner;
        mode_t mode;
        const char* reason;
    } cases[] = {
        {"program folder of nobody", dir.file("home"), 65534, 0755, "is owned by user 65534"},
        {"program folder writable by all", dir.file("home"), 0, 0777,
         "is writable by group or others"},
        {"working folder of nobody", dir.file("home/ModifyXml"), 65534, 0755,
         "is owned by user 65534"},
    };
    // Each case gives a folder to another owner or makes it writable by all. It expects exit 2
    // naming that folder and the reason, and an untouched secret, then restores root ownership and
    // 0755 for the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(::chown(c.folder.c_str(), c.owner, 0), 0);
        ASSERT_EQ(::chmod(c.folder.c_str(), c.mode), 0);
        CliRun r = Cli(dir.file("home"), rewrite);
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find(c.folder + "/"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(qvtest::ReadFileBytes(dir.file("secret")), "root only\n");
        ASSERT_EQ(::chown(c.folder.c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(c.folder.c_str(), 0755), 0);
    }
    // The same folders, root's own: the copy replaces the planted link.
    CliRun r = Cli(dir.file("home"), rewrite);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(qvtest::ReadFileBytes(dir.file("secret")), "root only\n");
    EXPECT_EQ(qvtest::ReadFileBytes(dir.file("home/ModifyXml/001A2B3C4D5E.xml")), "x\n");
}

} // namespace

namespace {

// One refusal, one exit code, in every command: a record store that cannot
// be opened is a failure (1), named on stderr, and nothing is searched or sent.
TEST(CliOptions, AStoreThatCannotBeOpenedFailsEveryCommandAlike) {
    TempProgramDir home;
    // A folder named data.db, where the store's file belongs, keeps the store from opening.
    home.write("data.db/.keep", ""); // a folder where the store's file belongs
    home.write("t.xml", "<Value Name=\"LOID\" Value=\"x\"/>\n");
    const std::string t = home.file("t.xml");
    const std::string message =
        ": the record store " + home.file("data.db") + " cannot be opened\n";
    const std::vector<std::vector<std::string>> runs = {
        {"discover", "--adapter", "lo"},
        {"sheet", "export", "--template", t, "--mac", "02:00:00:00:00:01"},
        {"push", "--adapter", "lo", "--mac", "02:00:00:00:00:01", "--config", t},
        {"watch", "--adapter", "lo", "--config", t},
    };
    // discover, sheet export, push and watch each exit 1 with nothing on stdout. stderr holds the
    // program's message, then a line naming the command and the store's path.
    for (const std::vector<std::string>& args : runs) {
        SCOPED_TRACE(args[0]);
        const CliRun r = Cli(home.path(), args);
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_EQ(r.err,
                  "Quorvantix: Failed to open database, unable to get data.\n" + args[0] + message);
        EXPECT_EQ(r.out, "");
    }
}

// The same option has the same bounds in every command that takes it.
TEST(CliOptions, BroadcastsHaveOneBoundEverywhere) {
    TempProgramDir home;
    home.write("data.db/.keep", ""); // stops each run right after its options
    home.write("t.xml", "<Value Name=\"LOID\" Value=\"x\"/>\n");
    const std::string t = home.file("t.xml");
    const std::vector<std::vector<std::string>> runs = {
        {"discover", "--adapter", "lo"},
        {"sheet", "export", "--template", t, "--adapter", "lo", "--all"},
        {"push", "--adapter", "lo", "--all", "--config", t},
    };
    for (const std::vector<std::string>& args : runs) {
        SCOPED_TRACE(args[0]);
        // 100000 is the highest accepted value and ends in the store's refusal with exit 1. 100001
        // is refused as a usage error with exit 2 and a message naming --broadcasts.
        std::vector<std::string> most = args, beyond = args;
        most.insert(most.end(), {"--broadcasts", "100000"});
        beyond.insert(beyond.end(), {"--broadcasts", "100001"});
        EXPECT_EQ(Cli(home.path(), most).code, 1) << "accepted, then the store refuses";
        const CliRun r = Cli(home.path(), beyond);
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find("--broadcasts"), std::string::npos) << r.err;
    }
}

} // namespace
