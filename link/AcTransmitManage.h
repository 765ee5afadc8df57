#pragma once

#include "base/MacAddress.h"
#include "link/AdapterInfo.h"
#include "link/TransmitFrame.h"
#include "link/VerdictGate.h"
#include "records/DeviceRecord.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

class TransferStatusSink;

// Threads of the device link
//
// receive    ReceiveLoop, one while an adapter is selected. Owns its capture
//            handle on the adapter; puts discovery replies and the verdicts
//            the gate expects into the reply and verdict queues, counts and
//            drops everything else.
// manage     ManageLoop, one beside it. Empties both queues: the device table
//            and SaveDiscoveredDevices, then each verdict through the gate
//            into the sink and the operation log.
// transfer   TransferPool workers (up to kMaxTransferThreads, made on demand,
//            ended when idle), one job at a time. Each owns its copy of the
//            job and a capture handle filtered on the device, and writes the
//            job's transfer statuses, progress and counters into the sink the
//            job was handed. While at most a few transfers run on a socket,
//            one waiting for its acknowledgement reads the socket itself and
//            hands out what it drains, as the dispatcher does
//            (AdapterSocket::Await).
// dispatcher One per shared AdapterSocket. Reads the socket's ring, or the
//            channel of the quorvantix-netopen helper (which it starts and
//            which ends with it), and hands each frame to the subscriptions of
//            the handles above; it leaves the socket to transfers that read it
//            themselves. Frames for the helper are written by whichever
//            sending thread finds nobody else writing; the relay has no thread
//            of its own.
// callers    The program's own threads: Init/Stop, the adapter selection, a
//            search's broadcasts and StartTransferJob, which queues on the pool.
//
// Lock order, left before right, never the other way:
//   initLock_ -> readyLock_, eventLock_ (the threads Stop joins never take initLock_)
//   tableLock_ -> the sink's (the record store's) lock
//   the VerdictGate's lock -> the sink's lock (verdicts and transfer statuses
//                             are written under it)
//   AdapterSocket::subsLock_ -> a subscription's lock (whoever drains the
//                               socket holds subsLock_: the dispatcher or a
//                               transfer in Await, which only tries it)
//   the socket registry's lock -> the helper choice's lock (opening a socket)
// Every other lock (replyLock_, selectionLock_, adapterLock_, the pool's, the
// socket's sendLock_) is taken alone: no other lock while it is held.

// The most distinct devices one search lists on an adapter. A provisioning
// segment holds at most a few thousand units (racks of a few hundred ports,
// the largest benches about two thousand); a segment answering from more
// source addresses is flooded, and beyond this bound its replies are counted
// and dropped instead of growing the table and the store without end.
inline constexpr std::size_t kMaxDevicesPerAdapter = 4096;
// Discovery replies waiting for the manage thread: every device's answer to
// one broadcast fits; beyond it replies are counted and dropped.
inline constexpr std::size_t kMaxQueuedReplies = 4096;
// Verdicts waiting for the manage thread, likewise.
inline constexpr std::size_t kMaxQueuedVerdicts = 4096;

// The device link's long-lived object: the selected adapter, discovery
// broadcasts, and the receive and manage threads while an adapter is
// selected. Transfers (SendFile) open handles of their own on the same
// adapter socket; a transfer keeps the adapter it started on until it ends.
class AcTransmitManage {
public:
    // The process-wide instance, created on the first call (main thread, at
    // start-up). It is never deleted: at process exit its threads are stopped
    // and joined, so transfer threads still running can read it safely.
    static AcTransmitManage* GetInstance();

    // A manager writing into sink, which outlives it (tests hand in their own).
    explicit AcTransmitManage(TransferStatusSink& sink);
    ~AcTransmitManage();
    AcTransmitManage(const AcTransmitManage&) = delete;
    AcTransmitManage& operator=(const AcTransmitManage&) = delete;

    // Starts (or restarts) the receive and manage threads on the selected
    // adapter. Exactly one thread of each runs afterwards; returns once the
    // receive thread listens (or could not open its handle), so answers to a
    // broadcast sent right after are not missed. False when the adapter's
    // socket cannot be had: OpenError() then says why.
    bool Init();
    // Why the receive thread could not listen (empty when it listens).
    std::string OpenError() const;
    // Writes a diagnostic line when frames were dropped since the last call
    // (the kernel's ring was full, a reader's queue, the reply queue, or
    // replies of devices beyond kMaxDevicesPerAdapter). Returns the count.
    std::uint64_t ReportReceiveDrops();
    // Replies of devices left out of the table since the last
    // ClearDeviceTable because it held kMaxDevicesPerAdapter devices: the
    // listing is incomplete when this is not 0.
    std::uint64_t RepliesBeyondDeviceBound() const;
    // Stops both threads and waits for them to end. Idempotent.
    void Stop();

    // Broadcasts one discovery request; nothing happens when no handle opens.
    void SendDiscovery();
    void ClearDeviceTable();
    // Turns one discovery reply into a device entry and a record (manage thread).
    void HandleReply(const TransmitFrame& frame);
    // The same for a batch, handed to the sink at once (the store writes it
    // in one transaction; manage thread).
    void HandleReplies(const std::vector<TransmitFrame>& frames);
    // A result frame (category 1 or 2) of a device that was sent a file of
    // that category: the status as the verdict gate allows, then the
    // operation-log line (manage thread). The receive thread only counts the
    // others and queues these, so a flood of verdicts neither fills the log
    // nor holds up the frames behind it.
    void HandleResult(const TransmitFrame& frame);
    // The gate every transfer of this manager reports to.
    VerdictGate& Verdicts() { return verdicts_; }
    // Where this manager's devices and verdicts go; StartTransferJob hands
    // the process-wide manager's sink to every job.
    TransferStatusSink& StatusSink() { return sink_; }

    void GetAdapterList(std::vector<AdapterRecord>& list);
    // Takes the capture device named as the record's adapter (PickCaptureDevice:
    // the exact name first); "pcap_findalldevs error" when the device list
    // cannot be read.
    bool FindCaptureDevice(AdapterRecord record);
    // What the status page does on a selection: MAC, capture device, Init().
    bool SelectAdapter(const AdapterRecord& record);

    // The selected adapter (any thread).
    std::string DeviceName() const;
    MacAddress AdapterMac() const;
    // Sets both values directly (tests, command line).
    void SetAdapter(const std::string& deviceName, const MacAddress& mac);

    // Number of devices in the table (since the last search start).
    std::size_t DeviceTableSize() const;
    // The MACs that sent a discovery reply since the last call
    // or the last ClearDeviceTable, each once, in the order first heard;
    // also those already in the table. Lets a caller that searches again
    // and again tell who answered each round without clearing the table
    // (which would set every known record back to WaitOperate).
    std::vector<MacAddress> TakeAnsweredMacs();
    // Number of receive / manage threads running now.
    int RunningReceiveThreads() const { return runningReceive_.load(); }
    int RunningManageThreads() const { return runningManage_.load(); }

private:
    void ReceiveLoop();
    // Appends frame to queue (under the reply-queue lock) and wakes the
    // manage thread; a full queue counts it in drops instead.
    void Queue(std::vector<TransmitFrame>& queue, std::size_t bound,
               std::atomic<std::uint64_t>& drops, const TransmitFrame& frame);
    void ManageLoop();
    void SignalEvent();

    TransferStatusSink& sink_;

    mutable std::mutex selectionLock_;
    char deviceName_[260] = {};
    MacAddress adapterMac_;

    std::mutex adapterLock_;

    // Auto-reset event event_manage_discover.
    std::mutex eventLock_;
    std::condition_variable eventCv_;
    bool eventSignalled_ = false;

    std::atomic<bool> stopReceive_{false};
    std::atomic<bool> stopManage_{false};
    std::thread receiveThread_;
    std::thread manageThread_;
    std::atomic<int> runningReceive_{0};
    std::atomic<int> runningManage_{0};
    std::mutex initLock_; // Init() and Stop() one at a time
    // Set by the receive thread once its capture listens (or failed to open).
    mutable std::mutex readyLock_;
    std::condition_variable readyCv_;
    bool receiveReady_ = false;
    std::string openError_; // under readyLock_

    std::mutex replyLock_;
    std::vector<TransmitFrame> replyQueue_; // under replyLock_, at most kMaxQueuedReplies
    std::atomic<std::uint64_t> replyQueueDrops_{0};
    std::vector<TransmitFrame> verdictQueue_; // under replyLock_, at most kMaxQueuedVerdicts
    std::atomic<std::uint64_t> verdictQueueDrops_{0};
    std::atomic<std::uint64_t> unsolicitedVerdicts_{0}; // of devices sent no such file

    mutable std::mutex tableLock_;
    std::vector<DiscoveredDevice> deviceTable_;
    std::unordered_set<std::uint64_t> deviceKeys_; // MACs in the table
    std::vector<MacAddress> answered_;             // since the last TakeAnsweredMacs
    std::unordered_set<std::uint64_t> answeredKeys_;
    std::uint64_t beyondBound_ = 0;      // since the last ClearDeviceTable
    std::uint64_t beyondBoundTaken_ = 0; // of those, already in a diagnostic line

    VerdictGate verdicts_;
};

// Start-up's way to obtain the transmit manager (StartupHooks::obtainTransmitManager).
AcTransmitManage* ObtainTransmitManager();
