#pragma once

#include "base/MacAddress.h"

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <vector>

// The decisions of a bench station that provisions devices as they are
// plugged in, without any I/O: the caller searches the segment once per
// interval, hands in each round's answering MACs and starts what Round()
// asks for; it reports each attempt's outcome with Finished(). The window and
// the command line share it. Not thread-safe; one owner thread.
class ProvisionWatch {
public:
    // A failed device is tried again once it has been silent for this many
    // rounds in a row (unplugged and plugged again) and answers once more ...
    static constexpr int kSilentRoundsBeforeRetry = 3;
    // ... at most this many times.
    static constexpr int kMaxRetries = 3;
    // At most this many devices heard for the first time are started per
    // round; the others wait for later rounds, in the order first heard. Each
    // new device costs a configuration copy and a transfer: a segment that
    // answers with thousands of forged addresses at once then fills no disk
    // and queues no flood of jobs in one go, while a bench plugging in a full
    // rack still sees every unit started within a few rounds.
    static constexpr std::size_t kMaxNewPerRound = 32;

    enum class State { Waiting, InTransfer, Succeeded, Failed, Skipped };

    struct Device {
        State state = State::Waiting;
        int attempts = 0;     // attempts started: 1 the first, 2.. the retries
        int silentRounds = 0; // rounds in a row without an answer
        bool away = false;    // silent long enough since its last attempt started
    };

    // What one round asks for, each list in the order the MACs were answered.
    struct Decision {
        std::vector<MacAddress> provision; // first answered in this run: the payload now
        std::vector<MacAddress> retry;     // failed, away, back again: the same payload
        std::vector<MacAddress> skipped;   // first answer, but no row: reported once
    };

    // Every device that answers is provisioned.
    ProvisionWatch() = default;
    // Only devices with a row are provisioned; the others are skipped.
    explicit ProvisionWatch(std::vector<MacAddress> rows);

    // One search round: the MACs that answered it (repeats count once).
    // provision holds at most kMaxNewPerRound devices: the earliest heard of
    // those waiting.
    Decision Round(const std::vector<MacAddress>& answered);

    // Devices heard but not started yet, in the order first heard.
    const std::deque<MacAddress>& Waiting() const { return waiting_; }

    // The outcome of the device's current attempt; ignored for a device
    // that is not in transfer.
    void Finished(const MacAddress& mac, bool succeeded);

    // The device, or nullptr when it never answered.
    const Device* Find(const MacAddress& mac) const;
    std::size_t Count(State state) const;
    std::size_t RoundsSeen() const { return rounds_; }

private:
    std::optional<std::vector<MacAddress>> rows_;
    std::map<MacAddress, Device> devices_;
    std::deque<MacAddress> waiting_;
    std::size_t rounds_ = 0;
};
