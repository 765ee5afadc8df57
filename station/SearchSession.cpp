/*
 * Runs a timed discovery search. Start clears the device table and the store and sends the first
 * broadcast. Each Tick sends another broadcast until the count is reached, and the Tick after that
 * ends the search.
 */
#include "station/SearchSession.h"

#include "records/CSqlManagement.h"
#include "station/DeviceLink.h"

void SearchSession::Start(int broadcasts) {
    broadcasts_ = broadcasts < 1 ? 1 : broadcasts;
    ticks_ = 0;
    sent_ = 0;
    running_ = true;
    link_.ClearDeviceTable();
    store_.ClearDevices();
    link_.SendDiscovery();
    ++sent_;
}

bool SearchSession::Tick() {
    if (!running_)
        return false;
    ++ticks_;
    // With broadcasts 3, Start sends one, ticks 1 and 2 send one each, and tick 3 ends the search.
    if (ticks_ < broadcasts_) {
        link_.SendDiscovery();
        ++sent_;
        return true;
    }
    running_ = false;
    return false;
}

std::size_t SearchSession::DevicesFound() const {
    return link_.DeviceCount();
}

std::uint64_t SearchSession::RepliesBeyondDeviceBound() const {
    return link_.RepliesBeyondDeviceBound();
}
