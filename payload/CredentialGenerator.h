#pragma once

#include "base/MacAddress.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Invented per-unit credentials: SSIDs from a pattern, keys and login
// passwords drawn from the kernel's random source. Used where a sheet is
// exported and where rows without MACs are taken in. Any thread.

// What to generate: ssid=PATTERN, ssid5=PATTERN, key=LENGTH, key5=LENGTH,
// password=LENGTH, each optional. A pattern takes {mac4} and {mac6} (the last
// 4 or 6 upper-case hex digits of the unit's MAC) and {n} (the row's number).
struct CredentialRecipe {
    std::string ssid;  // 2.4 GHz SSID pattern; empty: none generated
    std::string ssid5; // 5 GHz SSID pattern
    int key = 0;       // 2.4 GHz key length (8..63); 0: none generated
    int key5 = 0;      // 5 GHz key length
    int password = 0;  // login password length (1..30)

    bool Empty() const { return ssid.empty() && ssid5.empty() && !key && !key5 && !password; }
    // Whether a radio value is generated (the sheet must have the radio columns).
    bool Radio() const { return !ssid.empty() || !ssid5.empty() || key || key5; }
    // Whether a 5 GHz value is generated.
    bool FiveGhz() const { return !ssid5.empty() || key5; }
};

// Parses "ssid=Net-{mac4},key=12,password=10". On a bad item: nullopt and
// error says which ("key=7: a key has 8 to 63 characters").
std::optional<CredentialRecipe> ParseCredentialRecipe(std::string_view text, std::string& error);

// The values of one row; a generated value goes only into an empty one.
struct CredentialRow {
    std::optional<MacAddress> mac; // none for rows without a MAC
    int number = 0;                // the row's number, for {n}
    std::string ssid24g, wlanPsk24g, ssid5g, wlanPsk5g, loginPassword;
};

// Fills len bytes with random bytes; false when none can be had.
using RandomBytes = std::function<bool(std::uint8_t* bytes, std::size_t len)>;
// The kernel's random source (getrandom).
bool KernelRandomBytes(std::uint8_t* bytes, std::size_t len);

// The alphabet of generated keys and passwords: letters and digits without
// the look-alikes 0 O 1 l I.
std::string_view CredentialAlphabet();

// A text of length characters drawn evenly from CredentialAlphabet(); empty
// when the random source failed.
std::string RandomCredential(int length, const RandomBytes& random = KernelRandomBytes);

// The SSID pattern for one row; nullopt when it needs a MAC the row lacks.
std::optional<std::string> ExpandSsidPattern(const std::string& pattern, const CredentialRow& row);

// Fills the empty cells of rows as recipe asks. False, with error naming the
// row and item, when a pattern needs a MAC a row lacks, gives an SSID that
// breaks the SSID rule, or the random source failed; rows filled before
// stay filled.
bool FillCredentials(const CredentialRecipe& recipe, std::vector<CredentialRow>& rows,
                     std::string& error, const RandomBytes& random = KernelRandomBytes);
