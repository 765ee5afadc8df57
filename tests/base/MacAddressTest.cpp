/*
 * Tests MacAddress parsing, text forms, ordering and hashing, plus the PayloadKind numbering and
 * FindMacInText. Table tests run each case under SCOPED_TRACE so a failure names its input, and a
 * null expected value means the input must be refused. The cases fix the accepted spellings:
 * colons, hyphens or bare hex in either case, all giving upper-case colon text, while mixed
 * separators, wrong lengths, non-hex digits, padding and an embedded NUL are refused.
 */
#include "base/MacAddress.h"
#include "base/PayloadKind.h"

#include <gtest/gtest.h>

#include <cstring>
#include <unordered_set>

TEST(MacAddress, ParsesEverySpellingIntoOneTextForm) {
    using namespace std::string_view_literals;
    struct Case {
        // A string_view keeps the last case's embedded NUL; a const char* would end the text at it
        // and test a different input.
        std::string_view text;
        const char* expected; // nullptr: refused
    };
    const Case cases[] = {
        {"aa:bb:cc:dd:ee:0f"sv, "AA:BB:CC:DD:EE:0F"},
        {"AA-BB-CC-DD-EE-0F"sv, "AA:BB:CC:DD:EE:0F"},
        {"aAbBcCdDeE0f"sv, "AA:BB:CC:DD:EE:0F"},
        {"00:00:00:00:00:00"sv, "00:00:00:00:00:00"},
        {"AA:BB-CC:DD:EE:0F"sv, nullptr},  // mixed separators
        {"AA.BB.CC.DD.EE.0F"sv, nullptr},  // another separator
        {"AA:BB:CC:DD:EE:0G"sv, nullptr},  // not hex
        {"AA:BB:CC:DD:EE:0"sv, nullptr},   // short
        {"AA:BB:CC:DD:EE:0F:"sv, nullptr}, // long
        {"AABBCCDDEE0"sv, nullptr},
        {""sv, nullptr},
        {" AA:BB:CC:DD:EE:0"sv, nullptr},
        {"AA:BB:CC:DD:EE:\0F"sv, nullptr}, // a NUL inside
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        const std::optional<MacAddress> parsed = MacAddress::Parse(c.text);
        if (c.expected == nullptr) {
            EXPECT_FALSE(parsed.has_value());
            continue;
        }
        // ASSERT ends the test before an empty optional is dereferenced.
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->Text(), c.expected);
    }
}

// Only upper-case hex with colons passes; lower case, hyphens and bare hex all fail.
TEST(MacAddress, ExactTakesOnlyTheUpperCaseColonForm) {
    EXPECT_TRUE(MacAddress::ParseExact("AA:BB:CC:DD:EE:0F").has_value());
    for (const char* text : {"aa:bb:cc:dd:ee:0f", "AA-BB-CC-DD-EE-0F", "AABBCCDDEE0F"})
        EXPECT_FALSE(MacAddress::ParseExact(text).has_value()) << text;
}

TEST(MacAddress, BytesKeyOrderAndHashAgree) {
    const std::uint8_t raw[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0xFE};
    const MacAddress a = MacAddress::FromBytes(raw);
    EXPECT_EQ(a.Text(), "00:1A:2B:3C:4D:FE");
    EXPECT_EQ(a.LowerText(), "00:1a:2b:3c:4d:fe");
    // The six octets read big-endian as one 48-bit number: 00 1A 2B 3C 4D FE gives 0x001A2B3C4DFE.
    EXPECT_EQ(a.Key(), 0x001A2B3C4DFEull);
    EXPECT_EQ(a, *MacAddress::Parse("00-1a-2b-3c-4d-fe"));
    const MacAddress b = *MacAddress::Parse("01:00:00:00:00:00");
    // a's first octet 0x00 is below b's 0x01, so a orders first though all its later octets are
    // larger.
    EXPECT_LT(a, b); // the first octet orders first
    EXPECT_TRUE(MacAddress().IsZero());
    EXPECT_FALSE(a.IsZero());
    // The first and third values are the same address in two spellings, so the set keeps two:
    // hashing agrees with equality.
    std::unordered_set<MacAddress> set{a, b, *MacAddress::Parse("001A2B3C4DFE")};
    EXPECT_EQ(set.size(), 2u);
}

TEST(MacAddress, TextBothFormsAndParsing) {
    const std::uint8_t device[6] = {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5};
    EXPECT_EQ(MacAddress::FromBytes(device).Text(), "A0:B1:C2:D3:E4:F5");
    EXPECT_EQ(MacAddress::FromBytes(device).LowerText(), "a0:b1:c2:d3:e4:f5");
    const std::optional<MacAddress> mac = MacAddress::Parse("A0:B1:C2:D3:E4:F5");
    ASSERT_TRUE(mac.has_value());
    EXPECT_EQ(std::memcmp(mac->data(), device, 6), 0);

    for (const char* bad :
         {"", "A0:B1:C2:D3:E4", "A0:B1:C2:D3:E4:F5:", "G0:B1:C2:D3:E4:F5", "A0:B1:C2:D3:E4:F "})
        EXPECT_FALSE(MacAddress::Parse(bad).has_value()) << bad;
}

// Only 1 to 3 are kinds; each one maps back to its number and is rebuilt from its logo and config
// flags, and neither flag is no kind.
TEST(PayloadKind, NumbersAndFilesAgree) {
    EXPECT_EQ(KindFromNumber(0), std::nullopt);
    EXPECT_EQ(KindFromNumber(4), std::nullopt);
    for (int n = 1; n <= 3; ++n) {
        const PayloadKind kind = *KindFromNumber(n);
        EXPECT_EQ(KindNumber(kind), n);
        EXPECT_EQ(KindOf(SendsLogo(kind), SendsConfig(kind)), kind);
    }
    EXPECT_EQ(KindOf(false, false), std::nullopt);
}

// A MAC counts only as a whole token of six pairs; more hex digits, a seventh pair or letters
// touching it refuse it, yet one trailing separator is allowed.
TEST(MacAddress, FindsTheMacInAScannedText) {
    struct Case {
        const char* scanned;
        const char* expected; // nullptr: none found
    };
    const Case cases[] = {
        {"AA:BB:CC:DD:EE:0F", "AA:BB:CC:DD:EE:0F"},
        {"aa-bb-cc-dd-ee-0f", "AA:BB:CC:DD:EE:0F"},
        {"aabbccddee0f", "AA:BB:CC:DD:EE:0F"},
        {"  aabbccddee0f\r\n", "AA:BB:CC:DD:EE:0F"},
        {"SN:12345 MAC:AABBCCDDEE0F", "AA:BB:CC:DD:EE:0F"},
        {"MAC:AA:BB:CC:DD:EE:0F", "AA:BB:CC:DD:EE:0F"},
        {"MAC-aa-bb-cc-dd-ee-0f;SN=77", "AA:BB:CC:DD:EE:0F"},
        {"S/N 1234567 MAC AABBCCDDEE0F PN 42", "AA:BB:CC:DD:EE:0F"},
        {"MAC:AA:BB:CC:DD:EE:0F:", "AA:BB:CC:DD:EE:0F"},
        {"AABBCCDDEE0F0", nullptr},        // 13 hex digits: a serial number
        {"0AABBCCDDEE0F", nullptr},        // the same, leading
        {"AA:BB:CC:DD:EE:0F:11", nullptr}, // seven pairs
        {"11:AA:BB:CC:DD:EE:0F", nullptr},
        {"AABBCCDDEE0Fx", nullptr}, // glued to a word
        {"MACAABBCCDDEE0F", nullptr},
        {"AA:BB-CC:DD:EE:0F", nullptr}, // mixed separators
        {"AA:BB:CC:DD:EE", nullptr},
        {"SN:12345", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scanned);
        const std::optional<MacAddress> found = FindMacInText(c.scanned);
        if (c.expected == nullptr) {
            // gtest streams this message only when the check fails, that is when something was
            // found, so Text() never runs on an empty optional.
            EXPECT_FALSE(found.has_value()) << found->Text();
            continue;
        }
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->Text(), c.expected);
    }
}
