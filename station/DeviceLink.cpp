/*
 * Binds the DeviceLink interface to the transmit manager and keeps the process-wide choice of
 * link. Each TransmitManagerLink method forwards to the manager reached through
 * AcTransmitManage::GetInstance on every call, so the link holds no state of its own.
 * SetDeviceLink installs a replacement that CurrentDeviceLink returns until null is set again,
 * after which the function-local default is used. JobStarterOn and FindAdapterNamed are small
 * helpers over a given link and a given adapter list.
 */
#include "station/DeviceLink.h"

#include "link/AcTransmitManage.h"

#include <algorithm>
#include <cstring>

namespace {

class TransmitManagerLink : public DeviceLink {
public:
    std::vector<AdapterRecord> Adapters() override {
        std::vector<AdapterRecord> list;
        Manager().GetAdapterList(list);
        return list;
    }
    bool SelectAdapter(const AdapterRecord& record) override {
        return Manager().SelectAdapter(record);
    }
    void ClearDeviceTable() override { Manager().ClearDeviceTable(); }
    void SendDiscovery() override { Manager().SendDiscovery(); }
    std::vector<MacAddress> TakeAnsweredMacs() override { return Manager().TakeAnsweredMacs(); }
    std::size_t DeviceCount() override { return Manager().DeviceTableSize(); }
    MacAddress AdapterMac() override { return Manager().AdapterMac(); }
    // Jobs go out through the free StartTransferJob rather than through the manager instance, with
    // prepare moved along.
    bool StartJob(const TransferJob& job, TransferPrepare prepare) override {
        return StartTransferJob(job, std::move(prepare));
    }
    std::string LinkError() override { return Manager().OpenError(); }
    std::uint64_t RepliesBeyondDeviceBound() override {
        return Manager().RepliesBeyondDeviceBound();
    }
    std::string DeviceName() override { return Manager().DeviceName(); }
    void ReportReceiveDrops() override { Manager().ReportReceiveDrops(); }
    void Stop() override { Manager().Stop(); }

private:
    static AcTransmitManage& Manager() { return *AcTransmitManage::GetInstance(); }
};

// Null means no replacement is installed, so CurrentDeviceLink falls back to the default link.
DeviceLink* g_link = nullptr;

} // namespace

DeviceLink& DefaultDeviceLink() {
    // A function-local static: it is built on first use and shared by every caller for the rest of
    // the process.
    static TransmitManagerLink link;
    return link;
}

DeviceLink* SetDeviceLink(DeviceLink* link) {
    DeviceLink* previous = g_link;
    g_link = link;
    return previous;
}

DeviceLink& CurrentDeviceLink() {
    return g_link ? *g_link : DefaultDeviceLink();
}

std::function<bool(const TransferJob&, TransferPrepare)> JobStarterOn(DeviceLink& link) {
    // The lambda captures link by reference, so link must outlive the returned function.
    return [&link](const TransferJob& job, TransferPrepare prepare) {
        return link.StartJob(job, std::move(prepare));
    };
}

std::optional<AdapterRecord> FindAdapterNamed(const std::vector<AdapterRecord>& adapters,
                                              const std::string& name) {
    const auto it = std::find_if(adapters.begin(), adapters.end(), [&](const AdapterRecord& r) {
        // adapterName is a fixed char array; strnlen stops at its size, so a name that fills the
        // whole array is compared over all of its bytes.
        return std::string(r.adapterName, strnlen(r.adapterName, sizeof r.adapterName)) == name;
    });
    if (it == adapters.end())
        return std::nullopt;
    // When two adapters share a name, the first one in the list wins.
    return *it;
}
