/*
 * Tracks every MAC that has ever answered, in one ordered map, and turns each search round's
 * answers into starts, retries and skip reports. Round first ages each known device by its
 * silence. It then walks the answers in order, queueing new MACs (or marking them skipped when
 * they are not among the rows) and retrying failed devices that went away and came back. Finally
 * it releases at most kMaxNewPerRound queued devices. Finished moves a started device to its
 * outcome, which later rounds read.
 */
#include "payload/ProvisionWatch.h"

#include <algorithm>
#include <set>
#include <utility>

ProvisionWatch::ProvisionWatch(std::vector<MacAddress> rows) : rows_(std::move(rows)) {}

// Only devices known before this round are aged; a MAC first heard now is added further down with
// zero silent rounds.
ProvisionWatch::Decision ProvisionWatch::Round(const std::vector<MacAddress>& answered) {
    ++rounds_;
    const std::set<MacAddress> heard(answered.begin(), answered.end());
    for (auto& [mac, device] : devices_) {
        if (heard.count(mac) != 0)
            continue;
        ++device.silentRounds;
        if (device.silentRounds >= kSilentRoundsBeforeRetry)
            device.away = true;
    }

    Decision decision;
    std::set<MacAddress> done;
    for (const MacAddress& mac : answered) {
        if (!done.insert(mac).second)
            continue;
        auto found = devices_.find(mac);
        if (found == devices_.end()) {
            Device device;
            // Without rows every new MAC is queued. With rows, a MAC absent from them is marked
            // Skipped and reported in this round only, since later rounds find it already in
            // devices_.
            if (rows_ && std::find(rows_->begin(), rows_->end(), mac) == rows_->end()) {
                device.state = State::Skipped;
                decision.skipped.push_back(mac);
            } else {
                waiting_.push_back(mac);
            }
            devices_.emplace(mac, device);
            continue;
        }
        Device& device = found->second;
        device.silentRounds = 0;
        // attempts is 1 after the first start, so with kMaxRetries 3 retries happen at attempts 1,
        // 2 and 3, giving at most 4 attempts. Clearing away means a further retry needs three more
        // silent rounds.
        if (device.state == State::Failed && device.away && device.attempts <= kMaxRetries) {
            device.state = State::InTransfer;
            ++device.attempts;
            device.away = false;
            decision.retry.push_back(mac);
        }
    }
    // The earliest heard first; the others wait for the next rounds.
    while (!waiting_.empty() && decision.provision.size() < kMaxNewPerRound) {
        // Example: 40 new MACs in one round start 32 now; the other 8 stay Waiting and go first
        // next round.
        Device& device = devices_.at(waiting_.front());
        device.state = State::InTransfer;
        device.attempts = 1;
        decision.provision.push_back(std::move(waiting_.front()));
        waiting_.pop_front();
    }
    return decision;
}

void ProvisionWatch::Finished(const MacAddress& mac, bool succeeded) {
    const auto found = devices_.find(mac);
    // Reports for unknown, skipped or already finished devices change nothing, so a second outcome
    // cannot overwrite the first.
    if (found == devices_.end() || found->second.state != State::InTransfer)
        return;
    found->second.state = succeeded ? State::Succeeded : State::Failed;
}

const ProvisionWatch::Device* ProvisionWatch::Find(const MacAddress& mac) const {
    const auto found = devices_.find(mac);
    return found == devices_.end() ? nullptr : &found->second;
}

std::size_t ProvisionWatch::Count(State state) const {
    return static_cast<std::size_t>(std::count_if(
        devices_.begin(), devices_.end(), [&](const auto& d) { return d.second.state == state; }));
}
