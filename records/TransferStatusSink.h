#pragma once

#include "base/MacAddress.h"
#include "records/DeviceRecord.h"
#include "records/TransferProgress.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// What the device link writes about devices: the ones a search found, the
// statuses of their files, and the progress of a file being sent. The record
// store is the program's sink; tests hand in their own. Called from the
// link's own threads (manage and transfer threads), so an implementation is
// safe to call from any thread. Results are as the store's methods of the
// same names describe; the link ignores them.
class TransferStatusSink {
public:
    virtual ~TransferStatusSink() = default;

    virtual std::size_t SaveDiscoveredDevices(const std::vector<DiscoveredDevice>& devices) = 0;
    // The device's verdict on a file, or TransmitFail for a job that never ran.
    virtual bool SetParaStatus(const MacAddress& mac, int status) = 0;
    virtual bool SetLogStatus(const MacAddress& mac, int status) = 0;
    // A transfer's outcome; kept from overwriting a verdict that came first.
    virtual bool SetParaTransferStatus(const MacAddress& mac, int status) = 0;
    virtual bool SetLogTransferStatus(const MacAddress& mac, int status) = 0;
    virtual bool SetProgress(const MacAddress& mac, TransferFile file, std::int64_t bytesDone,
                             std::int64_t bytesTotal) = 0;
    virtual bool AddTransmissions(const MacAddress& mac, TransferFile file,
                                  std::uint64_t transmissions, std::uint64_t retransmissions) = 0;

protected:
    TransferStatusSink() = default;
    TransferStatusSink(const TransferStatusSink&) = default;
    TransferStatusSink& operator=(const TransferStatusSink&) = default;
};

// A sink that keeps nothing: for a manager that only lists adapters, or a
// run without a record store.
class DiscardingStatusSink final : public TransferStatusSink {
public:
    std::size_t SaveDiscoveredDevices(const std::vector<DiscoveredDevice>&) override { return 0; }
    bool SetParaStatus(const MacAddress&, int) override { return false; }
    bool SetLogStatus(const MacAddress&, int) override { return false; }
    bool SetParaTransferStatus(const MacAddress&, int) override { return false; }
    bool SetLogTransferStatus(const MacAddress&, int) override { return false; }
    bool SetProgress(const MacAddress&, TransferFile, std::int64_t, std::int64_t) override {
        return false;
    }
    bool AddTransmissions(const MacAddress&, TransferFile, std::uint64_t, std::uint64_t) override {
        return false;
    }
};

// The process-wide record store (CSqlManagement::GetInstance()) as the sink
// of the process-wide transmit manager; made on the first call.
TransferStatusSink& ProcessTransferStatusSink();
