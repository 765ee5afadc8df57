#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

// Decides which result frames may change a status. A device's verdict on a
// file counts only while this process sends it a file of that category, and
// only once that file's last chunk has gone on the wire: a verdict that
// arrives before is about something else (an earlier push, or a forgery) and
// is dropped. One that arrives after the last chunk was sent but before its
// acknowledgement waits for the end of the transfer (a later one replaces
// it) and is dropped when the transfer fails; after the acknowledgement each
// verdict counts at once, so the latest one wins. Without a transfer a
// verdict changes nothing, so a frame forged by any station cannot report a
// file as stored.
// Any thread. Lock order: the gate's lock, then the status sink's (apply
// functions run under the gate's lock and write the sink).
class VerdictGate {
public:
    using Apply = std::function<void(bool success)>;

    // A transfer of category to the device starts (a verdict left from an
    // earlier transfer is forgotten).
    void Begin(std::uint64_t mac, std::uint16_t category);
    // The transfer is about to send the file's last chunk for the first
    // time; verdicts from now on are about this file. Called before that
    // send, so a device that answers at once is not missed.
    void LastChunkSent(std::uint64_t mac, std::uint16_t category);
    // The transfer ended. delivered: every chunk was acknowledged.
    // onEnd runs first (it records the transfer status); a verdict that was
    // waiting is then applied when delivered, else dropped.
    void End(std::uint64_t mac, std::uint16_t category, bool delivered,
             const std::function<void()>& onEnd, const Apply& apply);
    // A result frame arrived: applied now, kept until the end, or dropped.
    void Verdict(std::uint64_t mac, std::uint16_t category, bool success, const Apply& apply);
    // Whether a file of category has been sent to the device in this run:
    // only then is its verdict worth a log line.
    bool Expects(std::uint64_t mac, std::uint16_t category);

private:
    enum class State : std::uint8_t { Sending, LastChunkSent, Delivered, Failed };
    struct Entry {
        State state = State::Sending;
        bool waiting = false;
        bool success = false;
    };
    static std::uint64_t Key(std::uint64_t mac, std::uint16_t category) {
        return (mac << 8) | (category & 0xFF);
    }

    std::mutex lock_;
    std::unordered_map<std::uint64_t, Entry> entries_;
};
