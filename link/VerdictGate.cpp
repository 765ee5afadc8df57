/*
 * Tracks the progress of each transfer, per device and file category, so that each result frame is
 * applied, held or dropped according to that transfer's state. Begin opens an entry in Sending,
 * LastChunkSent moves it on, and End settles it as Delivered or Failed. Verdict consults the
 * entry. All methods hold one mutex, so apply and onEnd callbacks run while it is held.
 */
#include "link/VerdictGate.h"

void VerdictGate::Begin(std::uint64_t mac, std::uint16_t category) {
    std::lock_guard<std::mutex> g(lock_);
    // Assigning a fresh Entry resets the state to Sending and clears any verdict still held from
    // an earlier transfer.
    entries_[Key(mac, category)] = Entry{};
}

void VerdictGate::LastChunkSent(std::uint64_t mac, std::uint16_t category) {
    std::lock_guard<std::mutex> g(lock_);
    const auto it = entries_.find(Key(mac, category));
    if (it != entries_.end() && it->second.state == State::Sending)
        it->second.state = State::LastChunkSent;
}

void VerdictGate::End(std::uint64_t mac, std::uint16_t category, bool delivered,
                      const std::function<void()>& onEnd, const Apply& apply) {
    std::lock_guard<std::mutex> g(lock_);
    if (onEnd)
        onEnd();
    // operator[] creates the entry when Begin was never called, so End alone still records the
    // outcome.
    Entry& e = entries_[Key(mac, category)];
    e.state = delivered ? State::Delivered : State::Failed;
    if (delivered && e.waiting && apply)
        apply(e.success);
    e.waiting = false;
}

void VerdictGate::Verdict(std::uint64_t mac, std::uint16_t category, bool success,
                          const Apply& apply) {
    std::lock_guard<std::mutex> g(lock_);
    const auto it = entries_.find(Key(mac, category));
    if (it == entries_.end())
        return;
    Entry& e = it->second;
    switch (e.state) {
    case State::Sending:
    case State::Failed:
        // Before the last chunk went out the device cannot have judged this
        // file; after a failed transfer there is nothing to judge.
        return;
    case State::LastChunkSent:
        // Waits for the last acknowledgement; the latest one counts.
        e.waiting = true;
        e.success = success;
        return;
    case State::Delivered:
        if (apply)
            apply(success);
        return;
    }
}

bool VerdictGate::Expects(std::uint64_t mac, std::uint16_t category) {
    std::lock_guard<std::mutex> g(lock_);
    return entries_.count(Key(mac, category)) != 0;
}
