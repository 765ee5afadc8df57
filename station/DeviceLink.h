#pragma once

#include "base/MacAddress.h"
#include "link/AdapterInfo.h"
#include "link/TransferJob.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// What a station asks of the device link. The programs use the transmit
// manager's link; tests hand in a fake, so no frame leaves a station test and
// no test of the station needs root.
class DeviceLink {
public:
    virtual ~DeviceLink() = default;
    virtual std::vector<AdapterRecord> Adapters() = 0;
    // Local address, capture device and a restart of the receive/manage
    // threads; false when the adapter cannot listen (LinkError says why).
    virtual bool SelectAdapter(const AdapterRecord& record) = 0;
    virtual void ClearDeviceTable() = 0;
    virtual void SendDiscovery() = 0;
    // The MACs that answered a discovery since the last call, each once, in
    // the order first heard, without clearing the device table.
    virtual std::vector<MacAddress> TakeAnsweredMacs() { return {}; }
    // Devices in the table (answered since the last clear).
    virtual std::size_t DeviceCount() { return 0; }
    virtual MacAddress AdapterMac() = 0;
    // prepare (may be empty) runs on the job's transfer thread right before
    // its files are sent.
    virtual bool StartJob(const TransferJob& job, TransferPrepare prepare = {}) = 0;
    // Why the selected adapter cannot carry frames (no raw socket); empty when it can.
    virtual std::string LinkError() { return {}; }
    // Replies left out of this search because the adapter's device bound was
    // reached (the list is then incomplete); 0 when none.
    virtual std::uint64_t RepliesBeyondDeviceBound() { return 0; }
    // The selected adapter's interface name.
    virtual std::string DeviceName() { return {}; }
    // Logs the frames the receive side dropped since the last call.
    virtual void ReportReceiveDrops() {}
    // Ends the link's threads.
    virtual void Stop() {}
};

// The transmit manager's link (the default).
DeviceLink& DefaultDeviceLink();
// The link the station uses; null restores the default. Returns the previous one.
DeviceLink* SetDeviceLink(DeviceLink* link);
DeviceLink& CurrentDeviceLink();

// The job starter of a submission whose jobs go out on link.
std::function<bool(const TransferJob&, TransferPrepare)> JobStarterOn(DeviceLink& link);

// The adapter whose interface name is name, or nullopt.
std::optional<AdapterRecord> FindAdapterNamed(const std::vector<AdapterRecord>& adapters,
                                              const std::string& name);
