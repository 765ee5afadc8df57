/*
 * Tests for reading device values out of configuration XML templates, rewriting a template's lines
 * with one device's values, checking a chosen template's size, kind and layout, and building the
 * per-device copy named after its MAC. Parse, Entry, Crlf and Device build inputs, and each test
 * feeds text or a file in a TempProgramDir to one function and compares the result byte for byte.
 * Where a function reports to the user, a RecordingMessageSink made in the test collects the
 * messages so their text, icon and caption can be checked. The Rewrite cases all run through one
 * parameterized test that is named after each case.
 */
#include "base/FileUtil.h"
#include "payload/ConfigXml.h"
#include "tests/support/TestSupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using qvtest::RecordingMessageSink;
using qvtest::TempProgramDir;

// Runs ParseTemplateText on a fresh DeviceParams, so each test sees only what its own text sets.
// The return value of ParseTemplateText is not looked at here.
DeviceParams Parse(const std::string& text) {
    DeviceParams p;
    ParseTemplateText(text, p);
    return p;
}

// Builds one entry as the template writes it, with no indent and no line end. For example,
// Entry("vid","41") gives <Value Name="vid" Value="41"/>.
std::string Entry(const std::string& name, const std::string& value) {
    return "<Value Name=\"" + name + "\" Value=\"" + value + "\"/>";
}

// Puts a CRLF after every line, the last one included, which is the form RewriteTemplateText gives
// back. An empty list gives an empty string.
std::string Crlf(std::initializer_list<std::string> lines) {
    std::string out;
    for (const auto& l : lines)
        out += l + "\r\n";
    return out;
}

// A device with every radio, GPON and login value set, and ten WAN connections whose values follow
// their index: connection j gets vid 100+j, user uj and password pj, so a rewritten line shows
// which connection it came from. wanCount is 2, so connections 2 to 9 exist only to show that
// slots past the count are not written.
DeviceParams Device() {
    DeviceParams d{};
    CopyToField(d.ssid5g, "five");
    CopyToField(d.ssid24g, "two");
    CopyToField(d.wlanPsk5g, "psk5");
    CopyToField(d.wlanPsk24g, "psk2");
    CopyToField(d.loid, "L1");
    CopyToField(d.loidPassword, "LP");
    CopyToField(d.loginPassword, "admin1");
    CopyToField(d.ploamPassword, "PL");
    d.wanCount = 2;
    for (int j = 0; j < 10; ++j) {
        CopyToField(d.vid[j], std::to_string(100 + j));
        CopyToField(d.pppUser[j], "u" + std::to_string(j));
        CopyToField(d.pppPassword[j], "p" + std::to_string(j));
    }
    return d;
}

// Single entries take the first match of their exact name, so LOID_OLD wins over the later LOID. A
// vid before any ATM_VC_TBL is not read, and each ChannelMode closes one connection, so two modes
// give wanCount 2. With no WLAN names, dualBand stays 0 and the MAC stays empty.
TEST(ParseTemplate, ReadsGponLoginAndWanValuesInFirstMatchOrder) {
    const std::string t = Crlf({
        "<Value Name=\"GPON_PLOAM_PASSWD\" Value=\"ploam\"/>",
        "<Value Name=\"LOID_PASSWD_OLD\" Value=\"lpw\"/>",
        "<Value Name=\"LOID_OLD\" Value=\"theloid\"/>",
        "<Value Name=\"LOID\" Value=\"ignored\"/>",
        "<Value Name=\"SUSER_PASSWORD\" Value=\"root\"/>",
        "<Value Name=\"vid\" Value=\"7\"/>", // before any ATM_VC_TBL: not read
        "<ATM_VC_TBL>",
        "  <Value Name=\"WanName\" Value=\"INTERNET\"/>",
        "  <Value Name=\"vid\" Value=\"41\"/>",
        "  <Value Name=\"pppUser\" Value=\"alice\"/>",
        "  <Value Name=\"pppPasswd\" Value=\"secret\"/>",
        "  <Value Name=\"ChannelMode\" Value=\"2\"/>",
        "<ATM_VC_TBL>",
        "  <Value Name=\"vid\" Value=\"42\"/>",
        "  <Value Name=\"ChannelMode\" Value=\"1\"/>",
    });
    DeviceParams p = Parse(t);
    EXPECT_STREQ(p.ploamPassword, "ploam");
    EXPECT_STREQ(p.loidPassword, "lpw");
    EXPECT_STREQ(p.loid, "theloid");
    EXPECT_STREQ(p.loginPassword, "root");
    EXPECT_EQ(p.wanCount, 2);
    EXPECT_STREQ(p.wanName[0], "INTERNET");
    EXPECT_STREQ(p.vid[0], "41");
    EXPECT_STREQ(p.pppUser[0], "alice");
    EXPECT_STREQ(p.pppPassword[0], "secret");
    EXPECT_STREQ(p.channelMode[0], "2");
    EXPECT_STREQ(p.vid[1], "42");
    EXPECT_STREQ(p.channelMode[1], "1");
    EXPECT_EQ(p.dualBand, 0);
    EXPECT_STREQ(p.mac, "");
}

// A connection is closed by its ChannelMode, not by the table name. The first mode closes
// connection 0 with no vid, so the vid that follows lands in connection 1. The table name here has
// no angle brackets, and the name alone still starts the WAN reading.
TEST(ParseTemplate, ChannelModeBeforeVidPutsVidIntoNextConnection) {
    DeviceParams p = Parse(Crlf(
        {"ATM_VC_TBL", Entry("ChannelMode", "2"), Entry("vid", "10"), Entry("ChannelMode", "1")}));
    EXPECT_EQ(p.wanCount, 2);
    EXPECT_STREQ(p.vid[0], "");
    EXPECT_STREQ(p.vid[1], "10");
}

// Twelve connections are given but only ten slots exist. wanCount stops at 10, slot 9 holds the
// tenth vid, "10", and the last two connections are dropped.
TEST(ParseTemplate, EleventhConnectionIgnored) {
    std::string t = "ATM_VC_TBL\n";
    for (int j = 0; j < 12; ++j)
        t += Entry("vid", std::to_string(j + 1)) + "\n" + Entry("ChannelMode", "2") + "\n";
    DeviceParams p = Parse(t);
    EXPECT_EQ(p.wanCount, 10);
    EXPECT_STREQ(p.vid[9], "10");
}

// dualBand is 1 only when both WLAN_SSID and WLAN1_SSID appear. A value with no closing quote and
// slash gives an empty field.
TEST(ParseTemplate, DualBandNeedsBothPrefixesAndUnclosedValueIsEmpty) {
    EXPECT_EQ(Parse("WLAN_SSID\nWLAN1_SSID\n").dualBand, 1);
    EXPECT_EQ(Parse("WLAN_SSID\n").dualBand, 0);
    EXPECT_EQ(Parse("WLAN1_SSID\n").dualBand, 0);
    EXPECT_STREQ(Parse("<Value Name=\"LOID_OLD\" Value=\"abc\n").loid, "");
    // The value ends at the first closing sequence.
    EXPECT_STREQ(Parse("<Value Name=\"LOID_OLD\" Value=\"a\"b\"/>x\"/>").loid, "a\"b");
}

// LOID holds 31 bytes of text. The 30 ASCII bytes plus the first byte of the two-byte character
// would fit, but the cut backs off to 30 so no half character is stored, and the overflow flag is
// set. ChannelMode holds 7 bytes: 123456789 becomes 1234567 and is flagged too.
TEST(ParseTemplate, LongValueIsCutOnCharacterBoundaryAndFlagged) {
    std::string value(30, 'a');
    value += "\xC3\xA9\xC3\xA9"; // é é: bytes 30..33, field holds 31 bytes
    DeviceParams p = Parse(Entry("LOID_OLD", value));
    EXPECT_EQ(std::string(p.loid), std::string(30, 'a'));
    EXPECT_TRUE(p.overflow.loid);
    DeviceParams q = Parse(Entry("LOID_OLD", "short"));
    EXPECT_FALSE(q.overflow.loid);
    // The table name is needed so the ChannelMode is read into connection 0.
    DeviceParams r = Parse("ATM_VC_TBL\n" + Entry("ChannelMode", "123456789"));
    EXPECT_STREQ(r.channelMode[0], "1234567");
    EXPECT_TRUE(r.overflow.channelMode[0]);
}

// A template that cannot be opened makes ParseTemplateXml fail. An empty one parses and leaves no
// connections.
TEST(ParseTemplate, MissingFileFailsEmptyFileSucceeds) {
    TempProgramDir dir;
    DeviceParams p;
    EXPECT_FALSE(ParseTemplateXml(dir.file("none.xml"), p));
    dir.write("empty.xml", "");
    EXPECT_TRUE(ParseTemplateXml(dir.file("empty.xml"), p));
    EXPECT_EQ(p.wanCount, 0);
}

// One row of the Rewrite table: a test name, the dualBand flag given to RewriteTemplateText, the
// template text, and the exact text expected back for the device made by Device().
struct RewriteCase {
    const char* name;
    int dualBand;
    std::string input;
    std::string expected;
};

class Rewrite : public testing::TestWithParam<RewriteCase> {};

// The whole rewritten text is compared, so line ends, indents and untouched lines are checked
// along with the replaced values.
TEST_P(Rewrite, Lines) {
    const RewriteCase& c = GetParam();
    EXPECT_EQ(RewriteTemplateText(c.input, Device(), c.dualBand), c.expected);
}

// Every replaced line starts with exactly these two spaces. Lines left alone keep their own indent
// and trailing text.
const std::string kTwoSp = "  ";

// LF, CR and CRLF each end a line, a CR pair gives an empty line, and every output line ends in
// CRLF. Names match exactly, so LOIDX is kept. In single band, only the first ssid and the first
// WLAN_WPA_PSK outside tables are replaced, plus the first of each inside WLAN_MBSSIB_TBL. In dual
// band, every WLAN1_SSID and WLAN_WPA_PSK is written but only the first SSID, and each band's
// table takes only its first entries. Connections past wanCount keep their template values.
INSTANTIATE_TEST_SUITE_P(
    Cases, Rewrite,
    testing::Values(
        RewriteCase{"Empty", 0, "", ""},
        RewriteCase{"LfBecomesCrlfAndLastLineGetsOne", 0, "a\nb\r\nc", "a\r\nb\r\nc\r\n"},
        // Old editors end lines with a lone CR: each is a line of its own, not
        // one line holding the whole file.
        RewriteCase{"LoneCrEndsLines", 0,
                    Entry("LOID", "x") + "\r" + Entry("SUSER_PASSWORD", "y") + "\r" +
                        Entry("GPON_PLOAM_PASSWD", "z") + "\r",
                    Crlf({kTwoSp + Entry("LOID", "L1"), kTwoSp + Entry("SUSER_PASSWORD", "admin1"),
                          kTwoSp + Entry("GPON_PLOAM_PASSWD", "PL")})},
        RewriteCase{"MixedLineEnds", 0, "a\rb\r\nc\nd\r\re", "a\r\nb\r\nc\r\nd\r\n\r\ne\r\n"},
        RewriteCase{"IndentReplacedByTwoSpaces", 0,
                    "    " + Entry("LOID", "x") + "\n\t" + Entry("LOID", "y") + " tail\n",
                    kTwoSp + Entry("LOID", "L1") + "\r\n" + kTwoSp + Entry("LOID", "L1") + "\r\n"},
        RewriteCase{
            "GponOrderAndNamesExact", 0,
            Entry("LOID_PASSWD_OLD", "a") + "\n" + Entry("LOID_OLD", "b") + "\n" +
                Entry("LOID_PASSWD", "c") + "\n" + Entry("GPON_PLOAM_PASSWD", "d") + "\n" +
                Entry("SUSER_PASSWORD", "e") + "\n" + Entry("LOIDX", "f") + "\n",
            Crlf({kTwoSp + Entry("LOID_PASSWD_OLD", "LP"), kTwoSp + Entry("LOID_OLD", "L1"),
                  kTwoSp + Entry("LOID_PASSWD", "LP"), kTwoSp + Entry("GPON_PLOAM_PASSWD", "PL"),
                  kTwoSp + Entry("SUSER_PASSWORD", "admin1"), Entry("LOIDX", "f")})},
        RewriteCase{
            "SingleBand", 0,
            Crlf({Entry("SSID", "s"), Entry("ssid", "a"), Entry("ssid", "b"),
                  Entry("WLAN_WPA_PSK", "k"), Entry("WLAN_WPA_PSK", "k2"), Entry("WSC_PSK", "w"),
                  "<WLAN_MBSSIB_TBL>", Entry("wscPsk", "1"), Entry("ssid", "2"),
                  Entry("wpaPSK", "3"), Entry("ssid", "4"), "<WLAN_MBSSIB_TBL>",
                  Entry("ssid", "5")}),
            Crlf({Entry("SSID", "s"), kTwoSp + Entry("ssid", "two"), Entry("ssid", "b"),
                  kTwoSp + Entry("WLAN_WPA_PSK", "psk2"), Entry("WLAN_WPA_PSK", "k2"),
                  Entry("WSC_PSK", "w"), "<WLAN_MBSSIB_TBL>", kTwoSp + Entry("wscPsk", "psk2"),
                  kTwoSp + Entry("ssid", "two"), kTwoSp + Entry("wpaPSK", "psk2"),
                  Entry("ssid", "4"), "<WLAN_MBSSIB_TBL>", Entry("ssid", "5")})},
        RewriteCase{
            "DualBandFirstSsidOnly", 1,
            Crlf({Entry("SSID", "a"), Entry("SSID", "b"), Entry("WLAN1_SSID", "c"),
                  Entry("WLAN1_SSID", "d"), Entry("WSC_PSK", "e"), Entry("WLAN1_WSC_PSK", "f"),
                  Entry("WLAN1_WPA_PSK", "g"), Entry("WLAN_WPA_PSK", "h"),
                  Entry("WLAN_WPA_PSK", "i")}),
            Crlf({kTwoSp + Entry("SSID", "five"), Entry("SSID", "b"),
                  kTwoSp + Entry("WLAN1_SSID", "two"), kTwoSp + Entry("WLAN1_SSID", "two"),
                  kTwoSp + Entry("WSC_PSK", "psk5"), kTwoSp + Entry("WLAN1_WSC_PSK", "psk2"),
                  kTwoSp + Entry("WLAN1_WPA_PSK", "psk2"), kTwoSp + Entry("WLAN_WPA_PSK", "psk5"),
                  kTwoSp + Entry("WLAN_WPA_PSK", "psk5")})},
        RewriteCase{"DualBandTables", 1,
                    Crlf({"<WLAN1_MBSSIB_TBL>", Entry("ssid", "1"), Entry("wpaPSK", "2"),
                          Entry("ssid", "3"), "<WLAN_MBSSIB_TBL>", Entry("wscPsk", "4"),
                          Entry("ssid", "5"), Entry("wpaPSK", "6"), Entry("wscPsk", "7"),
                          "<WLAN1_MBSSIB_TBL>", Entry("ssid", "8")}),
                    Crlf({"<WLAN1_MBSSIB_TBL>", kTwoSp + Entry("ssid", "two"),
                          kTwoSp + Entry("wpaPSK", "psk2"), Entry("ssid", "3"), "<WLAN_MBSSIB_TBL>",
                          kTwoSp + Entry("wscPsk", "psk5"), kTwoSp + Entry("ssid", "five"),
                          kTwoSp + Entry("wpaPSK", "psk5"), Entry("wscPsk", "7"),
                          "<WLAN1_MBSSIB_TBL>", Entry("ssid", "8")})},
        RewriteCase{
            "WanBeyondDeviceCountKept", 0,
            Crlf({Entry("vid", "0"), "<ATM_VC_TBL>", Entry("WanName", "w"), Entry("vid", "1"),
                  Entry("pppUser", "a"), Entry("pppPasswd", "b"), Entry("ChannelMode", "2"),
                  "<ATM_VC_TBL>", Entry("vid", "2"), Entry("ChannelMode", "2"), Entry("vid", "x"),
                  "<ATM_VC_TBL>", Entry("vid", "3"), Entry("pppUser", "c"), Entry("pppPasswd", "d"),
                  Entry("ChannelMode", "2")}),
            Crlf({Entry("vid", "0"), "<ATM_VC_TBL>", Entry("WanName", "w"),
                  kTwoSp + Entry("vid", "100"), kTwoSp + Entry("pppUser", "u0"),
                  kTwoSp + Entry("pppPasswd", "p0"), Entry("ChannelMode", "2"), "<ATM_VC_TBL>",
                  kTwoSp + Entry("vid", "101"), Entry("ChannelMode", "2"), Entry("vid", "x"),
                  "<ATM_VC_TBL>", Entry("vid", "3"), Entry("pppUser", "c"), Entry("pppPasswd", "d"),
                  Entry("ChannelMode", "2")})}),
    [](const testing::TestParamInfo<RewriteCase>& info) { return std::string(info.param.name); });

// Values go into the line as stored, with no XML escaping, so &, the quote and < appear raw. An
// empty device field gives Value="" instead of keeping the template's value. The last input line
// has no line end and still gets CRLF.
TEST(RewriteXml, ValuesWrittenUnescapedAndEmptyFieldGivesEmptyValue) {
    DeviceParams d{};
    // CopyToField keeps the text as given, characters that XML would escape included.
    CopyToField(d.loid, "a&b\"c<");
    EXPECT_EQ(RewriteTemplateText(Entry("LOID", "x") + "\n" + Entry("SUSER_PASSWORD", "y"), d, 0),
              kTwoSp + Entry("LOID", "a&b\"c<") + "\r\n" + kTwoSp + Entry("SUSER_PASSWORD", "") +
                  "\r\n");
}

// RewriteXml returns false and leaves the output untouched when the template is missing. It also
// returns false when the output's folder does not exist. On success, the output holds exactly the
// rewritten text.
TEST(RewriteXml, FileResults) {
    TempProgramDir dir;
    dir.write("t.xml", Entry("LOID", "x") + "\n");
    const DeviceParams d = Device();
    // Unreadable template: output untouched.
    dir.write("out.xml", "old");
    EXPECT_FALSE(RewriteXml(dir.file("missing.xml"), dir.file("out.xml"), d, 0));
    EXPECT_EQ(dir.read("out.xml"), "old");
    // Output that cannot be created.
    EXPECT_FALSE(RewriteXml(dir.file("t.xml"), dir.file("nofolder/out.xml"), d, 0));
    EXPECT_TRUE(RewriteXml(dir.file("t.xml"), dir.file("out.xml"), d, 0));
    EXPECT_EQ(dir.read("out.xml"), kTwoSp + Entry("LOID", "L1") + "\r\n");
}

// DeviceXmlPath drops the colons from the MAC and adds .xml. With no folder given, it uses
// ModifyXml under the program folder. A given folder gets one slash between it and the name,
// whether or not it already ends in one.
TEST(BuildDeviceXml, PathIsMacWithoutColonsUnderModifyXml) {
    TempProgramDir dir;
    // dir.path() must end in a slash, since ModifyXml is appended to it directly.
    EXPECT_EQ(DeviceXmlPath("00:1A:2B:3C:4D:5E"), dir.path() + "ModifyXml/001A2B3C4D5E.xml");
    // Another folder, with or without its final slash.
    EXPECT_EQ(DeviceXmlPath("00:1A:2B:3C:4D:5E", "/x/out"), "/x/out/001A2B3C4D5E.xml");
    EXPECT_EQ(DeviceXmlPath("00:1A:2B:3C:4D:5E", "/x/out/"), "/x/out/001A2B3C4D5E.xml");
}

// Without a sheet, the template is copied byte for byte, mixed line ends included, into the
// MAC-named file. out receives that path, and nothing is reported.
TEST(BuildDeviceXml, WithoutSheetCopiesUnchanged) {
    TempProgramDir dir;
    RecordingMessageSink sink;
    const std::string bytes = "a\nb\r\n" + Entry("LOID", "x");
    dir.write("t.xml", bytes);
    dir.write("ModifyXml/.keep", "");
    std::string out;
    EXPECT_TRUE(BuildDeviceXml(dir.file("t.xml"), false, Device(), "00:1A:2B:3C:4D:5E", 0, out));
    EXPECT_EQ(out, dir.file("ModifyXml/001A2B3C4D5E.xml"));
    EXPECT_EQ(qvtest::ReadFileBytes(out), bytes);
    EXPECT_TRUE(sink.messages().empty());
}

// With a sheet, the copy holds the rewritten text. dualBand 1 makes the uppercase SSID entry take
// the ssid5g value.
TEST(BuildDeviceXml, WithSheetRewrites) {
    TempProgramDir dir;
    RecordingMessageSink sink;
    dir.write("t.xml", Entry("SSID", "x") + "\n");
    dir.write("ModifyXml/.keep", "");
    std::string out;
    EXPECT_TRUE(BuildDeviceXml(dir.file("t.xml"), true, Device(), "00:1A:2B:3C:4D:5E", 1, out));
    EXPECT_EQ(qvtest::ReadFileBytes(out), kTwoSp + Entry("SSID", "five") + "\r\n");
}

// A failed rewrite still sets out to the device path, leaves no file there even when a copy from
// before existed, and shows one exclamation message under kAppCaption.
TEST(BuildDeviceXml, FailedWriteLeavesNoEarlierCopy) {
    TempProgramDir dir;
    RecordingMessageSink sink;
    dir.write("ModifyXml/001A2B3C4D5E.xml", "copy of an earlier batch");
    std::string out;
    // Rewrite from a template that cannot be read.
    EXPECT_FALSE(
        BuildDeviceXml(dir.file("missing.xml"), true, Device(), "00:1A:2B:3C:4D:5E", 0, out));
    EXPECT_EQ(out, dir.file("ModifyXml/001A2B3C4D5E.xml"));
    EXPECT_FALSE(std::filesystem::exists(out));
    ASSERT_EQ(sink.messages().size(), 1u);
    EXPECT_EQ(sink.messages()[0].text, "Modify New Xml file fail!");
    EXPECT_EQ(sink.messages()[0].icon, MessageIcon::Exclamation);
    EXPECT_EQ(sink.messages()[0].caption, kAppCaption);
    // An unchanged copy that fails is not reported, and leaves no file either.
    sink.clear();
    // An older copy is put back so the second call can show that a plain copy from a missing
    // template removes it too, while returning true and staying silent.
    dir.write("ModifyXml/001A2B3C4D5E.xml", "old");
    EXPECT_TRUE(
        BuildDeviceXml(dir.file("missing.xml"), false, Device(), "00:1A:2B:3C:4D:5E", 0, out));
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_TRUE(sink.messages().empty());
}

// Without the ModifyXml folder, the rewrite cannot create its file and reports the same failure
// message.
TEST(BuildDeviceXml, MissingFolderFails) {
    TempProgramDir dir;
    RecordingMessageSink sink;
    dir.write("t.xml", "x\n");
    std::string out;
    EXPECT_FALSE(BuildDeviceXml(dir.file("t.xml"), true, Device(), "00:1A:2B:3C:4D:5E", 0, out));
    EXPECT_EQ(sink.texts(), std::vector<std::string>{"Modify New Xml file fail!"});
}

// A MAC text holding a parent-folder step is refused, and no file appears beside the program
// folder, so the copy cannot be written outside ModifyXml.
TEST(BuildDeviceXml, MacTextCannotLeaveTheFolder) {
    TempProgramDir dir;
    RecordingMessageSink sink;
    dir.write("t.xml", "x\n");
    dir.write("ModifyXml/.keep", "");
    std::string out;
    EXPECT_FALSE(BuildDeviceXml(dir.file("t.xml"), true, Device(), "../evil", 0, out));
    EXPECT_FALSE(std::filesystem::exists(dir.file("evil.xml")));
}

// A template of exactly 300000 bytes passes silently. One byte more fails with the size message.
TEST(TemplateSize, LimitIsInclusive) {
    TempProgramDir dir;
    RecordingMessageSink sink;
    dir.write("ok.xml", std::string(300000, 'x'));
    dir.write("big.xml", std::string(300001, 'x'));
    EXPECT_TRUE(CheckTemplateFile(dir.file("ok.xml")));
    EXPECT_TRUE(sink.messages().empty());
    EXPECT_FALSE(CheckTemplateFile(dir.file("big.xml")));
    EXPECT_EQ(sink.texts(),
              std::vector<std::string>{"Xml file cannot be larger than 300000 bytes!"});
}

// HasSuffix compares the last characters exactly. Case matters, a string shorter than the suffix
// fails, and a string equal to the suffix passes.
TEST(Suffix, CaseSensitiveLastFour) {
    EXPECT_TRUE(HasSuffix("a.xml", ".xml"));
    EXPECT_FALSE(HasSuffix("a.XML", ".xml"));
    EXPECT_FALSE(HasSuffix("xml", ".xml"));
    EXPECT_TRUE(HasSuffix(".xml", ".xml"));
}

// A lone CR ends a line when parsing as well, so each entry, the table name and the connection's
// values are read from lines of their own.
TEST(ParseTemplate, LoneCrLinesAreReadOneByOne) {
    const DeviceParams p =
        Parse(Entry("LOID_OLD", "L") + "\r" + Entry("SUSER_PASSWORD", "S") + "\r<ATM_VC_TBL>\r" +
              Entry("vid", "7") + "\r" + Entry("ChannelMode", "2") + "\r");
    EXPECT_EQ(FieldText(p.loid), "L");
    EXPECT_EQ(FieldText(p.loginPassword), "S");
    EXPECT_EQ(p.wanCount, 1);
    EXPECT_EQ(FieldText(p.vid[0]), "7");
}

// CheckTemplateValues turns each overflow flag set by parsing into one message. The message names
// the entry, its WAN connection counted from 1 where it has one, and the field's text limit. It
// returns true and says nothing when every value fits. 31 bytes for LOID and 63 for pppUser fit
// exactly, while 32 and 64 do not.
TEST(TemplateValues, ACutValueIsRefusedByName) {
    const std::string long63(63, 'u');
    const std::string long64(64, 'u');
    struct Case {
        const char* what;
        std::string text;
        std::string message; // empty: accepted
    } cases[] = {
        {"every value fits",
         Entry("LOID_OLD", std::string(31, 'l')) + "\n<ATM_VC_TBL>\n" + Entry("pppUser", long63) +
             "\n" + Entry("ChannelMode", "2") + "\n",
         ""},
        {"a 64-byte PPPoE user",
         "<ATM_VC_TBL>\n" + Entry("ChannelMode", "2") + "\n<ATM_VC_TBL>\n" +
             Entry("pppUser", long64) + "\n" + Entry("ChannelMode", "2") + "\n",
         "The template's entry pppUser of WAN connection 2 is longer than 63 bytes!"},
        {"a long LOID", Entry("LOID_OLD", std::string(32, 'l')) + "\n",
         "The template's entry LOID_OLD is longer than 31 bytes!"},
        {"a long PLOAM password", Entry("GPON_PLOAM_PASSWD", std::string(34, 'p')) + "\n",
         "The template's entry GPON_PLOAM_PASSWD is longer than 33 bytes!"},
        {"a long channel mode", "<ATM_VC_TBL>\n" + Entry("ChannelMode", "12345678") + "\n",
         "The template's entry ChannelMode of WAN connection 1 is longer than 7 bytes!"},
    };
    // Each case gets its own sink, so messages from one case cannot show up in the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingMessageSink sink;
        // The return value must be true exactly when no message is expected.
        EXPECT_EQ(CheckTemplateValues(Parse(c.text)), c.message.empty());
        EXPECT_EQ(sink.texts(), c.message.empty() ? std::vector<std::string>{}
                                                  : std::vector<std::string>{c.message});
    }
}

// A FIFO and a character device are not regular files. The check refuses them with one message,
// parsing and rewriting fail, and a plain copy returns true but makes no file. Since a FIFO opened
// for reading waits for a writer, the test finishing at all shows none of these calls waits on it.
TEST(TemplateFiles, FifoAndDeviceAreRefusedWithoutWaiting) {
    TempProgramDir dir;
    RecordingMessageSink sink;
    dir.write("ModifyXml/.keep", "");
    // Mode 0600 limits the FIFO to the test's user. The assert stops the test if the FIFO cannot
    // be made.
    ASSERT_EQ(::mkfifo(dir.file("fifo.xml").c_str(), 0600), 0);
    for (const std::string& path : {dir.file("fifo.xml"), std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        sink.clear();
        EXPECT_FALSE(CheckTemplateFile(path));
        EXPECT_EQ(sink.texts(), std::vector<std::string>{"Xml file is not a regular file!"});
        DeviceParams p;
        EXPECT_FALSE(ParseTemplateXml(path, p));
        std::string out;
        EXPECT_FALSE(BuildDeviceXml(path, true, Device(), "00:1A:2B:3C:4D:5E", 0, out));
        EXPECT_TRUE(BuildDeviceXml(path, false, Device(), "00:1A:2B:3C:4D:5E", 0, out));
        // Neither the failed rewrite nor the silent copy may leave a file at out.
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// ParseTemplateXml keeps the same size limit itself: 300000 bytes parse, and one byte more fails.
TEST(TemplateFiles, ReadingStopsPastTheLimit) {
    TempProgramDir dir;
    // Newlines keep every line empty, so only the size can decide the result.
    dir.write("big.xml", std::string(300001, '\n'));
    DeviceParams p;
    EXPECT_FALSE(ParseTemplateXml(dir.file("big.xml"), p));
    dir.write("ok.xml", std::string(300000, '\n'));
    EXPECT_TRUE(ParseTemplateXml(dir.file("ok.xml"), p));
}

// A symbolic link already sits at the device path and points at another file. Both the rewrite and
// the plain copy must leave that file unchanged and put a regular file in the link's place.
TEST(DeviceCopy, PlantedLinkIsReplacedNotFollowed) {
    for (const bool useSheet : {true, false}) {
        SCOPED_TRACE(useSheet ? "rewritten" : "copied");
        TempProgramDir dir;
        RecordingMessageSink sink;
        dir.write("ModifyXml/.keep", "");
        dir.write("secret", "root only\n");
        dir.write("t.xml", Entry("LOID", "x") + "\n");
        const std::string copy = DeviceXmlPath("00:1A:2B:3C:4D:5E");
        // The link is made at the exact path BuildDeviceXml writes, found through DeviceXmlPath.
        ASSERT_EQ(::symlink(dir.file("secret").c_str(), copy.c_str()), 0);
        std::string out;
        EXPECT_TRUE(
            BuildDeviceXml(dir.file("t.xml"), useSheet, Device(), "00:1A:2B:3C:4D:5E", 0, out));
        EXPECT_EQ(qvtest::ReadFileBytes(dir.file("secret")), "root only\n");
        // lstat reports on the link itself rather than its target, so S_ISREG holds only if the
        // link was replaced.
        struct stat st {};
        ASSERT_EQ(::lstat(out.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // Passwords of the device: its owner's alone, whatever the umask.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
    }
}

} // namespace

namespace {

// A device whose sheet had no radio columns: every other value set.
DeviceParams DeviceWithoutRadio() {
    DeviceParams d = Device();
    // A zero first byte empties each field, which the rewrite takes as having no value.
    d.ssid5g[0] = d.ssid24g[0] = d.wlanPsk5g[0] = d.wlanPsk24g[0] = 0;
    return d;
}

// When the device has no radio values, every radio entry keeps its template value, in either band
// and in or out of a table, while other entries such as LOID are still written. withoutLastLine
// cuts the text just before the LOID entry, so the expected text is the untouched radio part
// followed by the rewritten LOID line.
TEST(RewriteXml, RadioEntriesKeepTheTemplateWhenTheDeviceHasNoRadioValues) {
    const std::string single =
        Crlf({Entry("ssid", "a"), Entry("WLAN_WPA_PSK", "k"), "<WLAN_MBSSIB_TBL>",
              Entry("wscPsk", "1"), Entry("ssid", "2"), Entry("wpaPSK", "3"), Entry("LOID", "x")});
    const std::string dual =
        Crlf({Entry("SSID", "a"), Entry("WLAN1_SSID", "c"), Entry("WSC_PSK", "e"),
              Entry("WLAN1_WSC_PSK", "f"), Entry("WLAN1_WPA_PSK", "g"), Entry("WLAN_WPA_PSK", "h"),
              "<WLAN1_MBSSIB_TBL>", Entry("ssid", "1"), Entry("wpaPSK", "2"), "<WLAN_MBSSIB_TBL>",
              Entry("wscPsk", "4"), Entry("ssid", "5"), Entry("wpaPSK", "6"), Entry("LOID", "x")});
    const std::string loid = kTwoSp + Entry("LOID", "L1") + "\r\n";
    const auto withoutLastLine = [](const std::string& text) {
        return text.substr(0, text.rfind(Entry("LOID", "x")));
    };
    EXPECT_EQ(RewriteTemplateText(single, DeviceWithoutRadio(), 0), withoutLastLine(single) + loid);
    EXPECT_EQ(RewriteTemplateText(dual, DeviceWithoutRadio(), 1), withoutLastLine(dual) + loid);

    // An SSID without its key: the SSID is written, the key kept, and the
    // first "ssid" entry still counts, so the second one is left alone.
    DeviceParams ssidOnly = DeviceWithoutRadio();
    CopyToField(ssidOnly.ssid24g, "two");
    EXPECT_EQ(
        RewriteTemplateText(
            Crlf({Entry("WLAN_WPA_PSK", "k"), Entry("ssid", "a"), Entry("ssid", "b")}), ssidOnly,
            0),
        Crlf({Entry("WLAN_WPA_PSK", "k"), kTwoSp + Entry("ssid", "two"), Entry("ssid", "b")}));
}

// LOID and its password come from LOID_OLD and LOID_PASSWD_OLD when present, wherever they stand,
// and from the plain LOID and LOID_PASSWD otherwise. Each of the pair falls back on its own, so an
// old LOID can go with a plain password. Among plain entries the first wins, and a name that only
// starts with LOID is ignored.
TEST(ParseTemplate, LoidFromThePlainEntriesWithoutTheOldOnes) {
    struct {
        const char* name;
        std::string text;
        const char* loid;
        const char* password;
    } cases[] = {
        {"plainOnly", Crlf({Entry("LOID", "plain"), Entry("LOID_PASSWD", "ppw")}), "plain", "ppw"},
        {"oldFirst",
         Crlf({Entry("LOID_OLD", "old"), Entry("LOID_PASSWD_OLD", "opw"), Entry("LOID", "plain"),
               Entry("LOID_PASSWD", "ppw")}),
         "old", "opw"},
        {"oldAfterPlain",
         Crlf({Entry("LOID", "plain"), Entry("LOID_PASSWD", "ppw"), Entry("LOID_OLD", "old"),
               Entry("LOID_PASSWD_OLD", "opw")}),
         "old", "opw"},
        {"oldLoidOnly", Crlf({Entry("LOID_OLD", "old"), Entry("LOID_PASSWD", "ppw")}), "old",
         "ppw"},
        {"firstPlainWins", Crlf({Entry("LOID", "one"), Entry("LOID", "two")}), "one", ""},
        {"none", Crlf({Entry("LOIDX", "x")}), "", ""},
    };
    for (const auto& c : cases) {
        const DeviceParams p = Parse(c.text);
        EXPECT_STREQ(p.loid, c.loid) << c.name;
        EXPECT_STREQ(p.loidPassword, c.password) << c.name;
    }
    // A plain LOID too long for the sheet is refused by name like any cut value.
    EXPECT_TRUE(Parse(Entry("LOID", std::string(40, 'a'))).overflow.loid);
}

// The rewrite counts connections the way the parse does, by ChannelMode and not by table name. The
// three connections inside one table are told apart. In modeFirst, the vid after the first mode
// belongs to connection 1 and gets 101. The third connection in oneTable lies past wanCount 2 and
// is kept.
TEST(RewriteXml, ConnectionsCountedAsTheParseCountsThem) {
    // One table holding both connections, and a connection whose vid follows
    // its ChannelMode (it belongs to the next connection for the parse).
    const std::string oneTable =
        Crlf({"<ATM_VC_TBL>", Entry("WanName", "a"), Entry("vid", "1"), Entry("pppUser", "x"),
              Entry("pppPasswd", "y"), Entry("ChannelMode", "2"), Entry("WanName", "b"),
              Entry("vid", "2"), Entry("pppUser", "z"), Entry("pppPasswd", "w"),
              Entry("ChannelMode", "2"), Entry("WanName", "c"), Entry("vid", "3"),
              Entry("ChannelMode", "1"), "</ATM_VC_TBL>"});
    const std::string modeFirst = Crlf(
        {"<ATM_VC_TBL>", Entry("ChannelMode", "2"), Entry("vid", "10"), Entry("ChannelMode", "1")});
    // These asserts pin down the parse's view first, so a failed rewrite check below points at the
    // rewrite and not at the counting.
    ASSERT_EQ(Parse(oneTable).wanCount, 3);
    ASSERT_STREQ(Parse(modeFirst).vid[1], "10");
    EXPECT_EQ(RewriteTemplateText(modeFirst, Device(), 0),
              Crlf({"<ATM_VC_TBL>", Entry("ChannelMode", "2"), kTwoSp + Entry("vid", "101"),
                    Entry("ChannelMode", "1")}));
    EXPECT_EQ(RewriteTemplateText(oneTable, Device(), 0),
              Crlf({"<ATM_VC_TBL>", Entry("WanName", "a"), kTwoSp + Entry("vid", "100"),
                    kTwoSp + Entry("pppUser", "u0"), kTwoSp + Entry("pppPasswd", "p0"),
                    Entry("ChannelMode", "2"), Entry("WanName", "b"), kTwoSp + Entry("vid", "101"),
                    kTwoSp + Entry("pppUser", "u1"), kTwoSp + Entry("pppPasswd", "p1"),
                    Entry("ChannelMode", "2"), Entry("WanName", "c"), Entry("vid", "3"),
                    Entry("ChannelMode", "1"), "</ATM_VC_TBL>"}));
}

// FirstCrowdedLine gives the number, counted from 1, of the first line holding more than one entry
// where at least one is a name the rewrite replaces, and 0 when there is none. Lines end at LF, CR
// or CRLF as elsewhere. Text around a single entry, or a pair of entries the rewrite never
// touches, does not count.
TEST(TemplateFiles, LinesHoldingMoreThanOneEntryAreFound) {
    struct {
        const char* name;
        std::string text;
        int line;
    } cases[] = {
        {"oneEntryALine", Crlf({Entry("LOID", "a"), Entry("ssid", "b")}), 0},
        {"minified", "<Config>" + Entry("LOID", "a") + Entry("ssid", "b") + "</Config>", 1},
        {"third", Crlf({"<x>", Entry("vid", "1"), Entry("Foo", "1") + Entry("vid", "2")}), 3},
        {"loneCrLines", "a\r" + Entry("LOID", "a") + "\r" + Entry("X", "1") + Entry("pppUser", "u"),
         3},
        // Entries the copy never replaces may share a line: nothing is lost.
        {"untouchedPair", Crlf({Entry("Foo", "1") + " " + Entry("Bar", "2")}), 0},
        {"entryAndTail", "\t" + Entry("LOID", "y") + " tail\n", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FirstCrowdedLine(c.text), c.line) << c.name;
}

TEST(TemplateFiles, ACrowdedTemplateIsRefusedWhenChosenAndNeverRewritten) {
    TempProgramDir dir;
    RecordingMessageSink sink;
    const std::string crowded =
        Crlf({"<Config>", Entry("SUSER_PASSWORD", "x") + Entry("LOID", "y"), "</Config>"});
    dir.write("crowded.xml", crowded);
    EXPECT_FALSE(CheckTemplateFile(dir.file("crowded.xml")));
    EXPECT_EQ(sink.texts(), std::vector<std::string>{"Xml file line 2 holds more than one entry!"});

    // Should the file change after it was chosen, the copy is not made.
    dir.write("out.xml", "old");
    EXPECT_FALSE(RewriteXml(dir.file("crowded.xml"), dir.file("out.xml"), Device(), 0));
    EXPECT_EQ(dir.read("out.xml"), "old");
}

} // namespace
