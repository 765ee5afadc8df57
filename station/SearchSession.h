#pragma once

#include <cstddef>
#include <cstdint>

class CSqlManagement;
class DeviceLink;

// A search of the segment: the device table and the store's devices cleared,
// one discovery broadcast per interval until `broadcasts` are sent, then one
// interval more for late replies. The caller keeps the time (the status
// page's one-second timer, the command line's loop) and calls Tick() once per
// interval. Main thread only.
class SearchSession {
public:
    SearchSession(DeviceLink& link, CSqlManagement& store) : link_(link), store_(store) {}

    // Clears and sends the first broadcast. A running search starts over.
    void Start(int broadcasts);
    // One interval has passed: the next broadcast goes out, or, one interval
    // after the last, the search ends. False once it has ended.
    bool Tick();
    // Ends the search before its time.
    void Stop() { running_ = false; }

    bool Running() const { return running_; }
    // Intervals since the start, broadcasts sent so far, and the plan.
    int Ticks() const { return ticks_; }
    int Sent() const { return sent_; }
    int Broadcasts() const { return broadcasts_; }
    std::size_t DevicesFound() const;
    // Replies left out because the adapter's device bound was reached.
    std::uint64_t RepliesBeyondDeviceBound() const;

private:
    DeviceLink& link_;
    CSqlManagement& store_;
    bool running_ = false;
    int broadcasts_ = 0;
    int ticks_ = 0;
    int sent_ = 0;
};
