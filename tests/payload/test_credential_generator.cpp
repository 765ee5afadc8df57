/*
 * Exercises the credential generator. ParseCredentialRecipe turns a comma-separated NAME=VALUE
 * recipe into a CredentialRecipe. FillCredentials uses that recipe to fill the empty SSID, key and
 * password cells of CredentialRow records, expanding SSID patterns through ExpandSsidPattern and
 * drawing random text from CredentialAlphabet through RandomCredential. The tests check the output
 * against the ParameterRules validators, require distinct values across 1000 rows, script the
 * random byte source to show that biased bytes are drawn again, and check that each refused recipe
 * names its bad item.
 */
#include "payload/CredentialGenerator.h"
#include "payload/ParameterRules.h"

#include <gtest/gtest.h>

#include <QString>
#include <set>

namespace {

// Puts i big-endian into the last two bytes, so every i below 65536 gives a distinct MAC; for i =
// 0x1A the MAC ends 00:00:1A, whose last four hex digits are 001A and last six are 00001A.
MacAddress MacOf(int i) {
    MacAddress::Bytes b{0x00,
                        0x1A,
                        0x2B,
                        0x00,
                        static_cast<std::uint8_t>(i >> 8),
                        static_cast<std::uint8_t>(i & 0xFF)};
    return MacAddress(b);
}

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

TEST(CredentialGenerator, ThousandRowsPassEveryRuleAndDiffer) {
    std::string error;
    // key and key5 give the 2.4 GHz and 5 GHz PSK lengths and password gives the login password
    // length, as the size checks below confirm.
    const std::optional<CredentialRecipe> recipe = ParseCredentialRecipe(
        "ssid=Net-{mac4},ssid5=Net5-{mac6},key=12,key5=63,password=10", error);
    ASSERT_TRUE(recipe) << error;
    std::vector<CredentialRow> rows(1000);
    for (int i = 0; i < 1000; ++i) {
        rows[i].mac = MacOf(i);
        rows[i].number = i + 1;
    }
    ASSERT_TRUE(FillCredentials(*recipe, rows, error)) << error;
    std::set<std::string> ssids, ssids5, keys, keys5, passwords;
    for (const CredentialRow& row : rows) {
        SCOPED_TRACE(row.mac->Text());
        EXPECT_TRUE(IsValidSsid(Q(row.ssid24g)));
        EXPECT_TRUE(IsValidSsid(Q(row.ssid5g)));
        EXPECT_TRUE(IsValidWlanPsk(Q(row.wlanPsk24g)));
        EXPECT_TRUE(IsValidWlanPsk(Q(row.wlanPsk5g)));
        EXPECT_TRUE(IsValidLoginPassword(Q(row.loginPassword)));
        EXPECT_EQ(row.wlanPsk24g.size(), 12u);
        EXPECT_EQ(row.wlanPsk5g.size(), 63u);
        EXPECT_EQ(row.loginPassword.size(), 10u);
        for (const std::string* text : {&row.wlanPsk24g, &row.wlanPsk5g, &row.loginPassword})
            EXPECT_EQ(text->find_first_not_of(CredentialAlphabet()), std::string::npos) << *text;
        ssids.insert(row.ssid24g);
        ssids5.insert(row.ssid5g);
        keys.insert(row.wlanPsk24g);
        keys5.insert(row.wlanPsk5g);
        passwords.insert(row.loginPassword);
    }
    // Each set must hold 1000 entries: the SSIDs differ because each row's MAC does, and the keys
    // and passwords must not repeat either.
    for (const auto* set : {&ssids, &ssids5, &keys, &keys5, &passwords})
        EXPECT_EQ(set->size(), 1000u);
    // Index 0x1A carries a MAC ending 00:1A, so {mac4} expands to 001A and {mac6} to 00001A.
    EXPECT_EQ(rows[0x1A].ssid24g, "Net-001A");
    EXPECT_EQ(rows[0x1A].ssid5g, "Net5-00001A");
}

TEST(CredentialGenerator, AlphabetHasNoLookAlikes) {
    const std::string_view alphabet = CredentialAlphabet();
    EXPECT_EQ(alphabet.find_first_of("0O1lI"), std::string_view::npos);
    // The 62 letters and digits minus the five look-alikes leave 57.
    EXPECT_EQ(alphabet.size(), 26u + 26u + 10u - 5u);
    for (char c : alphabet)
        EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '9'));
}

TEST(CredentialGenerator, HighBytesAreDrawnAgainNotFolded) {
    // 57 characters: bytes from 228 up would favour the first characters.
    std::vector<std::uint8_t> feed;
    for (int b = 228; b < 256; ++b)
        feed.push_back(static_cast<std::uint8_t>(b));
    // The 28 bytes 228..255 must all be discarded; after that, 5 selects alphabet[5] and 63,
    // reduced modulo 57, selects alphabet[6].
    feed.push_back(5);
    feed.push_back(57 + 6);
    std::size_t at = 0;
    const RandomBytes scripted = [&](std::uint8_t* bytes, std::size_t len) {
        for (std::size_t i = 0; i < len; ++i)
            bytes[i] = at < feed.size() ? feed[at++] : 255;
        return true;
    };
    const std::string_view alphabet = CredentialAlphabet();
    const std::string expected{alphabet[5], alphabet[6]};
    EXPECT_EQ(RandomCredential(2, scripted), expected);
    // A byte source that fails yields an empty credential.
    EXPECT_EQ(RandomCredential(3, [](std::uint8_t*, std::size_t) { return false; }), "");
}

// Only empty cells are filled. Row 0 keeps all its own values, even a six-character password
// shorter than the recipe's 10. Row 1 keeps its key while gaining an SSID and a password. The 5
// GHz cells stay empty because the recipe has no 5 GHz items.
TEST(CredentialGenerator, FilledCellsAreKept) {
    std::string error;
    const std::optional<CredentialRecipe> recipe =
        ParseCredentialRecipe("ssid=Net-{mac4},key=12,password=10", error);
    ASSERT_TRUE(recipe) << error;
    std::vector<CredentialRow> rows(2);
    rows[0].mac = MacOf(1);
    rows[0].ssid24g = "Mine";
    rows[0].wlanPsk24g = "my-own-key";
    rows[0].loginPassword = "secret";
    rows[1].mac = MacOf(2);
    rows[1].wlanPsk24g = "kept-key-2";
    ASSERT_TRUE(FillCredentials(*recipe, rows, error)) << error;
    EXPECT_EQ(rows[0].ssid24g, "Mine");
    EXPECT_EQ(rows[0].wlanPsk24g, "my-own-key");
    EXPECT_EQ(rows[0].loginPassword, "secret");
    EXPECT_EQ(rows[1].ssid24g, "Net-0002");
    EXPECT_EQ(rows[1].wlanPsk24g, "kept-key-2");
    EXPECT_EQ(rows[1].loginPassword.size(), 10u);
    EXPECT_TRUE(rows[1].ssid5g.empty() && rows[1].wlanPsk5g.empty());
}

TEST(CredentialGenerator, PatternFields) {
    struct Case {
        const char* pattern;
        bool withMac;
        const char* expected; // nullptr: needs a MAC the row lacks
    };
    const Case cases[] = {
        {"Net-{mac4}", true, "Net-EE0F"},  {"{mac6}", true, "DDEE0F"},
        {"Unit{n}", true, "Unit42"},       {"Unit{n}", false, "Unit42"},
        {"A{n}-{mac4}", true, "A42-EE0F"}, {"Plain", false, "Plain"},
        {"Net-{mac4}", false, nullptr},    {"Net-{mac6}", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        CredentialRow row;
        if (c.withMac)
            row.mac = MacAddress::Parse("AA:BB:CC:DD:EE:0F");
        row.number = 42;
        // {n} takes row.number and needs no MAC, while {mac4} and {mac6} make the expansion return
        // no value when the row has none.
        const std::optional<std::string> ssid = ExpandSsidPattern(c.pattern, row);
        if (c.expected == nullptr) {
            EXPECT_FALSE(ssid.has_value());
            std::string error;
            CredentialRecipe recipe;
            recipe.ssid = c.pattern;
            std::vector<CredentialRow> rows{row};
            EXPECT_FALSE(FillCredentials(recipe, rows, error));
            // The error names the row by its number 42, not by its position 0 in the vector.
            EXPECT_NE(error.find("row 42"), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(ssid.has_value());
        EXPECT_EQ(*ssid, c.expected);
    }
}

// The cases fix the ranges from both sides: key lengths 7 and 64 are refused while 8 and 63 pass,
// and password lengths 0 and 31 are refused while 30 passes. The 27 letters plus six from {mac6}
// expand to 33 characters, which is refused.
TEST(CredentialGenerator, BadRecipesNameTheItem) {
    struct Case {
        const char* recipe;
        const char* named; // a text the refusal holds
    };
    const Case cases[] = {
        {"key=7", "key=7"},
        {"key=64", "key=64"},
        {"key5=abc", "key5=abc"},
        {"password=0", "password=0"},
        {"password=31", "password=31"},
        {"password=10x", "password=10x"},
        {"ssid=Net-{mac5}", "{mac5}"},
        {"ssid=Net {mac4}", "ssid=Net {mac4}"},
        {"ssid5=", "ssid5="},
        {"ssid=ABCDEFGHIJKLMNOPQRSTUVWXYZA{mac6}", "ssid="},
        {"ssid=Net-{mac4", "{mac4"},
        {"colour=red", "colour"},
        {"key=12,key=14", "key: given twice"},
        {"key", "\"key\""},
        {"", "NAME=VALUE"},
        {"key=12,", "NAME=VALUE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recipe);
        std::string error;
        EXPECT_FALSE(ParseCredentialRecipe(c.recipe, error).has_value());
        EXPECT_NE(error.find(c.named), std::string::npos) << error;
    }
    std::string error;
    const std::optional<CredentialRecipe> recipe =
        ParseCredentialRecipe(" ssid = Net-{mac4} , key=8,password=30", error);
    ASSERT_TRUE(recipe) << error;
    EXPECT_EQ(recipe->ssid, "Net-{mac4}");
    EXPECT_EQ(recipe->key, 8);
    EXPECT_EQ(recipe->password, 30);
    EXPECT_TRUE(recipe->Radio());
    EXPECT_FALSE(recipe->FiveGhz());
}
