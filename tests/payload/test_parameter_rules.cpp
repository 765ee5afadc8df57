/*
 * Tests the parameter rules: helpers that measure text, one predicate per field, and the row
 * validation. Rows are checked against a WAN template and the duplicate-account search runs across
 * them. Field predicates are run from a table of texts with their expected results.
 * `ValidateParameterRecords` is driven through `Validate`, which records what is reported and
 * expects exactly one exclamation message, naming the first failure only. Each row case changes
 * one field of a known-good row, so the expected message also pins the order in which checks run.
 * Duplicate cases change three distinct rows and compare every reported pair.
 */
#include "payload/ParameterRules.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using qvtest::RecordingMessageSink;

QString Q(const char16_t* s) {
    return QString::fromUtf16(s);
}
// Gives n copies of one character, used for the length boundaries in the tables below.
QString Rep(char16_t c, int n) {
    return QString(n, QChar(c));
}

TEST(Measures, Utf8LengthCountsCodeUnits) {
    EXPECT_EQ(Utf8Length(QString()), 0);
    EXPECT_EQ(Utf8Length(Q(u"a\u007F")), 2);
    EXPECT_EQ(Utf8Length(Q(u"\u0080\u07FF")), 4);
    EXPECT_EQ(Utf8Length(Q(u"\u0800\uFFFF")), 6);
    EXPECT_EQ(Utf8Length(Q(u"\U0001F600")), 6); // each surrogate half counts 3
}

// Accepts the range U+4E00..U+9FA5 plus single punctuation points. U+4DFF and U+9FA6, just outside
// the range, are rejected. U+3003, next to the accepted U+3002, is rejected too, so the
// punctuation is a set of points, not a span.
TEST(Measures, ChineseCharacters) {
    for (char16_t u : {u'\u4E00', u'\u9FA5', u'\u3002', u'\u00B7', u'\uFFE5', u'\u2014'})
        EXPECT_TRUE(IsChineseChar(u)) << int(u);
    for (char16_t u : {u'\u4DFF', u'\u9FA6', u'a', u'\u0416', u'\u00E9', u'\u3003'})
        EXPECT_FALSE(IsChineseChar(u)) << int(u);
}

// The cases pin the parse. It skips leading blanks, takes one sign, and stops at the first
// non-digit. No digits gives 0, and a sign followed by a blank, as in "- 5", also gives 0. Values
// past the int range clamp to INT_MAX or INT_MIN.
TEST(Measures, NumberValue) {
    struct {
        const char* text;
        int value;
    } cases[] = {{"", 0},
                 {"abc", 0},
                 {"12abc", 12},
                 {"  \t42", 42},
                 {"-5", -5},
                 {"+7", 7},
                 {"4094", 4094},
                 {"- 5", 0},
                 {"99999999999", 2147483647},
                 {"-99999999999", -2147483647 - 1}};
    // The text is streamed on failure so the failing case can be identified.
    for (const auto& c : cases)
        EXPECT_EQ(NumberValue(c.text), c.value) << c.text;
}

// One table row: the predicate as a plain function pointer, a label used only in the failure
// output, the input and the expected verdict.
struct PredicateCase {
    bool (*predicate)(const QString&);
    const char* name;
    QString text;
    bool valid;
};

class Predicates : public testing::TestWithParam<PredicateCase> {};

TEST_P(Predicates, Result) {
    const PredicateCase& c = GetParam();
    // Prints the label and the text, because the parameter index alone does not show which rule
    // failed.
    EXPECT_EQ(c.predicate(c.text), c.valid) << c.name << " \"" << c.text.toStdString() << "\"";
}

// Limits are measured in UTF-8 bytes, not characters. For example, 31 é (62 bytes) pass the
// 63-byte user limit and 32 (64 bytes) fail, while 10 U+0800 (30 bytes) pass the 32-byte SSID
// limit and 11 (33 bytes) fail. The user name allows blanks and Chinese but no shell marks. An
// SSID allows Cyrillic and é but not Chinese, full-width marks or blanks. The PSK is 8 to 63 ASCII
// characters with a blank allowed. The loid and its password may be empty. The login password
// rejects blanks and non-ASCII.
INSTANTIATE_TEST_SUITE_P(
    Table, Predicates,
    testing::Values(
        PredicateCase{IsValidPppUser, "user", QStringLiteral("alice@isp"), true},
        PredicateCase{IsValidPppUser, "user", QString(), false},
        PredicateCase{IsValidPppUser, "user", Rep(u'a', 63), true},
        PredicateCase{IsValidPppUser, "user", Rep(u'a', 64), false},
        PredicateCase{IsValidPppUser, "user", Rep(u'\u00E9', 31), true},
        PredicateCase{IsValidPppUser, "user", Rep(u'\u00E9', 32), false},
        PredicateCase{IsValidPppUser, "user", Q(u"\u007F"), true}, // DEL counts one byte
        PredicateCase{IsValidPppUser, "user", Q(u"\u4E2D\u6587"), true},
        PredicateCase{IsValidPppUser, "user&", QStringLiteral("a&b"), false},
        PredicateCase{IsValidPppUser, "user`", QStringLiteral("a`b"), false},
        PredicateCase{IsValidPppUser, "user(", QStringLiteral("a(b"), false},
        PredicateCase{IsValidPppUser, "user)", QStringLiteral("a)b"), false},
        PredicateCase{IsValidPppUser, "user|", QStringLiteral("a|b"), false},
        PredicateCase{IsValidPppUser, "user\\", QStringLiteral("a\\b"), false},
        PredicateCase{IsValidPppUser, "user<", QStringLiteral("a<b"), false},
        PredicateCase{IsValidPppUser, "user>", QStringLiteral("a>b"), false},
        PredicateCase{IsValidPppUser, "user;", QStringLiteral("a;b"), false},
        PredicateCase{IsValidPppUser, "user'", QStringLiteral("a'b"), false},
        PredicateCase{IsValidPppUser, "user\"", QStringLiteral("a\"b"), false},
        PredicateCase{IsValidPppUser, "user space", QStringLiteral("a b"), true},
        PredicateCase{IsValidPppPassword, "ppp", Rep(u'x', 29), true},
        PredicateCase{IsValidPppPassword, "ppp", Rep(u'x', 30), false},
        PredicateCase{IsValidPppPassword, "ppp", QString(), false},
        PredicateCase{IsValidPppPassword, "ppp", QStringLiteral("a;"), false},
        PredicateCase{IsValidSsid, "ssid", Rep(u'a', 32), true},
        PredicateCase{IsValidSsid, "ssid", Rep(u'a', 33), false},
        PredicateCase{IsValidSsid, "ssid", Rep(u'\u0800', 10), true},
        PredicateCase{IsValidSsid, "ssid", Rep(u'\u0800', 11), false},
        PredicateCase{IsValidSsid, "ssid", Q(u"\u041C\u0438\u0440"), true},
        PredicateCase{IsValidSsid, "ssid", Q(u"caf\u00E9"), true},
        PredicateCase{IsValidSsid, "ssid", Q(u"net\u4E2D"), false},
        PredicateCase{IsValidSsid, "ssid", Q(u"net\uFF01"), false},
        PredicateCase{IsValidSsid, "ssid", QStringLiteral("my net"), false},
        PredicateCase{IsValidSsid, "ssid", QString(), false},
        PredicateCase{IsValidWlanPsk, "psk", Rep(u'k', 7), false},
        PredicateCase{IsValidWlanPsk, "psk", Rep(u'k', 8), true},
        PredicateCase{IsValidWlanPsk, "psk", Rep(u'k', 63), true},
        PredicateCase{IsValidWlanPsk, "psk", Rep(u'k', 64), false},
        PredicateCase{IsValidWlanPsk, "psk", Q(u"password\u00E9"), false},
        PredicateCase{IsValidWlanPsk, "psk", QStringLiteral("pass word"), true},
        PredicateCase{IsValidWlanPsk, "psk", QStringLiteral("password\\"), false},
        PredicateCase{IsValidWlanPsk, "psk", QStringLiteral("password'"), false},
        PredicateCase{IsValidWlanPsk, "psk", QStringLiteral("password\""), false},
        PredicateCase{IsValidWlanPsk, "psk", QString(), false},
        PredicateCase{IsValidLoid, "loid", QString(), true},
        PredicateCase{IsValidLoid, "loid", QStringLiteral("Az09`~!@#$%^&*()_+-=[]\\{}|;':\"<>,./"),
                      false}, // every mark allowed, but 38 bytes
        PredicateCase{IsValidLoid, "loid", QStringLiteral("`~!@#$%^&*()_+-=[]\\{}|"), true},
        PredicateCase{IsValidLoid, "loid", QStringLiteral(";':\"<>,./Az09"), true},
        PredicateCase{IsValidLoid, "loid", Rep(u'a', 24), true},
        PredicateCase{IsValidLoid, "loid", Rep(u'a', 25), false},
        PredicateCase{IsValidLoid, "loid", QStringLiteral("a b"), false},
        PredicateCase{IsValidLoid, "loid", QStringLiteral("a?b"), false},
        PredicateCase{IsValidLoidPassword, "loidpw", QString(), true},
        PredicateCase{IsValidLoidPassword, "loidpw", QStringLiteral("a.:-_/@9"), true},
        PredicateCase{IsValidLoidPassword, "loidpw", Rep(u'a', 12), true},
        PredicateCase{IsValidLoidPassword, "loidpw", Rep(u'a', 13), false},
        PredicateCase{IsValidLoidPassword, "loidpw", QStringLiteral("a#"), false},
        PredicateCase{IsValidPloamPassword, "ploam", QString(), false},
        PredicateCase{IsValidPloamPassword, "ploam", Rep(u'a', 10), true},
        PredicateCase{IsValidPloamPassword, "ploam", Rep(u'a', 11), false},
        PredicateCase{IsValidPloamPassword, "ploam", QStringLiteral("a!"), false},
        PredicateCase{IsValidLoginPassword, "login", QString(), false},
        PredicateCase{IsValidLoginPassword, "login", Rep(u'a', 30), true},
        PredicateCase{IsValidLoginPassword, "login", Rep(u'a', 31), false},
        PredicateCase{IsValidLoginPassword, "login", QStringLiteral("a b"), false},
        PredicateCase{IsValidLoginPassword, "login", QStringLiteral("a\\'\"&"), true},
        PredicateCase{IsValidLoginPassword, "login", Q(u"pass\u00E9"), false}));

// A template with two WAN connections: the first has a vid and PPPoE, the
// second neither, so its fields are never tested.
DeviceParams Template(int dualBand) {
    // Value-initialised, so every field not set below is zero or an empty text.
    DeviceParams t{};
    // A nonzero vid makes the row's WAN 1 fields subject to the rules.
    CopyToField(t.vid[0], "100");
    // Mode "2" marks the connection as PPPoE, which brings in the PPPoE user and password rules.
    CopyToField(t.channelMode[0], "2");
    // A vid of 0 switches off the rules for WAN 2, so row values there are only checked for
    // writable characters.
    CopyToField(t.vid[1], "0");
    CopyToField(t.channelMode[1], "1");
    t.wanCount = 2;
    // With 0, the 5G fields are not checked (see ssid5Ignored1Band), so this is the
    // single-band/dual-band switch.
    t.dualBand = dualBand;
    return t;
}

// Gives a row that passes every rule for Template(1) with radio columns present, so any one
// mutation yields a single known failure. The loid fields stay empty, which is allowed.
DeviceParams GoodRow(const char* mac = "00:1A:2B:3C:4D:5E") {
    DeviceParams r{};
    CopyToField(r.mac, mac);
    // The row's own count also bounds the checks: with 0, an invalid vid[0] is not reported
    // (vidBeyondRowWanCount).
    r.wanCount = 2;
    CopyToField(r.vid[0], "10");
    CopyToField(r.pppUser[0], "user");
    CopyToField(r.pppPassword[0], "pass");
    CopyToField(r.vid[1], "garbage"); // not tested: template vid 2 is 0
    CopyToField(r.ssid5g, "five");
    CopyToField(r.ssid24g, "two");
    // Exactly 8 characters, the PSK minimum, so "1234567" in psk5 sits just below it.
    CopyToField(r.wlanPsk5g, "12345678");
    CopyToField(r.wlanPsk24g, "87654321");
    CopyToField(r.loginPassword, "admin");
    return r;
}

// Runs the validation and returns the shown text, or "" when nothing was shown. When it returns
// text it also requires one message only, with an empty caption, the exclamation icon and a false
// result. `result`, if given, receives the return value for the passing cases.
std::string Validate(const std::vector<DeviceParams>& rows, const DeviceParams& t, bool wlan,
                     bool* result = nullptr) {
    // The sink must live across the call; its messages are read only after validation returns.
    RecordingMessageSink sink;
    bool ok = ValidateParameterRecords(rows, t, wlan);
    if (result)
        *result = ok;
    auto m = sink.messages();
    // No message: `ok` is not checked here, so callers that expect success pass `result` and test
    // it themselves.
    if (m.empty())
        return {};
    EXPECT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].caption, "");
    EXPECT_EQ(m[0].icon, MessageIcon::Exclamation);
    EXPECT_FALSE(ok);
    return m[0].text;
}

// Every single-row message starts with GoodRow's default MAC followed by a blank.
const std::string kM = "The MAC:00:1A:2B:3C:4D:5E ";

// An empty list and a clean row both validate without a message and return true.
TEST(Validate, EmptyListAndGoodRowPass) {
    bool ok = false;
    EXPECT_EQ(Validate({}, Template(1), true, &ok), "");
    EXPECT_TRUE(ok);
    EXPECT_EQ(Validate({GoodRow()}, Template(1), true, &ok), "");
    EXPECT_TRUE(ok);
}

// `mutate` edits a fresh GoodRow. `dualBand` feeds Template, `wlan` says whether radio columns are
// present, and `message` is the full expected text.
struct RowCase {
    const char* name;
    void (*mutate)(DeviceParams&);
    int dualBand;
    bool wlan;
    std::string message; // empty: passes
};

class Rows : public testing::TestWithParam<RowCase> {};

TEST_P(Rows, Message) {
    const RowCase& c = GetParam();
    // A new row per case, so mutations never leak between parameters.
    DeviceParams r = GoodRow();
    c.mutate(r);
    EXPECT_EQ(Validate({r}, Template(c.dualBand), c.wlan), c.message);
}

// `%d` is filled with the parsed number when that number is out of 1..4094; "abc" parses to 0 and
// gives "value:0". When the number is in range but the text is not plain digits, the raw text is
// shown, e.g. "12abc" parses to 12 yet reports "value:12abc".
const std::string kVid = "vid1 value:%d is invalid. Please check that the following rules are "
                         "met:VLAN ID must be an integer ranging from 1 to 4094!";
std::string VidMsg(int v) {
    std::string s = kVid;
    // Replaces exactly the two characters of `%d`.
    s.replace(s.find("%d"), 2, std::to_string(v));
    return kM + s;
}
std::string VidText(const std::string& text) {
    std::string s = kVid;
    s.replace(s.find("%d"), 2, text);
    return kM + s;
}
// `shown` is either a quoted printable character with its code point, like `'"' (U+0022)`, or the
// code point alone for a control character, like `U+000D`.
std::string Unwritable(const std::string& column, const std::string& shown) {
    return kM + column + " is invalid: the character " + shown +
           " cannot be written into the configuration file!";
}
// Each constant below is a full expected message and must match the validator byte for byte,
// punctuation included.
const std::string kPppUser = kM + "pppUser1 is invalid. Please check that the following rules are "
                                  "met:userName must contain 1 to 63 characters, except special "
                                  "characters &`()|\\<>;'\"";
const std::string kPppPw = kM + "pppPassword1 is invalid. Please check that the following rules "
                                "are met:must contain 1 to 29 characters, except special "
                                "characters &`()|\\<>;'\"";
const std::string kSsid5 = kM + "ssid_5g is invalid. Please check that the following rules are "
                                "met:ssid_5G must contain 1 to 32 UTF-8 bytes.except Chinese or "
                                "empty!";
const std::string kSsid2 = kM + "ssid_2.4g is invalid. Please check that the following rules are "
                                "met:ssid_2.4G must contain 1 to 32 UTF-8 bytes.except Chinese or "
                                "empty!";
const std::string kPsk5 = kM + "wlanPsk_5g is invalid. Please check that the following rules are "
                               "met:wlanPsk_5G must contain 8 to 63 ASCII characters, except "
                               "special characters \\ ' \" ";
const std::string kPsk2 = kM + "wlanPsk_2.4g is invalid. Please check that the following rules "
                               "are met：wlanPsk_2.4G must contain 8 to 63 ASCII characters, "
                               "except special characters \\ ' \" ";
const std::string kLoid = kM + "loidis is invalid. Please check that the following rules are "
                               "met：loid contains a maximum of 24 characters, including digits, "
                               "uppercase and lowercase letters, and special characters  "
                               "`~!@#$%^&*()_+-=[]\\{}|;':\"<>,./";
const std::string kLoidPw = kM + "loidPassword is invalid. Please check that the following rules "
                                 "are met：to enter the loidPassword, you must first enter "
                                 "loid;The 'loidPassword' support 12 characters, including "
                                 "digits, letters, and special characters.:-_/@;";
// Reported instead of kLoidPw when a loid password is given with an empty loid.
const std::string kPair = kM + "to set loidPassword, you must set loid first.";
const std::string kPloam = kM + "ploamPassword is invalid. Please check that the following rules "
                                "are met：ploamPassword must contain 1 to 10 characters, including "
                                "digits, letters, and special characters .:-_/@";
// Also expected for "pass\xC3\xA9": é passes the writable-character check but breaks the ASCII
// rule for the login password.
const std::string kLogin = kM + "loginPassword is invalid. Please check that the following rules "
                                "are met：loginPassword must contain 1 to 30 ASCII characters "
                                "without spaces,not allowed blank space!";

// A captureless lambda converts to RowCase's function pointer. Commas inside parentheses stay in
// one macro argument, and several statements can be joined with semicolons.
#define MUT(body) [](DeviceParams& r) { body; }

// Pairs of failures fix the check order: vid before the PPPoE user, user before password, 5G SSID
// before 2.4G, 2.4G SSID before the 5G PSK, and loid before login. A set overflow flag fails its
// field with the field's usual message. Writable characters are checked even where no rule
// applies, except the 5G SSID on a single-band template. The last argument names each test after
// its case.
INSTANTIATE_TEST_SUITE_P(
    Table, Rows,
    testing::Values(
        RowCase{"vid0", MUT(CopyToField(r.vid[0], "0")), 1, true, VidMsg(0)},
        RowCase{"vid4095", MUT(CopyToField(r.vid[0], "4095")), 1, true, VidMsg(4095)},
        RowCase{"vidAbc", MUT(CopyToField(r.vid[0], "abc")), 1, true, VidMsg(0)},
        RowCase{"vidNeg", MUT(CopyToField(r.vid[0], "-5")), 1, true, VidMsg(-5)},
        RowCase{"vid1", MUT(CopyToField(r.vid[0], "1")), 1, true, ""},
        RowCase{"vid4094", MUT(CopyToField(r.vid[0], "4094")), 1, true, ""},
        // The id is written as it stands, so its number passing is not enough.
        RowCase{"vid12abc", MUT(CopyToField(r.vid[0], "12abc")), 1, true, VidText("12abc")},
        RowCase{"vidDecimal", MUT(CopyToField(r.vid[0], "41.9")), 1, true, VidText("41.9")},
        RowCase{"vidExponent", MUT(CopyToField(r.vid[0], "4e3")), 1, true, VidText("4e3")},
        RowCase{"vidPlus", MUT(CopyToField(r.vid[0], "+41")), 1, true, VidText("+41")},
        RowCase{"vidBlank", MUT(CopyToField(r.vid[0], " 41")), 1, true, VidText(" 41")},
        RowCase{"vidLeadingZero", MUT(CopyToField(r.vid[0], "041")), 1, true, ""},
        // A double quote or a control character would break the line of the
        // configuration file it is written into, or add a line of its own.
        RowCase{"loginQuote", MUT(CopyToField(r.loginPassword, "Adm\"n<&1")), 1, true,
                Unwritable("loginPassword", "'\"' (U+0022)")},
        RowCase{"loidQuote", MUT(CopyToField(r.loid, "ab\"c")), 1, true,
                Unwritable("loid", "'\"' (U+0022)")},
        RowCase{"ssidLineBreak", MUT(CopyToField(r.ssid24g, "net\r\n<Value/>")), 1, true,
                Unwritable("ssid_2.4g", "U+000D")},
        RowCase{"ssid5Tab", MUT(CopyToField(r.ssid5g, "a\tb")), 1, true,
                Unwritable("ssid_5g", "U+0009")},
        RowCase{"pppUserControl", MUT(CopyToField(r.pppUser[0], "u\x01")), 1, true,
                Unwritable("pppUser1", "U+0001")},
        RowCase{"pppPasswordDelete", MUT(CopyToField(r.pppPassword[0], "p\x7F")), 1, true,
                Unwritable("pppPassword1", "U+007F")},
        // Written although no rule tests them: a connection without PPPoE,
        // and radio values without radio columns.
        RowCase{"pppUserOfPlainConnection", MUT(CopyToField(r.pppUser[1], "a\"b")), 1, true,
                Unwritable("pppUser2", "'\"' (U+0022)")},
        RowCase{"ssidWithoutColumns", MUT(CopyToField(r.ssid24g, "a\nb")), 1, false,
                Unwritable("ssid_2.4g", "U+000A")},
        RowCase{"ssid5OfSingleBandNotWritten", MUT(CopyToField(r.ssid5g, "a\nb")), 0, false, ""},
        RowCase{"nonAsciiIsWritable", MUT(CopyToField(r.loginPassword, "pass\xC3\xA9")), 1, true,
                kLogin},
        RowCase {
            "vidCut", MUT(CopyToField(r.vid[0], "12"); r.overflow.vid[0] = true), 1, true,
                VidMsg(12)
        },
        RowCase {
            "vidBeyondRowWanCount", MUT(r.wanCount = 0; CopyToField(r.vid[0], "0")), 1, true, ""
        },
        RowCase{"pppUserEmpty", MUT(r.pppUser[0][0] = 0), 1, true, kPppUser},
        RowCase {
            "pppUserBeforePassword", MUT(r.pppUser[0][0] = 0; r.pppPassword[0][0] = 0), 1, true,
                kPppUser
        },
        RowCase{"pppPassword", MUT(CopyToField(r.pppPassword[0], "a|b")), 1, true, kPppPw},
        RowCase{"pppUserCut", MUT(r.overflow.pppUser[0] = true), 1, true, kPppUser},
        RowCase {
            "vidBeforePpp", MUT(r.pppUser[0][0] = 0; CopyToField(r.vid[0], "0")), 1, true, VidMsg(0)
        },
        RowCase{"ssid5Space", MUT(CopyToField(r.ssid5g, "a b")), 1, true, kSsid5},
        RowCase{"ssid5Ignored1Band", MUT(CopyToField(r.ssid5g, "a b")), 0, true, ""},
        RowCase{"ssid2", MUT(r.ssid24g[0] = 0), 0, true, kSsid2},
        RowCase { "ssid5BeforeSsid2", MUT(r.ssid24g[0] = 0; r.ssid5g[0] = 0), 1, true, kSsid5 },
        RowCase { "ssid2BeforePsk5", MUT(r.ssid24g[0] = 0; r.wlanPsk5g[0] = 0), 1, true, kSsid2 },
        RowCase{"psk5", MUT(CopyToField(r.wlanPsk5g, "1234567")), 1, true, kPsk5},
        RowCase{"psk5Ignored1Band", MUT(CopyToField(r.wlanPsk5g, "1")), 0, true, ""},
        RowCase{"psk2", MUT(CopyToField(r.wlanPsk24g, "1234567'")), 1, true, kPsk2},
        RowCase{"ssidCut", MUT(r.overflow.ssid24g = true), 1, true, kSsid2},
        RowCase {
            "noWlanColumns",
                MUT(r.ssid5g[0] = 0; r.ssid24g[0] = 0; r.wlanPsk5g[0] = 0; r.wlanPsk24g[0] = 0;
                    r.overflow.ssid24g = true),
                1, false, ""
        },
        RowCase{"loidSpace", MUT(CopyToField(r.loid, "a b")), 1, true, kLoid},
        RowCase{"loidQuestion", MUT(CopyToField(r.loid, "a?")), 1, true, kLoid},
        RowCase {
            "loidPw", MUT(CopyToField(r.loid, "x"); CopyToField(r.loidPassword, "a#")), 1, true,
                kLoidPw
        },
        RowCase{"loidPwWithoutLoid", MUT(CopyToField(r.loidPassword, "abc")), 1, true, kPair},
        RowCase {
            "loidAndPw", MUT(CopyToField(r.loid, "x"); CopyToField(r.loidPassword, "abc")), 1, true,
                ""
        },
        RowCase{"ploamEmpty", MUT(r.ploamPassword[0] = 0), 1, true, ""},
        RowCase{"ploam11", MUT(CopyToField(r.ploamPassword, "12345678901")), 1, true, kPloam},
        RowCase{"loginEmpty", MUT(r.loginPassword[0] = 0), 1, true, kLogin},
        RowCase{"loginCut", MUT(r.overflow.loginPassword = true), 1, true, kLogin},
        RowCase {
            "loidBeforeLogin", MUT(r.loginPassword[0] = 0; CopyToField(r.loid, "a b")), 1, true,
                kLoid
        }),
    [](const testing::TestParamInfo<RowCase>& info) { return std::string(info.param.name); });

// The first row is clean. The second fails both loid and login, and the third fails its vid. Only
// the second row is reported, and for its loid, which is checked before login. `rfind(x, 0) == 0`
// is a starts-with test.
TEST(Validate, OnlyFirstRowsFirstFieldReported) {
    DeviceParams a = GoodRow("AA:AA:AA:AA:AA:AA");
    DeviceParams b = GoodRow("BB:BB:BB:BB:BB:BB");
    a.loginPassword[0] = 0;
    CopyToField(a.loid, "a b");
    b.vid[0][0] = 0;
    DeviceParams ok = GoodRow("00:00:00:00:00:00");
    std::string msg = Validate({ok, a, b}, Template(1), true);
    EXPECT_EQ(msg.rfind("The MAC:AA:AA:AA:AA:AA:AA loidis is invalid", 0), 0u) << msg;
}

TEST(Validate, WanConnectionNumberInMessage) {
    // Single band with wlan false keeps the radio fields out of the way. A nonzero template vid on
    // WAN 2 turns on its checks, and 5000 is out of range.
    DeviceParams t = Template(0);
    CopyToField(t.vid[1], "20");
    DeviceParams r = GoodRow();
    CopyToField(r.vid[1], "5000");
    std::string msg = Validate({r}, t, false);
    // The WAN index is shown one-based: vid[1] is reported as vid2.
    EXPECT_EQ(msg.rfind(kM + "vid2 value:5000 is invalid", 0), 0u) << msg;
}

// Rows that would give one subscriber to two devices. Each case builds three
// rows from distinct good ones and changes them; every pair is listed.
DeviceParams DistinctRow(int n) {
    // n must be a single digit to keep the MAC text valid. Each row gets its own MAC ending, user
    // and loid, so a case creates duplicates only deliberately.
    const std::string k = std::to_string(n);
    DeviceParams r = GoodRow(("00:00:00:00:00:0" + k).c_str());
    CopyToField(r.pppUser[0], "user" + k);
    CopyToField(r.loid, "loid" + k);
    // DistinctRow(1) reports as "row 2", DistinctRow(3) as "row 4".
    r.row = n + 1;
    return r;
}

struct DuplicateCase {
    const char* name;
    void (*mutate)(std::vector<DeviceParams>&, DeviceParams& templateParams);
    // One message per duplicate pair, in reporting order.
    std::vector<std::string> messages; // every pair, in order; empty: no duplicate
};

class Duplicates : public testing::TestWithParam<DuplicateCase> {};

TEST_P(Duplicates, EveryPairNamed) {
    const DuplicateCase& c = GetParam();
    DeviceParams t = Template(1);
    std::vector<DeviceParams> rows{DistinctRow(1), DistinctRow(2), DistinctRow(3)};
    c.mutate(rows, t);
    std::vector<std::string> messages;
    // Each found duplicate supplies its own message text.
    for (const DuplicateAccount& d : FindDuplicateAccounts(rows, t))
        messages.push_back(d.Message());
    EXPECT_EQ(messages, c.messages);
    // validate lists the same pairs after the rows' own failures; a push
    // shows the first.
    std::vector<std::string> failures;
    // The rows are otherwise valid, so the full failure list holds only the duplicate pairs.
    for (const ParameterRuleFailure& f : FindParameterRuleFailures(rows, t, true))
        failures.push_back(f.message);
    EXPECT_EQ(failures, c.messages);
    // Validate shows just the first pair, or nothing when there is no duplicate.
    EXPECT_EQ(Validate(rows, t, true), c.messages.empty() ? "" : c.messages.front());
}

// Common tail of every duplicate message.
const std::string kOnce = ": an account can be given to one device only!";

INSTANTIATE_TEST_SUITE_P(
    Validate, Duplicates,
    testing::Values(
        DuplicateCase{"Distinct", [](std::vector<DeviceParams>&, DeviceParams&) {}, {}},
        DuplicateCase{"SameMacInAnotherSpelling",
                      [](std::vector<DeviceParams>& r, DeviceParams&) {
                          // Dashes and outer blanks still match the first row's MAC. The message
                          // shows the value without the blanks, as row 4 repeating row 2.
                          CopyToField(r[2].mac, " 00-00-00-00-00-01 ");
                      },
                      {"The MAC:00-00-00-00-00-01 (row 4) mac value:00-00-00-00-00-01 repeats "
                       "the MAC:00:00:00:00:00:01 (row 2) mac" +
                       kOnce}},
        DuplicateCase{"PppUserAcrossWans",
                      [](std::vector<DeviceParams>& r, DeviceParams& t) {
                          // WAN 2 of row 3 uses PPPoE with row 1's user name.
                          CopyToField(t.channelMode[1], "2");
                          // Each row gets a WAN 2 password so the newly enabled PPPoE rule passes
                          // and only the duplicate is reported.
                          for (DeviceParams& row : r)
                              CopyToField(row.pppPassword[1], "pass");
                          CopyToField(r[1].pppUser[1], "user2b");
                          CopyToField(r[0].pppUser[1], "user1b");
                          // Row 3's WAN 2 user equals row 1's WAN 1 user, so accounts are compared
                          // across WAN slots and rows.
                          CopyToField(r[2].pppUser[1], "user1");
                      },
                      {"The MAC:00:00:00:00:00:03 (row 4) pppUser2 value:user1 repeats the "
                       "MAC:00:00:00:00:00:01 (row 2) pppUser1" +
                       kOnce}},
        DuplicateCase{"OneRowsOwnTwoWansAreNoDuplicate",
                      [](std::vector<DeviceParams>& r, DeviceParams& t) {
                          // WAN 2 is made PPPoE here as well, so its user names are compared.
                          CopyToField(t.channelMode[1], "2");
                          for (DeviceParams& row : r)
                              CopyToField(row.pppPassword[1], "pass");
                          // Each row's WAN 2 repeats that row's own WAN 1 user: "user1", "user2",
                          // "user3". A repeat within one row is not reported.
                          for (int k = 0; k < 3; ++k)
                              CopyToField(r[k].pppUser[1], "user" + std::to_string(k + 1));
                      },
                      {}},
        DuplicateCase{"UnusedWanIsNoAccount",
                      [](std::vector<DeviceParams>& r, DeviceParams&) {
                          // The template's WAN 2 is not PPPoE: its user field is never sent.
                          CopyToField(r[1].pppUser[1], "user1");
                      },
                      {}},
        DuplicateCase{"LoidThreeTimesWithoutMacs",
                      [](std::vector<DeviceParams>& r, DeviceParams&) {
                          // Without a MAC, messages begin with "Row N" instead of the MAC.
                          for (DeviceParams& row : r) {
                              row.mac[0] = 0;
                              // Three equal loids give two messages, each against the first
                              // occurrence, not a separate pair for rows 3 and 4.
                              CopyToField(row.loid, "L1");
                          }
                      },
                      {"Row 3 loid value:L1 repeats row 2 loid" + kOnce,
                       "Row 4 loid value:L1 repeats row 2 loid" + kOnce}},
        DuplicateCase{"EmptyValuesAreNoDuplicates",
                      [](std::vector<DeviceParams>& r, DeviceParams&) {
                          // Empty MACs and loids are skipped, so they never match each other.
                          for (DeviceParams& row : r) {
                              row.mac[0] = 0;
                              row.loid[0] = 0;
                          }
                      },
                      {}},
        DuplicateCase{
            "LoidEqualToAUserNameIsNoDuplicate",
            [](std::vector<DeviceParams>& r, DeviceParams&) { CopyToField(r[1].loid, "user1"); },
            {}},
        DuplicateCase{"RowNumbersFromThePlaceWhenUnknown",
                      [](std::vector<DeviceParams>& r, DeviceParams&) {
                          // With row 0, positions are used: index 2 is shown as row 3 and index 1
                          // as row 2.
                          for (DeviceParams& row : r)
                              row.row = 0;
                          // Equals the user name of the row at index 1.
                          CopyToField(r[2].pppUser[0], "user2");
                      },
                      {"The MAC:00:00:00:00:00:03 (row 3) pppUser1 value:user2 repeats the "
                       "MAC:00:00:00:00:00:02 (row 2) pppUser1" +
                       kOnce}}),
    [](const testing::TestParamInfo<DuplicateCase>& info) { return std::string(info.param.name); });

} // namespace
