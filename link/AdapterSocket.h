#pragma once

#include "link/TransmitFrame.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <unordered_map>
#include <vector>

// One received frame, as long as it came (at most a maximum-size Ethernet frame).
struct RawFrame {
    std::uint16_t length = 0;
    std::uint8_t bytes[kSendBufferSize];
};

// The frames one reader wants from an adapter socket: every frame, those to
// one destination MAC, or those from one source MAC. Frames wait in a
// bounded queue; beyond the bound they are counted and dropped, so a device
// that floods the segment cannot grow memory. The thread draining the socket fills
// the queue; one reader thread empties it.
class FrameSubscription {
public:
    enum class Match { All, Destination, Source };

    explicit FrameSubscription(std::size_t bound) : bound_(bound == 0 ? 1 : bound) {}
    FrameSubscription(const FrameSubscription&) = delete;
    FrameSubscription& operator=(const FrameSubscription&) = delete;

    // Takes the oldest frame; false when none waits.
    bool Pop(RawFrame& out);
    // Sleeps until a frame waits or timeoutNs passes (at once when one waits).
    void Wait(long long timeoutNs);
    // Frames dropped because the queue was full.
    std::uint64_t Dropped() const;
    std::size_t Bound() const { return bound_; }
    std::size_t Queued() const;
    ~FrameSubscription();

private:
    friend class AdapterSocket;
    // Queues a copy of the frame (the thread draining the socket); false when dropped.
    bool Offer(const std::uint8_t* data, std::size_t length);
    bool Ready() const;
    // The reader is about to sleep in poll() on the socket: from now on a
    // frame offered to it also signals pollFd_. False when a frame already
    // waits or the descriptor cannot be made (the reader then waits on cv_).
    bool ArmPoll();
    void DisarmPoll();

    const std::size_t bound_;
    Match match_ = Match::All;
    std::uint64_t mac_ = 0;
    mutable std::mutex lock_;
    std::condition_variable cv_;
    std::deque<RawFrame> queue_;
    std::uint64_t dropped_ = 0;
    bool waiting_ = false;
    bool polling_ = false;
    int pollFd_ = -1; // eventfd, made on the first ArmPoll
};

// One AF_PACKET socket on one adapter for every frame of EtherType 0x6262
// (see RawSocketOpen.h), with its receive ring. Shared sockets (Acquire) have
// a dispatcher thread that hands each frame to the subscriptions wanting it:
// the "all"/"destination" subscriptions look at every frame, the source
// subscriptions are found by the frame's source MAC in a hash map, so the
// cost of a frame does not grow with the number of transfers. A transfer
// waiting alone may drain the socket itself (Await). Sends go out on the same
// socket from any thread.
//
// A process without CAP_NET_RAW never holds the packet socket: whoever holds
// one can send any frame on any interface. quorvantix-netopen keeps it and
// relays (NetOpenRelay.h): the dispatcher reads the helper's batches of
// received frames from the channel instead of the ring, and Send() hands
// frames to the helper, which sends only frames of type 0x6262 from the
// adapter's own MAC to one station or to all. Frames that several threads
// send at once go to the helper together; a lone frame goes at once.
class AdapterSocket {
public:
    // The process's socket on the named adapter in the calling thread's
    // network namespace, opened on first use and closed when the last user
    // lets go. When the process may not open it itself, quorvantix-netopen
    // keeps it and relays. nullptr with reason set (a sentence for the
    // operator) on failure.
    static std::shared_ptr<AdapterSocket> Acquire(const std::string& name, std::string& reason);
    // A socket of the caller's own without a dispatcher: the caller reads
    // with ReadBatch (the device emulator). A helper it needs is started by
    // the calling thread and ends with it.
    static std::unique_ptr<AdapterSocket> OpenDirect(const std::string& name, std::string& reason);

    // Benchmarks and tests: every socket opened from now on is kept by the
    // helper at helperPath even when the process could open it itself
    // (empty: the normal choice again). Sockets already open stay as they are.
    static void UseHelperAlways(const std::string& helperPath);

    ~AdapterSocket();
    AdapterSocket(const AdapterSocket&) = delete;
    AdapterSocket& operator=(const AdapterSocket&) = delete;

    // True when the whole frame went out. Through the helper: when it was
    // handed to the helper, or queued for the thread handing frames to it at
    // that moment (a frame of those that does not reach the helper is
    // counted in Drops::sendFailed, one the helper refuses in
    // Drops::refused). Any thread.
    bool Send(const std::uint8_t* data, std::size_t length);
    // True when the frames go through quorvantix-netopen.
    bool Relayed() const { return helper_ > 0; }
    // The helper's process id (benchmarks count its CPU time), or -1.
    pid_t HelperPid() const { return helper_; }
    // True when the helper has gone: nothing is received or sent any more.
    bool Lost() const { return lost_; }

    // Starts handing frames to sub (as its match says) until Unsubscribe.
    void Subscribe(FrameSubscription* sub);
    void Unsubscribe(FrameSubscription* sub);
    // Changes what sub wants; frames queued before are discarded.
    void SetMatch(FrameSubscription* sub, FrameSubscription::Match match,
                  const std::uint8_t mac[6]);

    // Sleeps until a frame waits for sub or timeoutNs passes; returns at once
    // when one already waits. Meant for a transfer waiting for its
    // acknowledgement (the thread that reads sub). While few transfers run on
    // the socket, the waiting thread reads the socket itself instead of
    // waiting for the dispatcher to hand it the frame: it sleeps in poll()
    // on the socket, so the acknowledgement reaches it with one wake-up, not
    // two. A batch of many transfers waits on the subscription, as every
    // other reader does, so a frame wakes one thread, not all of them.
    void Await(FrameSubscription* sub, long long timeoutNs);

    // Sockets without a dispatcher: calls fn for each waiting frame, up to max, after
    // waiting at most timeoutMs for the first. Returns the number read, -1 on error.
    int ReadBatch(const std::function<void(const std::uint8_t*, std::size_t)>& fn, int max,
                  int timeoutMs);

    // Frames the kernel dropped (ring full) since the last call, frames
    // dropped from full subscription queues, and frames ignored for a group
    // (broadcast or multicast) source address, each since the last call.
    // Through the helper also the frames it refused to send and those whose
    // send failed, as far as it has reported them.
    struct Drops {
        std::uint64_t kernel = 0;
        std::uint64_t queues = 0;
        std::uint64_t groupSource = 0;
        std::uint64_t refused = 0;
        std::uint64_t sendFailed = 0;
    };
    Drops TakeDrops();

private:
    AdapterSocket(const std::string& name, int fd, std::uint8_t* ring);
    // Opens the socket itself when it may, else through the helper; with a
    // dispatcher the helper is started by the dispatcher thread (it ends with
    // the thread that started it).
    static std::unique_ptr<AdapterSocket> Open(const std::string& name, std::string& reason,
                                               bool withDispatcher);
    bool StartHelper(const std::string& helperPath, std::string& reason);
    void StartDispatcher();
    void StartRelayDispatcher(const std::string& helperPath, std::string& reason);
    void Dispatch();
    // Drains the socket into the subscriptions unless another thread does
    // so now. -1 when one does, else the number of frames handed out.
    int TryDrain();
    void Deliver(const std::uint8_t* data, std::size_t length);
    // Subscriptions changed: a dispatcher that left the socket to waiting
    // transfers looks whether it still should.
    void WakeStandingDispatcher();
    // Calls fn for each waiting frame (ring slot or relayed record), up to max.
    int Drain(const std::function<void(const std::uint8_t*, std::size_t)>& fn, int max);
    int DrainRing(const std::function<void(const std::uint8_t*, std::size_t)>& fn, int max);
    int DrainRelay(const std::function<void(const std::uint8_t*, std::size_t)>& fn, int max);
    // Reads one message from the helper; false when none waits or it has gone.
    bool ReceiveFromHelper();
    void MarkLost();
    bool SendThroughHelper(const std::uint8_t* data, std::size_t length);
    // Sends frame records to the helper in as few messages as they fit in;
    // returns how many frames did not reach it (gone set when it has ended).
    std::size_t SendRecords(const std::vector<std::uint8_t>& records, bool& gone);

    const std::string name_;
    int fd_; // the packet socket, or the channel to the helper
    int wakeFd_ = -1;
    std::uint8_t* ring_; // nullptr through the helper
    unsigned slot_ = 0;  // next ring slot to read (by whoever drains, see received_)
    std::thread dispatcher_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> queueDrops_{0};
    std::atomic<std::uint64_t> groupSourceDrops_{0};

    std::mutex subsLock_;
    std::vector<FrameSubscription*> wide_; // All and Destination
    std::unordered_multimap<std::uint64_t, FrameSubscription*> bySource_;
    std::atomic<std::size_t> sourceSubs_{0}; // bySource_.size(), read without the lock
    std::atomic<int> directReaders_{0};      // threads in Await reading the socket
    std::atomic<bool> standingDown_{false};  // the dispatcher leaves the socket to them

    // Through the helper.
    pid_t helper_ = -1;
    std::atomic<bool> lost_{false};
    std::atomic<std::uint64_t> kernelDrops_{0};
    std::atomic<std::uint64_t> refused_{0};
    std::atomic<std::uint64_t> sendFailed_{0};
    // The helper's last message. Read by the thread draining the socket:
    // under subsLock_ with a dispatcher, else ReadBatch's caller.
    std::vector<std::uint8_t> received_;
    std::size_t receivedSize_ = 0, receivedAt_ = 0;
    std::mutex sendLock_;
    std::condition_variable sendCv_;
    std::vector<std::uint8_t> pending_; // frame records waiting for the helper
    std::vector<std::uint8_t> sending_; // the records on their way (sending thread only)
    bool sendBusy_ = false;             // a thread is sending to the helper
};
