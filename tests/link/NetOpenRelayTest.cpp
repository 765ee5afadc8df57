// The channel format shared by the programs and quorvantix-netopen: which
// frames the helper sends, and that a record's length is never trusted.

#include "link/NetOpenRelay.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The address handed to CheckRelayedFrame as the helper's own. Only a source equal to all six of
// these bytes passes, so changing one byte (the 0x56 case) is refused as Source.
constexpr std::uint8_t kOwn[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

// The vector starts at least 14 bytes long, so the header bytes can be written even for a shorter
// size, and is then cut to size. For example, size 13 drops the low EtherType byte and leaves a
// frame one byte short of a header.
std::vector<std::uint8_t> Frame(std::vector<std::uint8_t> destination,
                                std::vector<std::uint8_t> source, std::uint16_t type,
                                std::size_t size = 60) {
    std::vector<std::uint8_t> f(std::max<std::size_t>(size, 14), 0);
    std::copy(destination.begin(), destination.end(), f.begin());
    std::copy(source.begin(), source.end(), f.begin() + 6);
    f[12] = static_cast<std::uint8_t>(type >> 8);
    f[13] = static_cast<std::uint8_t>(type & 0xFF);
    f.resize(size);
    return f;
}

// Each refusal kind is checked at its edge. Lengths 14 and 1514 pass, while 13 and 1515 are
// refused as Length. A type of 0x6263 or 0x6362 differs from 0x6262 in one byte each, so both
// bytes are compared. Group destinations are refused unless all six bytes are 0xff, so
// ff:ff:ff:ff:ff:fe fails.
TEST(NetOpenRelayTest, SendsOnlyOwnTypeFromOwnAddressToOneStationOrAll) {
    const std::vector<std::uint8_t> own(kOwn, kOwn + 6), all(6, 0xff);
    const std::vector<std::uint8_t> station = {0x02, 0, 0, 0, 0x40, 0x01};
    const struct {
        const char* what;
        std::vector<std::uint8_t> frame;
        RelayRefusal expected;
    } cases[] = {
        {"to all", Frame(all, own, 0x6262), RelayRefusal::None},
        {"to one station", Frame(station, own, 0x6262), RelayRefusal::None},
        {"a bare header", Frame(station, own, 0x6262, 14), RelayRefusal::None},
        {"a full frame", Frame(station, own, 0x6262, 1514), RelayRefusal::None},
        {"shorter than a header", Frame(station, own, 0x6262, 13), RelayRefusal::Length},
        {"longer than a frame", Frame(station, own, 0x6262, 1515), RelayRefusal::Length},
        {"ARP", Frame(all, own, 0x0806), RelayRefusal::EtherType},
        {"type bytes swapped half", Frame(station, own, 0x6263), RelayRefusal::EtherType},
        {"type high byte", Frame(station, own, 0x6362), RelayRefusal::EtherType},
        {"VLAN tag", Frame(station, own, 0x8100), RelayRefusal::EtherType},
        {"another source", Frame(station, {0x02, 0x11, 0x22, 0x33, 0x44, 0x56}, 0x6262),
         RelayRefusal::Source},
        {"a broadcast source", Frame(station, all, 0x6262), RelayRefusal::Source},
        {"an IPv4 group", Frame({0x01, 0x00, 0x5e, 0, 0, 1}, own, 0x6262),
         RelayRefusal::Destination},
        {"an IPv6 group", Frame({0x33, 0x33, 0, 0, 0, 1}, own, 0x6262), RelayRefusal::Destination},
        {"all but one byte of broadcast", Frame({0xff, 0xff, 0xff, 0xff, 0xff, 0xfe}, own, 0x6262),
         RelayRefusal::Destination},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CheckRelayedFrame(c.frame.data(), c.frame.size(), kOwn), c.expected);
    }
}

TEST(NetOpenRelayTest, RecordsAreReadBackWholeAndALengthPastTheEndStops) {
    // There are 40 bytes of room after the header. Each record is a 2-byte length plus its frame,
    // so a takes 16 and b takes 22, 38 in all. The 2 bytes left cannot hold another 16-byte
    // record.
    std::vector<std::uint8_t> message(kRelayHeaderBytes + 40, 0);
    std::size_t used = kRelayHeaderBytes;
    const std::uint8_t a[14] = {1, 2, 3}, b[20] = {9};
    ASSERT_TRUE(AppendRelayRecord(message.data(), &used, message.size(), a, sizeof a));
    ASSERT_TRUE(AppendRelayRecord(message.data(), &used, message.size(), b, sizeof b));
    EXPECT_EQ(used, kRelayHeaderBytes + 2 + 14 + 2 + 20);
    // One more does not fit: nothing written.
    EXPECT_FALSE(AppendRelayRecord(message.data(), &used, message.size(), a, sizeof a));
    EXPECT_EQ(used, kRelayHeaderBytes + 38);

    // Each call points frame into the message, sets length and moves offset past the record. After
    // the last record it returns false with offset equal to used.
    std::size_t offset = kRelayHeaderBytes;
    const std::uint8_t* frame = nullptr;
    std::size_t length = 0;
    ASSERT_TRUE(NextRelayRecord(message.data(), used, &offset, &frame, &length));
    EXPECT_EQ(length, 14u);
    EXPECT_EQ(frame[2], 3);
    ASSERT_TRUE(NextRelayRecord(message.data(), used, &offset, &frame, &length));
    EXPECT_EQ(length, 20u);
    EXPECT_EQ(frame[0], 9);
    EXPECT_FALSE(NextRelayRecord(message.data(), used, &offset, &frame, &length));
    EXPECT_EQ(offset, used);

    // A length claiming more than the message holds, and half a length.
    const struct {
        const char* what;
        std::size_t cut;
    } truncated[] = {{"a length past the end", used - 1}, {"half a length", kRelayHeaderBytes + 1}};
    for (const auto& t : truncated) {
        SCOPED_TRACE(t.what);
        std::size_t at = t.cut == used - 1 ? kRelayHeaderBytes + 16 : kRelayHeaderBytes;
        EXPECT_FALSE(NextRelayRecord(message.data(), t.cut, &at, &frame, &length));
    }
    // An offset already past the end is refused rather than read.
    std::size_t beyond = used + 5;
    EXPECT_FALSE(NextRelayRecord(message.data(), used, &beyond, &frame, &length));
}

} // namespace
