// Labels: the Wi-Fi text, its QR code in the PDF (read back with pdftoppm and
// zbarimg) and in the ZPL, pages at the layout's size, the files and Label.ini.

#include "base/ProgramDirectory.h"
#include "payload/LabelLayout.h"
#include "payload/UnitLabel.h"
#include "payload/WifiQr.h"
#include "tests/support/TestSupport.h"

#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace {

// Qt's painting and font code need a QGuiApplication, so the PDF test calls this first. argc and
// argv are static because QGuiApplication keeps references to them for its whole life. The
// instance is made once and never deleted, so any later call finds it and does nothing.
void EnsureGui() {
    static int argc = 1;
    static char name[] = "test_unit_label";
    static char* argv[] = {name, nullptr};
    if (QGuiApplication::instance() == nullptr)
        new QGuiApplication(argc, argv);
}

// Exit code and standard output of one finished program run.
struct Run {
    int rc;
    std::string out;
};

// Runs the program and waits up to 60 seconds. A crash or kill gives rc -1 instead of an exit
// code, so a check of rc == 0 fails on it too. Standard error is not captured.
Run Program(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(60000)) << program.toStdString();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            p.readAllStandardOutput().toStdString()};
}

// The texts zbarimg reads from each page of the PDF, in page order.
std::vector<std::string> QrTextsOfPdf(const qvtest::TempProgramDir& dir, const std::string& pdf) {
    // pdftoppm names every page image from this prefix, so each one starts with "page" inside the
    // temporary folder.
    const std::string prefix = dir.file("page");
    const Run render = Program(QStringLiteral("pdftoppm"),
                               {QStringLiteral("-r"), QStringLiteral("300"), QStringLiteral("-png"),
                                QString::fromStdString(pdf), QString::fromStdString(prefix)});
    EXPECT_EQ(render.rc, 0);
    std::vector<std::string> pages;
    // rfind(…, 0) == 0 is a starts-with test, so only the rendered page images are collected.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().filename().string().rfind("page", 0) == 0)
            pages.push_back(entry.path().string());
    // Name order is page order here, since the names differ only in the page number.
    std::sort(pages.begin(), pages.end());
    std::vector<std::string> texts;
    for (const std::string& page : pages) {
        // --raw prints only the decoded text and -q drops the summary. -Sbinary hands back the
        // bytes without converting their character set.
        const Run read = Program(QStringLiteral("zbarimg"),
                                 {QStringLiteral("--raw"), QStringLiteral("-q"),
                                  QStringLiteral("-Sbinary"), QString::fromStdString(page)});
        // zbarimg exits non-zero when it finds no code. Such a page yields "(no code)", so the
        // vector comparison shows which page failed.
        std::string text = read.rc == 0 ? read.out : "(no code)";
        // zbarimg ends its output with a newline that is not part of the QR text.
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        texts.push_back(text);
        // Each image is removed so a later call in the same folder does not read this run's pages
        // again.
        std::filesystem::remove(page);
    }
    return texts;
}

// The data of each ^FH^FD field of the ZPL, the _XX escapes undone.
std::vector<std::string> ZplFields(const std::string& zpl) {
    std::vector<std::string> fields;
    // The search restarts one past each match so the same marker is not found twice.
    for (std::size_t at = zpl.find("^FH^FD"); at != std::string::npos;
         at = zpl.find("^FH^FD", at + 1)) {
        const std::size_t end = zpl.find("^FS", at);
        // at + 6 skips the six characters of "^FH^FD", and the field runs up to the next ^FS.
        std::string raw = zpl.substr(at + 6, end - at - 6), field;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            // Under ^FH an underscore starts a two-digit hex escape. For example "_5E" decodes to
            // '^', and i += 2 then skips the two digits.
            if (raw[i] == '_') {
                field += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                field += raw[i];
            }
        }
        fields.push_back(field);
    }
    return fields;
}

// The login password holds '^' and '_', both of which ZPL field data must escape. Parse is
// dereferenced directly, so every MAC passed here must parse.
LabelRow Row(const char* mac, const char* ssid, const char* key) {
    LabelRow row;
    row.mac = *MacAddress::Parse(mac);
    row.ssid = ssid;
    row.key = key;
    row.loginPassword = "adm^in_1";
    return row;
}

} // namespace

TEST(UnitLabel, WifiTextEscapesTheSpecialCharacters) {
    const struct {
        const char* ssid;
        const char* key;
        const char* text;
    } cases[] = {
        {"Net-EE01", "abcdefgh", "WIFI:T:WPA;S:Net-EE01;P:abcdefgh;;"},
        {"a;b,c:d\"e\\f", "k;e,y:1\"2\\3",
         "WIFI:T:WPA;S:a\\;b\\,c\\:d\\\"e\\\\f;P:k\\;e\\,y\\:1\\\"2\\\\3;;"},
        {"Open", "", "WIFI:T:nopass;S:Open;;"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WifiJoinText(c.ssid, c.key), c.text) << c.ssid;
}

TEST(UnitLabel, PdfPagesCarryEachUnitsWifiCodeAtTheLayoutsSize) {
    EnsureGui();
    qvtest::TempProgramDir dir;
    LabelLayout layout = LabelLayoutFromBytes("[Label]\nWidthMm=50\nHeightMm=30\nQrSizeMm=22\n"
                                              "[Lines]\nLine1={MAC}\nLine2={SSID}\n");
    // The first SSID carries every character WifiJoinText escapes, so both the QR read back from
    // the PDF and the ZPL field show whether the escaped text survives.
    const std::vector<LabelRow> rows{Row("AA:BB:CC:DD:EE:01", "Net;A,1:\"x\"\\", "key-one-1"),
                                     Row("AA:BB:CC:DD:EE:02", "Plain-02", "k2k2k2k2k2")};
    std::vector<std::string> written;
    std::string error;
    ASSERT_TRUE(
        WriteLabelFiles(dir.file("out"), "batch", layout, rows, LabelFormat::Both, written, error))
        << error;
    // LabelFormat::Both writes the PDF first, then the ZPL, under the given base name.
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0], dir.file("out/batch.pdf"));
    EXPECT_EQ(written[1], dir.file("out/batch.zpl"));
    for (const std::string& path : written) {
        // lstat rather than stat, so a link in place of the file is not followed. Each file must
        // be readable and writable by its owner only.
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
    }

    EXPECT_EQ(QrTextsOfPdf(dir, written[0]),
              (std::vector<std::string>{WifiJoinText(rows[0].ssid, rows[0].key),
                                        WifiJoinText(rows[1].ssid, rows[1].key)}));
    // Every page is the label's size: 50 x 30 mm in points.
    const QString pdf = QString::fromStdString(dir.read("out/batch.pdf"));
    // MediaBox values are in points. 50 mm is 50 / 25.4 * 72 ≈ 141.7 and 30 mm ≈ 85.0, each
    // allowed half a point either way.
    const QRegularExpression box(QStringLiteral("/MediaBox \\[0 0 ([0-9.]+) ([0-9.]+)\\]"));
    int pages = 0;
    for (auto it = box.globalMatch(pdf); it.hasNext(); ++pages) {
        const QRegularExpressionMatch m = it.next();
        EXPECT_NEAR(m.captured(1).toDouble(), 50 / 25.4 * 72, 0.5);
        EXPECT_NEAR(m.captured(2).toDouble(), 30 / 25.4 * 72, 0.5);
    }
    // One MediaBox per unit, so two rows must give exactly two pages.
    EXPECT_EQ(pages, 2);

    // The ZPL: one label a unit, its lines and the same Wi-Fi text.
    const std::string zpl = dir.read("out/batch.zpl");
    // Per unit come the two layout lines, then the QR data, which the ZPL prefixes with "MA,".
    EXPECT_EQ(ZplFields(zpl),
              (std::vector<std::string>{"AA:BB:CC:DD:EE:01", rows[0].ssid,
                                        "MA," + WifiJoinText(rows[0].ssid, rows[0].key),
                                        "AA:BB:CC:DD:EE:02", rows[1].ssid,
                                        "MA," + WifiJoinText(rows[1].ssid, rows[1].key)}));
    EXPECT_EQ(zpl.rfind("^XA", 0), 0u);
    // 400 and 240 dots are 50 and 30 mm at 8 dots per mm.
    EXPECT_NE(zpl.find("^PW400\n^LL240\n"), std::string::npos) << zpl;
    // No '~' anywhere, so no tilde command appears in the output.
    EXPECT_EQ(zpl.find('~'), std::string::npos);
    EXPECT_EQ(zpl.substr(zpl.size() - 4), "^XZ\n");

    // A second batch in the same folder never replaces the first.
    written.clear();
    ASSERT_TRUE(
        WriteLabelFiles(dir.file("out"), "batch", layout, rows, LabelFormat::Zpl, written, error));
    // The taken name gets "-2" before the extension, and only the ZPL is written this time.
    EXPECT_EQ(written, std::vector<std::string>{dir.file("out/batch-2.zpl")});
}

TEST(UnitLabel, LinesFillTheirFieldsAndZplEscapesItsPrefixes) {
    // FillLabelLine fills every known placeholder. An unknown one such as {OTHER} stays as
    // written.
    LabelRow row = Row("AA:BB:CC:DD:EE:0F", "S", "K");
    row.ssid5g = "S5";
    row.key5g = "K5";
    row.loid = "L";
    row.pppoeUser1 = "P";
    EXPECT_EQ(FillLabelLine("{MAC} {SSID} {KEY} {SSID5G} {KEY5G} {LOGIN_PASSWORD} {LOID} "
                            "{PPPOE_USER1} {OTHER}",
                            row),
              "AA:BB:CC:DD:EE:0F S K S5 K5 adm^in_1 L P {OTHER}");
    LabelLayout layout;
    // '^', '_' and '~' must come out as _5E, _5F and _7E.
    layout.lines = {"{LOGIN_PASSWORD}~"};
    const std::string zpl = LabelZpl(layout, {row});
    EXPECT_NE(zpl.find("^FH^FDadm_5Ein_5F1_7E^FS"), std::string::npos) << zpl;
}

TEST(UnitLabel, LabelIniOwnCopyWinsAndBadValuesKeepDefaults) {
    qvtest::TempProgramDir dir;
    // With no Label.ini in the folder the defaults apply, and the shipped Label.ini must give that
    // same layout.
    const LabelLayout none = LoadLabelLayout(dir.path());
    const LabelLayout shipped = LabelLayoutFromBytes(
        qvtest::ReadFileBytes(qvtest::SourceDir() + "resources/bin/Label.ini"));
    for (const LabelLayout* layout : {&none, &shipped}) {
        EXPECT_EQ(layout->widthMm, 60);
        EXPECT_EQ(layout->heightMm, 40);
        EXPECT_EQ(layout->lines,
                  (std::vector<std::string>{"MAC: {MAC}", "SSID: {SSID}", "Key: {KEY}",
                                            "Login: {LOGIN_PASSWORD}"}));
    }
    // HeightMm=abc is no number and keeps the default 40. QrSizeMm=100 cannot fit a 40 mm label,
    // and Line2 is absent.
    dir.write("Label.ini", "[Label]\nWidthMm=70\nHeightMm=abc\nQrSizeMm=100\n[Lines]\nLine1=A\n"
                           "Line3=C\n");
    const LabelLayout own = LoadLabelLayout(dir.path());
    EXPECT_EQ(own.widthMm, 70);
    EXPECT_EQ(own.heightMm, 40);
    // The oversized QR size falls back to the height less one margin on each side.
    EXPECT_EQ(own.qrSizeMm, 40 - 2 * own.marginMm);
    // The missing Line2 becomes an empty line, so Line3 stays third.
    EXPECT_EQ(own.lines, (std::vector<std::string>{"A", "", "C"}));
}
