#pragma once

// The channel between a program and quorvantix-netopen while the helper
// keeps an adapter's packet socket for it: a Unix SOCK_SEQPACKET socketpair,
// so every message arrives whole or not at all. Libc only: the helper
// compiles it in.
//
// Each message starts with a 4-byte header, its type in the first byte:
//   helper -> program
//     'R' ready: the socket is open; the body is the interface's MAC (6 bytes)
//     'E' refused: the body is a sentence for the operator; the helper exits
//     'F' received frames: records of [u16 length][bytes]
//     'S' counts since the previous 'S': three u64 (frames refused, frames the
//         kernel dropped from the receive ring, frames whose send failed)
//   program -> helper
//     'T' frames to send: records of [u16 length][bytes]
// Lengths are in host order (both ends run on the one machine). No message is
// longer than kRelayMessageBytes.

#include <cstddef>
#include <cstdint>
#include <cstring>

inline constexpr std::size_t kRelayMessageBytes = 65536;
inline constexpr std::size_t kRelayHeaderBytes = 4;
// Frame records a program keeps for the helper before its senders wait.
inline constexpr std::size_t kRelayQueueBytes = 16 * kRelayMessageBytes;
// The longest frame either way: a maximum-size Ethernet frame without its
// checksum. Received frames are cut to it.
inline constexpr std::size_t kRelayFrameMax = 1514;
inline constexpr std::size_t kRelayStatusBytes = kRelayHeaderBytes + 3 * sizeof(std::uint64_t);

inline constexpr char kRelayReady = 'R';
inline constexpr char kRelayError = 'E';
inline constexpr char kRelayFrames = 'F';
inline constexpr char kRelayStatus = 'S';
inline constexpr char kRelayTransmit = 'T';

// Why the helper would not send a frame.
enum class RelayRefusal { None, Length, EtherType, Source, Destination };

// The only frames the helper sends: 14..1514 bytes, EtherType 0x6262, from the
// interface's own MAC, to one station or to the broadcast address (never to
// any other group address).
inline RelayRefusal CheckRelayedFrame(const std::uint8_t* frame, std::size_t length,
                                      const std::uint8_t ownMac[6]) {
    static constexpr std::uint8_t kBroadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    if (length < 14 || length > kRelayFrameMax)
        return RelayRefusal::Length;
    if (frame[12] != 0x62 || frame[13] != 0x62)
        return RelayRefusal::EtherType;
    if (std::memcmp(frame + 6, ownMac, 6) != 0)
        return RelayRefusal::Source;
    if ((frame[0] & 0x01) != 0 && std::memcmp(frame, kBroadcast, 6) != 0)
        return RelayRefusal::Destination;
    return RelayRefusal::None;
}

// Appends one frame record to a message of *used bytes in a buffer of
// capacity bytes; false (nothing written) when it does not fit.
inline bool AppendRelayRecord(std::uint8_t* message, std::size_t* used, std::size_t capacity,
                              const std::uint8_t* frame, std::size_t length) {
    if (length > 0xFFFF || *used > capacity || capacity - *used < 2 + length)
        return false;
    const auto n = static_cast<std::uint16_t>(length);
    std::memcpy(message + *used, &n, 2);
    std::memcpy(message + *used + 2, frame, length);
    *used += 2 + length;
    return true;
}

// Reads the record at *offset of a message of size bytes and moves past it.
// False when no whole record starts there: a length running past the end is
// never trusted.
inline bool NextRelayRecord(const std::uint8_t* message, std::size_t size, std::size_t* offset,
                            const std::uint8_t** frame, std::size_t* length) {
    if (*offset > size || size - *offset < 2)
        return false;
    std::uint16_t n = 0;
    std::memcpy(&n, message + *offset, 2);
    if (size - *offset - 2 < n)
        return false;
    *frame = message + *offset + 2;
    *length = n;
    *offset += 2 + std::size_t{n};
    return true;
}
