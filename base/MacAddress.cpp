/*
 * Converts between six-byte hardware addresses and their text forms. Parse accepts the
 * 17-character separated form or the 12-digit bare form. ParseExact narrows that to exactly what
 * Text prints. Key packs the bytes into one number used for ordering and hashing. FindMacInText
 * scans free text for candidate runs and hands slices of them to Parse.
 */
#include "base/MacAddress.h"

#include <cstdio>
#include <cstring>

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::string Format(const MacAddress::Bytes& m, const char* format) {
    // Seventeen characters plus the terminator fill the buffer exactly, so neither format is ever
    // cut.
    char text[18];
    std::snprintf(text, sizeof text, format, m[0], m[1], m[2], m[3], m[4], m[5]);
    return text;
}

} // namespace

MacAddress MacAddress::FromBytes(const std::uint8_t bytes[6]) {
    Bytes b;
    std::memcpy(b.data(), bytes, b.size());
    return MacAddress(b);
}

std::optional<MacAddress> MacAddress::Parse(std::string_view text) {
    std::size_t step = 0;
    char separator = 0;
    // The length alone picks the layout: 17 means a pair every 3 characters, with text[2] fixing
    // the separator for the rest; 12 means pairs back to back.
    if (text.size() == 17) {
        step = 3;
        separator = text[2];
        if (separator != ':' && separator != '-')
            return std::nullopt;
    } else if (text.size() == 12) {
        step = 2;
    } else {
        return std::nullopt;
    }
    Bytes bytes{};
    for (std::size_t i = 0; i < 6; ++i) {
        const int hi = HexDigit(text[i * step]);
        const int lo = HexDigit(text[i * step + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // Only the gaps after the first five pairs are checked. "AA:BB-CC:DD:EE:FF" fails because
        // text[2] set ':' as the separator.
        if (step == 3 && i < 5 && text[i * step + 2] != separator)
            return std::nullopt;
        // "3F" gives 3 * 16 + 15 = 63.
        bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return MacAddress(bytes);
}

std::optional<MacAddress> MacAddress::ParseExact(std::string_view text) {
    const std::optional<MacAddress> mac = Parse(text);
    // The round trip rejects every other spelling. "aa:bb:cc:dd:ee:ff" parses, but Text prints
    // upper case, so it is refused, as are the '-' and bare forms.
    if (!mac || mac->Text() != text)
        return std::nullopt;
    return mac;
}

std::string MacAddress::Text() const {
    return Format(bytes_, "%02X:%02X:%02X:%02X:%02X:%02X");
}

std::string MacAddress::LowerText() const {
    return Format(bytes_, "%02x:%02x:%02x:%02x:%02x:%02x");
}

std::uint64_t MacAddress::Key() const {
    std::uint64_t key = 0;
    // The first octet ends in the top bits. For 01:00:00:00:00:00 the key is 0x010000000000, so
    // numeric order matches the text order.
    for (std::uint8_t b : bytes_)
        key = (key << 8) | b;
    return key;
}

namespace {
bool IsMacSeparator(char c) {
    return c == ':' || c == '-';
}
} // namespace

std::optional<MacAddress> FindMacInText(std::string_view text) {
    // Letters beyond F belong to the run, so a label such as "MAC" joined to an address makes one
    // run. The address must then follow a separator.
    const auto inRun = [](char c) {
        return HexDigit(c) >= 0 || IsMacSeparator(c) || (c >= 'G' && c <= 'Z') ||
               (c >= 'g' && c <= 'z');
    };
    std::size_t i = 0;
    while (i < text.size()) {
        // A run of letters, digits and separators ("MAC:AA:BB:..."); a MAC
        // inside it ends where the run ends and begins at its start or after
        // a separator, but not after a hex pair of its own kind (a seventh pair).
        if (!inRun(text[i])) {
            ++i;
            continue;
        }
        const std::size_t begin = i;
        while (i < text.size() && inRun(text[i]))
            ++i;
        std::size_t end = i;
        // Trailing separators are trimmed, so "AA:BB:CC:DD:EE:FF:" still ends at the last F.
        while (end > begin && IsMacSeparator(text[end - 1]))
            --end;
        // Candidates are taken only at the run's trimmed end, trying the separated form before the
        // bare one.
        for (std::size_t length : {std::size_t{17}, std::size_t{12}}) {
            if (end - begin < length)
                continue;
            const std::size_t s = end - length;
            // In "MAC:AABBCCDDEEFF" the candidate follows ':' and is accepted. In "1AABBCCDDEEFF"
            // it follows '1', so those 13 hex digits are refused.
            if (s != begin && !IsMacSeparator(text[s - 1]))
                continue;
            const std::optional<MacAddress> mac = MacAddress::Parse(text.substr(s, length));
            if (!mac)
                continue;
            // For "00:AA:BB:CC:DD:EE:FF", the pair "00" with the same ':' sits right before the
            // candidate, so the last six pairs are not returned.
            const bool morePairs = length == 17 && s >= begin + 3 && text[s - 1] == text[s + 2] &&
                                   HexDigit(text[s - 2]) >= 0 && HexDigit(text[s - 3]) >= 0 &&
                                   (s == begin + 3 || IsMacSeparator(text[s - 4]));
            if (!morePairs)
                return mac;
        }
    }
    return std::nullopt;
}
