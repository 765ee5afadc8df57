// quorvantix-cli label on a sheet made by sheet export --generate: the QR code
// of each page reads back (pdftoppm, zbarimg) as the row's Wi-Fi text.

#include "payload/WifiQr.h"
#include "tests/support/TestSupport.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

namespace {

struct ProgramRun {
    // rc holds the exit code, or -1 when the process did not exit normally.
    int rc;
    std::string out;
    std::string err;
};

ProgramRun Program(const std::string& program, const std::vector<std::string>& args) {
    QStringList list;
    for (const std::string& a : args)
        list << QString::fromStdString(a);
    QProcess p;
    p.start(QString::fromStdString(program), list);
    // A timeout only marks the test failed; whatever output was read is still returned.
    EXPECT_TRUE(p.waitForFinished(60000)) << program;
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            p.readAllStandardOutput().toStdString(), p.readAllStandardError().toStdString()};
}

class LabelCliTest : public ::testing::Test {
protected:
    // Gives the temporary home the template folders and the .xls template, then writes a one-value
    // parameter file. It exports a sheet for three MACs with generated values and keeps each row's
    // Wi-Fi text in the order the JSON rows come back.
    void SetUp() override {
        std::filesystem::create_directories(dir.file("ExcelTemplate"));
        std::filesystem::create_directories(dir.file("ModifyExcel"));
        std::filesystem::copy_file(qvtest::SourceDir() +
                                       "/resources/bin/ExcelTemplate/Template.xls",
                                   dir.file("ExcelTemplate/Template.xls"));
        dir.write("t.xml", "<Value Name=\"SUSER_PASSWORD\" Value=\"\"/>\r\n");
        // Three units; the generated SSID carries characters the Wi-Fi text escapes.
        const ProgramRun r = Cli({"sheet", "export", "--template", dir.file("t.xml"), "--mac",
                                  "AA:BB:CC:DD:EE:01", "AA:BB:CC:DD:EE:02", "AA:BB:CC:DD:EE:03",
                                  "--generate", "ssid=a:b\\\"{mac4},key=12,password=10", "--json"});
        ASSERT_EQ(r.rc, 0) << r.err;
        const QJsonObject out = QJsonDocument::fromJson(QByteArray::fromStdString(r.out)).object();
        sheet = out.value(QStringLiteral("path")).toString().toStdString();
        for (const QJsonValue& row : out.value(QStringLiteral("rows")).toArray()) {
            const QJsonObject o = row.toObject();
            wifi.push_back(
                WifiJoinText(o.value(QStringLiteral("ssid_2.4g")).toString().toStdString(),
                             o.value(QStringLiteral("wlanPsk_2.4g")).toString().toStdString()));
        }
        ASSERT_EQ(wifi.size(), 3u);
        // The generated SSID is a:b\"{mac4}, and {mac4} becomes EE01 for the first MAC. In the
        // Wi-Fi text the colon becomes \:, the backslash becomes \\, and the quote becomes \".
        ASSERT_EQ(wifi[0].rfind("WIFI:T:WPA;S:a\\:b\\\\\\\"EE01;P:", 0), 0u) << wifi[0];
    }

    ProgramRun Cli(const std::vector<std::string>& args) {
        // Every run gets --home first, so the CLI works inside the temporary folder.
        std::vector<std::string> all{"--home", dir.path()};
        all.insert(all.end(), args.begin(), args.end());
        return Program(qvtest::BinDir() + "quorvantix-cli", all);
    }

    // The texts the QR codes of the PDF's pages read as, page by page.
    std::vector<std::string> QrTexts(const std::string& pdf) {
        // Pages are rendered at 300 dpi to PNG files sharing one prefix, and sorting their names
        // puts them in page order. A page with no readable code becomes "(no code)", so a missing
        // code still shows up in the comparison.
        const std::string prefix = dir.file("render/page");
        std::filesystem::create_directories(dir.file("render"));
        EXPECT_EQ(Program("pdftoppm", {"-r", "300", "-png", pdf, prefix}).rc, 0);
        std::vector<std::string> pages;
        for (const auto& e : std::filesystem::directory_iterator(dir.file("render")))
            pages.push_back(e.path().string());
        std::sort(pages.begin(), pages.end());
        std::vector<std::string> texts;
        for (const std::string& page : pages) {
            ProgramRun read = Program("zbarimg", {"--raw", "-q", "-Sbinary", page});
            // zbarimg ends its raw output with a newline, and only that one is removed.
            if (!read.out.empty() && read.out.back() == '\n')
                read.out.pop_back();
            texts.push_back(read.rc == 0 ? read.out : "(no code)");
        }
        // The render folder is removed so that a later call does not read this PDF's pages.
        std::filesystem::remove_all(dir.file("render"));
        return texts;
    }

    qvtest::TempProgramDir dir;
    std::string sheet;
    std::vector<std::string> wifi; // each row's Wi-Fi text, in row order
};

// Splits the text at each '\n'. A final newline adds no empty line, so "x\ny\n" gives "x" and "y"
// and then stops because at equals the size.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

} // namespace

TEST_F(LabelCliTest, AllRowsMakeOnePageEachWhoseCodeIsTheRowsNetwork) {
    // With --all and -o, stdout lists the PDF path and then the ZPL path. The files must have mode
    // 0600 and the folder 0700. lstat checks the path itself without following a link.
    const ProgramRun r = Cli({"label", "--sheet", sheet, "--all", "-o", dir.file("out")});
    ASSERT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> paths = Lines(r.out);
    ASSERT_EQ(paths.size(), 2u) << r.out;
    EXPECT_EQ(paths[0].rfind(dir.file("out/labels-"), 0), 0u) << paths[0];
    EXPECT_EQ(paths[0].substr(paths[0].size() - 4), ".pdf");
    EXPECT_EQ(paths[1].substr(paths[1].size() - 4), ".zpl");
    for (const std::string& path : paths) {
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
    }
    struct stat folder {};
    ASSERT_EQ(::lstat(dir.file("out").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    // One page per row, in row order, and each page's code must read back as exactly that row's
    // Wi-Fi text.
    EXPECT_EQ(QrTexts(paths[0]), wifi);
    const std::string zpl = qvtest::ReadFileBytes(paths[1]);
    for (const std::string& text : wifi)
        EXPECT_NE(zpl.find("^FH^FDMA," + text + "^FS"), std::string::npos) << text;
}

TEST_F(LabelCliTest, ChosenUnitsAndFormatsInTheDatedFolder) {
    // Without -o the files go under Labels/<today's yyyy-MM-dd>/. The lower-case MAC without
    // colons selects the third row, and --format pdf leaves out the ZPL file.
    const ProgramRun r =
        Cli({"label", "--sheet", sheet, "--mac", "aabbccddee03", "--format", "pdf"});
    ASSERT_EQ(r.rc, 0) << r.err;
    const std::vector<std::string> paths = Lines(r.out);
    ASSERT_EQ(paths.size(), 1u) << r.out;
    EXPECT_EQ(paths[0].rfind(
                  dir.file("Labels/") +
                      QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")).toStdString() +
                      "/labels-",
                  0),
              0u)
        << paths[0];
    EXPECT_EQ(QrTexts(paths[0]), std::vector<std::string>{wifi[2]});
}

TEST_F(LabelCliTest, RefusedInputWritesNothing) {
    // Each refused run exits with 2 and prints nothing to stdout. stderr is compared only where a
    // message is given. The last case names no unit and no --all.
    const struct {
        std::vector<std::string> args;
        int rc;
        std::string err;
    } cases[] = {
        {{"label", "--sheet", sheet, "--mac", "AA:BB:CC:DD:EE:09"},
         2,
         "label: --mac AA:BB:CC:DD:EE:09: the sheet has no row for it\n"},
        {{"label", "--sheet", dir.file("t.xml"), "--all"},
         2,
         "label: --sheet " + dir.file("t.xml") +
             ": not a parameter sheet (.xls) that can be read\n"},
        {{"label", "--sheet", sheet, "--all", "--format", "png"}, 2, ""},
        {{"label", "--sheet", sheet}, 2, ""},
    };
    for (const auto& c : cases) {
        // The trace shows each case's last argument, so the failing case can be told apart.
        SCOPED_TRACE(c.args.back());
        const ProgramRun r = Cli(c.args);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.out, "");
        if (!c.err.empty()) {
            EXPECT_EQ(r.err, c.err);
        }
    }
    // None of the refused runs may create the default Labels folder.
    EXPECT_FALSE(std::filesystem::exists(dir.file("Labels")));
}
