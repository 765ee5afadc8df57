/*
 * Sends a file to a device one chunk per frame, stop and wait: each chunk goes out and is resent
 * until the matching reply arrives, and only then is the next chunk read. SendFileOn opens a
 * non-blocking CaptureHandle filtered to the device's MAC and copies the frame template. For each
 * chunk it fills in the position marker, data length and sequence before ExchangeChunk drives the
 * sends, polls and waits. Limits come from TransferTiming. Counts gather in SendFileStats, which
 * reaches the caller once the chunk loop has run, on success or failure.
 */
#include "link/SendFile.h"

#include "link/AcTransmitManage.h"
#include "link/CaptureHandle.h"

#include <cstdio>
#include <cstring>
#include <thread>

namespace {
using Clock = std::chrono::steady_clock;

// Closes the file on every return path of SendFileOn; get() is null when fopen failed.
class File {
public:
    explicit File(const std::string& path) : f_(std::fopen(path.c_str(), "rb")) {}
    ~File() {
        if (f_ != nullptr)
            std::fclose(f_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    std::FILE* get() const { return f_; }

private:
    std::FILE* f_;
};

enum class Exchange { Acknowledged, Failed };

// Sends the frame in buffer until its acknowledgement arrives or the limits
// are reached.
Exchange ExchangeChunk(CaptureHandle& handle, const std::uint8_t* buffer, std::uint16_t category,
                       std::uint16_t sequence, const TransferTiming& timing, SendFileStats& stats) {
    std::uint32_t idlePolls = 0;
    std::uint32_t strayFrames = 0;
    int transmissions = 0;
    // Sends allowed per chunk: with pollLimit 100 and pollsPerRetransmission 10, at most 10.
    const int maxTransmissions = static_cast<int>(timing.pollLimit / timing.pollsPerRetransmission);
    bool sendPending = true;
    Clock::time_point lastSend{};
    for (;;) {
        if (sendPending) {
            // Counted as a transmission whether or not the socket took the frame; the reply wait
            // decides what comes next.
            handle.Send(buffer, kFrameSize);
            ++transmissions;
            ++stats.transmissions;
            lastSend = Clock::now();
            sendPending = false;
        }
        const std::uint8_t* data = nullptr;
        std::size_t length = 0;
        // The handle is non-blocking, so 0 means nothing is queued right now.
        const int rc = handle.Next(data, length);
        bool trigger = false;
        if (rc == 1) {
            // Copies at most 20 bytes into a zeroed array, so fields beyond a short frame read as
            // zero.
            std::uint8_t head[20] = {};
            std::memcpy(head, data, length < sizeof head ? length : sizeof head);
            const auto field = [&](std::size_t o) {
                // Fields are big-endian: bytes 0x12 0x34 give 0x1234.
                return static_cast<std::uint16_t>((head[o] << 8) | head[o + 1]);
            };
            const std::uint16_t seq = field(frame::kSequence);
            // A reply sequence of 0xFFFF counts as an acknowledgement whatever its category or
            // opcode.
            if (seq == 0xFFFF || (field(frame::kCategory) == category &&
                                  field(frame::kOpcode) == Reply && seq == sequence))
                return Exchange::Acknowledged;
            // Unrelated frames have their own limit, and every pollsPerRetransmission-th one also
            // prompts a resend.
            ++strayFrames;
            ++stats.strays;
            if (strayFrames >= timing.pollLimit)
                return Exchange::Failed;
            trigger = strayFrames % timing.pollsPerRetransmission == 0;
        } else {
            // Polls without a frame are counted apart from strays, toward the same pollLimit.
            ++idlePolls;
            if (idlePolls >= timing.pollLimit)
                return Exchange::Failed;
            trigger = idlePolls % timing.pollsPerRetransmission == 0;
        }
        const auto elapsed = Clock::now() - lastSend;
        if (trigger || elapsed >= timing.retransmitInterval) {
            // The cap is checked before a resend, so with a cap of 10 the eleventh due send fails
            // the chunk instead.
            if (transmissions >= maxTransmissions)
                return Exchange::Failed;
            sendPending = true;
            continue;
        }
        // Sleep until a frame arrives or the retransmission is due, never
        // less than the minimum wait between polls.
        auto wait = timing.retransmitInterval - elapsed;
        // After a frame only the minimum wait is used, so further queued frames are read soon.
        // Otherwise, with an interval of 50 ms and 45 ms elapsed, it waits 5 ms unless that is
        // below minimumWait.
        if (rc == 1 || wait < timing.minimumWait)
            wait = timing.minimumWait;
        handle.WaitReadable(std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count());
    }
}
} // namespace

bool SendFileOn(const std::string& deviceName, const TransmitFrame& frameTemplate,
                std::uint16_t category, const std::string& path, const std::string& macText,
                const TransferTiming& timing, SendFileStats* statsOut,
                const SendFileProgress& progress, const SendFileLastChunk& lastChunk) {
    SendFileStats stats;
    CaptureHandle handle;
    bool opened = false;
    for (int attempt = 0; attempt < timing.openAttempts; ++attempt) {
        // 100 ms read timeout; SetNonBlocking below makes Next ignore it.
        if (handle.Open(deviceName, 100)) {
            opened = true;
            break;
        }
        // No sleep follows the last failed attempt.
        if (attempt + 1 < timing.openAttempts)
            std::this_thread::sleep_for(timing.openRetryDelay);
    }
    if (!opened)
        return false;
    // Only frames from the device's MAC are queued. If macText does not parse, the handle stays
    // detached until the first Next attaches it unfiltered.
    handle.SetFilter(deviceName, "ether src " + macText + " and ether proto 0x6262");
    handle.SetNonBlocking();

    File file(path);
    if (file.get() == nullptr)
        return false;
    std::FILE* f = file.get();
    // Unbuffered: every chunk is read from the file as it is now, so a file
    // that shrinks meanwhile is noticed at once.
    std::setvbuf(f, nullptr, _IONBF, 0);
    if (std::fseek(f, 0, SEEK_END) != 0)
        return false;
    const long long fileLength = ftello(f);
    // The end offset is the file's length; a negative value means it could not be told.
    if (fileLength < 0 || std::fseek(f, 0, SEEK_SET) != 0)
        return false;

    TransmitFrame fr = frameTemplate;
    long long previousPosition = 0;
    std::uint64_t counter = 0;
    std::uint8_t buffer[kSendBufferSize] = {};
    bool result = false;
    const Clock::time_point start = Clock::now();
    for (;;) {
        const long long remaining = fileLength - previousPosition;
        // The chunk is the smaller of what remains and kChunkSize: 2500 bytes with a 1024-byte
        // chunk go as 1024, 1024 and 452.
        const std::size_t want = remaining < static_cast<long long>(kChunkSize)
                                     ? static_cast<std::size_t>(remaining)
                                     : kChunkSize;
        // Reads straight into the frame's data area; an empty file reads nothing and sends one
        // empty chunk.
        const std::size_t n = want > 0 ? std::fread(fr.bytes + frame::kData, 1, want, f) : 0;
        // A short read that returns some bytes is sent as it is, and the next chunk asks for the
        // rest.
        if (n == 0 && want > 0)
            break; // the file shrank: nothing more to read before its length
        ++stats.chunks;
        // Set for the first chunk only; after each exchange the marker returns to middle.
        if (previousPosition == 0)
            fr.Set16(frame::kChunkPosition, ChunkFirst);
        previousPosition += static_cast<long long>(n);
        // A single-chunk file, including an empty one, has First overwritten by Last, so it
        // carries Last only.
        if (previousPosition >= fileLength)
            fr.Set16(frame::kChunkPosition, ChunkLast);
        fr.Set16(frame::kDataLength, static_cast<std::uint16_t>(n));
        ++counter;
        const std::uint16_t sequence = SequenceField(counter);
        fr.Set16(frame::kSequence, sequence);
        // ExchangeChunk sends and resends this copy.
        std::memcpy(buffer, fr.bytes, kFrameSize);
        // Told before the send: a device may answer the last chunk at once.
        if (lastChunk && previousPosition >= fileLength)
            lastChunk();

        if (ExchangeChunk(handle, buffer, category, sequence, timing, stats) == Exchange::Failed)
            break;
        // Reported only after the acknowledgement, with the bytes sent so far and the total.
        if (progress)
            progress(previousPosition, fileLength);
        fr.Set16(frame::kChunkPosition, ChunkMiddle);
        if (previousPosition >= fileLength) {
            result = true;
            break;
        }
    }
    // Measured from the first read to the end of the loop, whether it ended in success or failure.
    stats.chunkLoopSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (statsOut != nullptr)
        *statsOut = stats;
    return result;
}

bool SendFile(const TransmitFrame& frameTemplate, std::uint16_t category, const std::string& path,
              const std::string& macText) {
    // Uses the transmit manager's device name; the remaining parameters take their declared
    // defaults.
    return SendFileOn(AcTransmitManage::GetInstance()->DeviceName(), frameTemplate, category, path,
                      macText);
}
