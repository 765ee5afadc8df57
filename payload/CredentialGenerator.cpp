/*
 * Fills per-unit credentials from a recipe text. ParseCredentialRecipe checks each item: SSID
 * patterns are expanded at their widest through Expand and tested against the SSID rule, and
 * lengths are range-checked. FillCredentials then walks the rows, expanding patterns with
 * ExpandSsidPattern and drawing keys and passwords with RandomCredential, but only into empty
 * cells. Random bytes come from a RandomBytes callback, by default KernelRandomBytes. The check
 * and the real expansion share Expand, so both accept the same fields.
 */
#include "payload/CredentialGenerator.h"

#include "payload/ParameterRules.h"

#include <QString>
#include <cerrno>
#include <charconv>
#include <sys/random.h>

namespace {

// 24 upper-case letters, 25 lower-case letters and 8 digits: 57 characters, which sets the
// rejection limit in RandomCredential.
constexpr std::string_view kAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";

// The {n} width CheckPattern assumes. A longer row number is still caught, because FillCredentials
// tests every SSID it makes.
constexpr int kMaxRowDigits = 6;

// Strips only spaces and tabs, so other whitespace stays part of a name or value.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The pattern with each field replaced by fill(name); false at an unknown
// field or an unclosed brace.
template <typename Fill>
bool Expand(const std::string& pattern, std::string& out, std::string& bad, Fill fill) {
    // The field name runs to the first '}' after the '{', so "{a{b}" yields the unknown name
    // "a{b". A '}' outside a field is refused. When fill fails, the result is false and bad is
    // left untouched.
    out.clear();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '}') {
            bad = "}";
            return false;
        }
        if (pattern[i] != '{') {
            out += pattern[i];
            continue;
        }
        const std::size_t close = pattern.find('}', i);
        if (close == std::string::npos) {
            bad = pattern.substr(i);
            return false;
        }
        const std::string name = pattern.substr(i + 1, close - i - 1);
        if (name != "mac4" && name != "mac6" && name != "n") {
            bad = "{" + name + "}";
            return false;
        }
        if (!fill(name, out))
            return false;
        // The loop's ++i then moves past the closing brace.
        i = close;
    }
    return true;
}

// Drops the colons and keeps the last count characters, e.g. 4 from "00:11:22:AA:BB:CC" gives
// "BBCC".
std::string MacDigits(const MacAddress& mac, std::size_t count) {
    std::string hex;
    for (char c : mac.Text())
        if (c != ':')
            hex += c;
    return hex.substr(hex.size() - count);
}

// Builds the longest SSID the pattern can give, e.g. "Net-{mac4}-{n}" becomes "Net-FFFF-999999"
// (15 bytes), and tests only that.
bool CheckPattern(const std::string& item, const std::string& pattern, std::string& error) {
    // The longest SSID the pattern can give: {n} at its widest.
    std::string widest, bad;
    if (!Expand(pattern, widest, bad, [](const std::string& name, std::string& out) {
            out += name == "n" ? std::string(kMaxRowDigits, '9')
                               : std::string(name == "mac4" ? 4 : 6, 'F');
            return true;
        })) {
        error = item + "=" + pattern + ": " + bad +
                " is not a field (the fields are {mac4}, {mac6} and {n})";
        return false;
    }
    if (!IsValidSsid(QString::fromStdString(widest))) {
        error = item + "=" + pattern +
                ": the SSIDs it gives must have 1 to 32 UTF-8 bytes, no space and no Chinese";
        return false;
    }
    return true;
}

// from_chars must consume the whole value, so "", "12a", " 12" or "+12" fail, as does any number
// outside low..high inclusive.
bool ParseLength(const std::string& item, std::string_view value, int low, int high, int& length,
                 std::string& error, const char* what) {
    int n = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (ec != std::errc() || end != value.data() + value.size() || n < low || n > high) {
        error = item + "=" + std::string(value) + ": " + what + " has " + std::to_string(low) +
                " to " + std::to_string(high) + " characters";
        return false;
    }
    length = n;
    return true;
}

} // namespace

std::string_view CredentialAlphabet() {
    return kAlphabet;
}

// getrandom may return fewer bytes than asked, so the loop advances and asks for the rest. EINTR
// is retried; any other error gives false.
bool KernelRandomBytes(std::uint8_t* bytes, std::size_t len) {
    while (len > 0) {
        const ssize_t got = ::getrandom(bytes, len, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += got;
        len -= static_cast<std::size_t>(got);
    }
    return true;
}

// Bytes are drawn 64 at a time. With 57 characters the limit is 228, so bytes 228 to 255 are
// skipped and each character gets exactly 4 of the accepted byte values. A length of 0 or less
// returns an empty text at once.
std::string RandomCredential(int length, const RandomBytes& random) {
    // A byte at or above the largest multiple of the alphabet's size is drawn
    // again, so every character is equally likely.
    constexpr unsigned kLimit = 256 - 256 % kAlphabet.size();
    std::string text;
    std::uint8_t buffer[64];
    while (static_cast<int>(text.size()) < length) {
        if (!random(buffer, sizeof buffer))
            return {};
        for (std::uint8_t b : buffer) {
            if (b >= kLimit)
                continue;
            text += kAlphabet[b % kAlphabet.size()];
            if (static_cast<int>(text.size()) == length)
                break;
        }
    }
    return text;
}

// Items are split at every comma, so a pattern cannot hold one. Empty text or a trailing comma
// leaves an empty item, which is refused. A name given twice is refused even when its first use
// was valid.
std::optional<CredentialRecipe> ParseCredentialRecipe(std::string_view text, std::string& error) {
    CredentialRecipe recipe;
    std::vector<std::string> seen;
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view item = Trim(text.substr(0, comma));
        const std::size_t equals = item.find('=');
        const std::string name(Trim(item.substr(0, equals)));
        if (equals == std::string_view::npos || name.empty()) {
            error = "\"" + std::string(item) +
                    "\": an item is NAME=VALUE (ssid, ssid5, key, key5, "
                    "password)";
            return std::nullopt;
        }
        const std::string_view value = Trim(item.substr(equals + 1));
        for (const std::string& s : seen)
            if (s == name) {
                error = name + ": given twice";
                return std::nullopt;
            }
        seen.push_back(name);
        if (name == "ssid" || name == "ssid5") {
            std::string& pattern = name == "ssid" ? recipe.ssid : recipe.ssid5;
            pattern = std::string(value);
            if (!CheckPattern(name, pattern, error))
                return std::nullopt;
        } else if (name == "key" || name == "key5") {
            if (!ParseLength(name, value, 8, 63, name == "key" ? recipe.key : recipe.key5, error,
                             "a key"))
                return std::nullopt;
        } else if (name == "password") {
            if (!ParseLength(name, value, 1, 30, recipe.password, error, "a login password"))
                return std::nullopt;
        } else {
            error = name + ": not an item (ssid, ssid5, key, key5, password)";
            return std::nullopt;
        }
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    return recipe;
}

// {n} is the row number in decimal. A MAC field on a row without a MAC makes fill fail, which
// turns into nullopt.
std::optional<std::string> ExpandSsidPattern(const std::string& pattern, const CredentialRow& row) {
    std::string out, bad;
    if (!Expand(pattern, out, bad, [&row](const std::string& name, std::string& o) {
            if (name == "n") {
                o += std::to_string(row.number);
                return true;
            }
            if (!row.mac)
                return false;
            o += MacDigits(*row.mac, name == "mac4" ? 4 : 6);
            return true;
        }))
        return std::nullopt;
    return out;
}

bool FillCredentials(const CredentialRecipe& recipe, std::vector<CredentialRow>& rows,
                     std::string& error, const RandomBytes& random) {
    // Stops at the first failure. Cells already filled, in earlier rows and in this row, keep
    // their new values.
    for (CredentialRow& row : rows) {
        // The row is named by its MAC when it has one, else by its number.
        const std::string where = row.mac ? row.mac->Text() : "row " + std::to_string(row.number);
        // The tuples hold references to the row's cells, so assigning to cell writes into the row.
        for (const auto& [item, pattern, cell] :
             {std::tuple<const char*, const std::string&, std::string&>{"ssid", recipe.ssid,
                                                                        row.ssid24g},
              {"ssid5", recipe.ssid5, row.ssid5g}}) {
            if (pattern.empty() || !cell.empty())
                continue;
            const std::optional<std::string> ssid = ExpandSsidPattern(pattern, row);
            if (!ssid) {
                error = where + ": " + item + "=" + pattern + " needs a MAC, the row has none";
                return false;
            }
            if (!IsValidSsid(QString::fromStdString(*ssid))) {
                error = where + ": " + item + "=" + pattern + " gives \"" + *ssid +
                        "\", which is not a valid SSID";
                return false;
            }
            cell = *ssid;
        }
        for (const auto& [item, length, cell] :
             {std::tuple<const char*, int, std::string&>{"key", recipe.key, row.wlanPsk24g},
              {"key5", recipe.key5, row.wlanPsk5g},
              {"password", recipe.password, row.loginPassword}}) {
            // A length of 0 means the item was not asked for. A cell that already has a value is
            // never replaced.
            if (length == 0 || !cell.empty())
                continue;
            cell = RandomCredential(length, random);
            if (cell.empty()) {
                error = where + ": " + item + ": the system's random source failed";
                return false;
            }
        }
    }
    return true;
}
