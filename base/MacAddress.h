#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// A device's or adapter's hardware address. Everything above the fixed-layout
// frame and job records carries a MAC as this value; its text form is the
// upper-case colon form the record store, the sheets and the reports use.
class MacAddress {
public:
    using Bytes = std::array<std::uint8_t, 6>;

    MacAddress() = default; // 00:00:00:00:00:00
    explicit MacAddress(const Bytes& bytes) : bytes_(bytes) {}
    static MacAddress FromBytes(const std::uint8_t bytes[6]);

    // Six pairs of hex digits in either case, separated by ':' or by '-' (one
    // separator throughout) or by nothing; nullopt for anything else.
    static std::optional<MacAddress> Parse(std::string_view text);
    // Only the exact text form ("AA:BB:CC:DD:EE:FF"): what the program itself
    // wrote, where another spelling means the text was edited by hand.
    static std::optional<MacAddress> ParseExact(std::string_view text);

    std::string Text() const;      // "AA:BB:CC:DD:EE:FF"
    std::string LowerText() const; // "aa:bb:cc:dd:ee:ff" (capture filters)
    const Bytes& Octets() const { return bytes_; }
    const std::uint8_t* data() const { return bytes_.data(); }
    // The 48 bits as one number, first octet highest.
    std::uint64_t Key() const;
    bool IsZero() const { return Key() == 0; }

    // Ordered as Key() (the same order as the text form). No <=> here: moc
    // cannot read <compare>, and screens' headers see this one.
    friend bool operator==(const MacAddress&, const MacAddress&) = default;
    friend bool operator<(const MacAddress& a, const MacAddress& b) { return a.Key() < b.Key(); }
    friend bool operator>(const MacAddress& a, const MacAddress& b) { return b < a; }
    friend bool operator<=(const MacAddress& a, const MacAddress& b) { return !(b < a); }
    friend bool operator>=(const MacAddress& a, const MacAddress& b) { return !(a < b); }

private:
    Bytes bytes_{};
};

// The MAC written somewhere in a longer text, as a barcode scanner types a
// unit's sticker ("SN:12345 MAC:AABBCCDDEEFF"): six hex pairs in any case,
// with ':' or '-' throughout or no separator, standing apart from other hex
// digits (a longer run of hex digits is a serial number, not a MAC). The
// first such MAC, or nullopt.
std::optional<MacAddress> FindMacInText(std::string_view text);

template <> struct std::hash<MacAddress> {
    std::size_t operator()(const MacAddress& mac) const noexcept {
        return std::hash<std::uint64_t>()(mac.Key());
    }
};
