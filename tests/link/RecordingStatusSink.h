/*
 * Records each TransferStatusSink call as one line of text in a mutex-guarded list, so a test can
 * compare the calls made, in order. Add appends under the lock and wakes any waiter. Calls returns
 * a copy, and WaitForCalls blocks on the condition variable until enough lines exist. Every setter
 * reports success.
 */
#pragma once

// A status sink for tests that keeps every call it gets as one line of text.

#include "records/TransferStatusSink.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace qvtest {

// Every call, as one line of text, in the order made.
class RecordingStatusSink final : public TransferStatusSink {
public:
    // Adds one line per device and returns the full count, as if every device were saved. An empty
    // list adds nothing and returns 0.
    std::size_t SaveDiscoveredDevices(const std::vector<DiscoveredDevice>& devices) override {
        for (const DiscoveredDevice& d : devices)
            Add("device " + std::string(d.macText));
        return devices.size();
    }
    bool SetParaStatus(const MacAddress& mac, int status) override {
        return Add("para " + mac.Text() + " " + StatusName(status));
    }
    bool SetLogStatus(const MacAddress& mac, int status) override {
        return Add("logo " + mac.Text() + " " + StatusName(status));
    }
    bool SetParaTransferStatus(const MacAddress& mac, int status) override {
        return Add("para transfer " + mac.Text() + " " + StatusName(status));
    }
    bool SetLogTransferStatus(const MacAddress& mac, int status) override {
        return Add("logo transfer " + mac.Text() + " " + StatusName(status));
    }
    bool SetProgress(const MacAddress& mac, TransferFile file, std::int64_t done,
                     std::int64_t total) override {
        // For example, "progress <mac> config 1024/2500" for a config file.
        return Add("progress " + mac.Text() + " " + FileName(file) + " " + std::to_string(done) +
                   "/" + std::to_string(total));
    }
    bool AddTransmissions(const MacAddress& mac, TransferFile file, std::uint64_t transmissions,
                          std::uint64_t retransmissions) override {
        return Add("transmissions " + mac.Text() + " " + FileName(file) + " " +
                   std::to_string(transmissions) + "+" + std::to_string(retransmissions));
    }

    std::vector<std::string> Calls() const {
        std::lock_guard<std::mutex> g(lock_);
        return calls_;
    }
    // Waits until n calls were made (or a few seconds passed).
    std::vector<std::string> WaitForCalls(std::size_t n) const {
        std::unique_lock<std::mutex> lock(lock_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return calls_.size() >= n; });
        return calls_;
    }

private:
    // Any file other than Logo is written as "config".
    static std::string FileName(TransferFile file) {
        return file == TransferFile::Logo ? "logo" : "config";
    }
    // The waiters are notified after the lock is released. The return is always true, which the
    // setters pass on.
    bool Add(const std::string& call) {
        {
            std::lock_guard<std::mutex> g(lock_);
            calls_.push_back(call);
        }
        changed_.notify_all();
        return true;
    }

    // Mutable so that the const Calls and WaitForCalls can lock and wait.
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<std::string> calls_;
};

} // namespace qvtest
