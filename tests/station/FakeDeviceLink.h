#pragma once

#include "station/DeviceLink.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qvtest {

// The device link of a station or page test: adapters from a list, every call counted,
// jobs kept instead of started. Nothing reaches a network interface.
class FakeDeviceLink : public DeviceLink {
public:
    std::vector<AdapterRecord> adapters;
    std::vector<std::string> selected; // adapter names, in selection order
    int clears = 0;
    int discoveries = 0;
    std::vector<TransferJob> jobs;
    std::string error;       // LinkError()
    std::size_t devices = 0; // DeviceCount()
    std::size_t DeviceCount() override { return devices; }
    // What TakeAnsweredMacs hands out next (then empty).
    std::vector<MacAddress> answered;

    std::vector<AdapterRecord> Adapters() override { return adapters; }
    bool SelectAdapter(const AdapterRecord& record) override {
        selected.emplace_back(record.adapterName);
        return error.empty();
    }
    void ClearDeviceTable() override {
        ++clears;
        devices = 0;
    }
    void SendDiscovery() override { ++discoveries; }
    MacAddress AdapterMac() override { return MacAddress({0x02, 0xAA, 0, 0, 0, 0x01}); }
    // Runs the job's prepare step at once, as a transfer thread free at once would.
    bool StartJob(const TransferJob& job, TransferPrepare prepare) override {
        if (prepare)
            prepare();
        jobs.push_back(job);
        return true;
    }
    std::string LinkError() override { return error; }
    std::uint64_t beyondBound = 0; // RepliesBeyondDeviceBound()
    std::uint64_t RepliesBeyondDeviceBound() override { return beyondBound; }
    std::vector<MacAddress> TakeAnsweredMacs() override {
        std::vector<MacAddress> taken;
        taken.swap(answered);
        return taken;
    }
};

} // namespace qvtest
