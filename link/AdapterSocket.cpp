#include "link/AdapterSocket.h"

#include "base/MacAddress.h"
#include "base/OperationLog.h"
#include "link/NetOpenClient.h"
#include "link/NetOpenRelay.h"
#include "link/RawSocketOpen.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <linux/if_packet.h>
#include <map>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Frames the dispatcher hands out before it lets subscribers in again.
constexpr int kDispatchBatch = 256;

// Await: a waiting transfer reads the socket itself while at most this many
// transfers have subscriptions on it, and at most kDirectReaders at once;
// beyond that the dispatcher alone reads it, so a frame wakes the dispatcher
// and the one transfer it is for, not every transfer of a batch.
constexpr std::size_t kFewTransfers = 4;
constexpr int kDirectReaders = 2;
// While another thread drains the socket, the frame comes through the
// subscription; this bounds that wait before the socket is looked at again.
constexpr long long kDrainerWaitNs = 200'000;
// How long the dispatcher leaves the socket to waiting transfers before it
// looks at it again (frames for other readers wait at most this long).
constexpr int kStandDownMs = 50;

tpacket2_hdr* Slot(std::uint8_t* ring, unsigned index) {
    return reinterpret_cast<tpacket2_hdr*>(ring + std::size_t{index} * kRingFrameSize);
}

// The sockets of this process by network namespace and interface name.
struct Registry {
    std::mutex lock;
    std::map<std::pair<unsigned long long, std::string>, std::weak_ptr<AdapterSocket>> sockets;
};

Registry& TheRegistry() {
    // Never destroyed: transfer threads may still let go of a socket while
    // the process exits.
    static Registry* registry = new Registry;
    return *registry;
}

// The helper every new socket goes through, when a benchmark or test says so.
struct HelperChoice {
    std::mutex lock;
    std::string path;
};

HelperChoice& TheHelperChoice() {
    static HelperChoice* choice = new HelperChoice;
    return *choice;
}

std::string HelperAlways() {
    HelperChoice& c = TheHelperChoice();
    std::lock_guard<std::mutex> g(c.lock);
    return c.path;
}

unsigned long long NamespaceId() {
    struct stat st {};
    if (stat("/proc/thread-self/ns/net", &st) != 0)
        return 0;
    return static_cast<unsigned long long>(st.st_ino);
}
} // namespace

FrameSubscription::~FrameSubscription() {
    if (pollFd_ >= 0)
        close(pollFd_);
}

bool FrameSubscription::Offer(const std::uint8_t* data, std::size_t length) {
    bool wake = false;
    int poke = -1;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (queue_.size() >= bound_) {
            ++dropped_;
            return false;
        }
        RawFrame& f = queue_.emplace_back();
        const std::size_t n = length < sizeof f.bytes ? length : sizeof f.bytes;
        f.length = static_cast<std::uint16_t>(n);
        std::memcpy(f.bytes, data, n);
        wake = waiting_;
        poke = polling_ ? pollFd_ : -1;
    }
    if (wake)
        cv_.notify_one();
    if (poke >= 0) {
        // The reader sleeps in poll() and may have missed the socket's
        // readiness: this thread took the frame out of the ring first.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(poke, &one, sizeof one);
    }
    return true;
}

bool FrameSubscription::Ready() const {
    std::lock_guard<std::mutex> g(lock_);
    return !queue_.empty();
}

bool FrameSubscription::ArmPoll() {
    std::lock_guard<std::mutex> g(lock_);
    if (!queue_.empty())
        return false;
    if (pollFd_ < 0)
        pollFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    polling_ = pollFd_ >= 0;
    return polling_;
}

void FrameSubscription::DisarmPoll() {
    std::lock_guard<std::mutex> g(lock_);
    polling_ = false;
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = read(pollFd_, &count, sizeof count);
}

bool FrameSubscription::Pop(RawFrame& out) {
    std::lock_guard<std::mutex> g(lock_);
    if (queue_.empty())
        return false;
    out.length = queue_.front().length;
    std::memcpy(out.bytes, queue_.front().bytes, out.length);
    queue_.pop_front();
    return true;
}

void FrameSubscription::Wait(long long timeoutNs) {
    std::unique_lock<std::mutex> lock(lock_);
    if (!queue_.empty() || timeoutNs <= 0)
        return;
    waiting_ = true;
    cv_.wait_for(lock, std::chrono::nanoseconds(timeoutNs), [this] { return !queue_.empty(); });
    waiting_ = false;
}

std::uint64_t FrameSubscription::Dropped() const {
    std::lock_guard<std::mutex> g(lock_);
    return dropped_;
}

std::size_t FrameSubscription::Queued() const {
    std::lock_guard<std::mutex> g(lock_);
    return queue_.size();
}

AdapterSocket::AdapterSocket(const std::string& name, int fd, std::uint8_t* ring)
    : name_(name), fd_(fd), ring_(ring) {}

AdapterSocket::~AdapterSocket() {
    if (dispatcher_.joinable()) {
        stop_ = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
        dispatcher_.join();
    }
    if (wakeFd_ >= 0)
        close(wakeFd_);
    if (ring_ != nullptr)
        munmap(ring_, kRingBytes);
    if (helper_ > 0)
        StopNetOpenHelper(fd_, helper_);
    else if (fd_ >= 0)
        close(fd_);
}

void AdapterSocket::UseHelperAlways(const std::string& helperPath) {
    HelperChoice& c = TheHelperChoice();
    std::lock_guard<std::mutex> g(c.lock);
    c.path = helperPath;
}

std::unique_ptr<AdapterSocket> AdapterSocket::Open(const std::string& name, std::string& reason,
                                                   bool withDispatcher) {
    std::string helperPath = HelperAlways();
    const bool always = !helperPath.empty();
    if (!always) {
        char text[256] = {};
        bool permission = false;
        const int fd = OpenAdapterSocketFd(name.c_str(), text, sizeof text, &permission);
        reason = text;
        if (fd >= 0) {
            void* ring = mmap(nullptr, kRingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (ring == MAP_FAILED) {
                reason =
                    "cannot open " + name + " for raw frames: the receive ring cannot be mapped";
                close(fd);
                return nullptr;
            }
            reason.clear();
            return std::unique_ptr<AdapterSocket>(
                new AdapterSocket(name, fd, static_cast<std::uint8_t*>(ring)));
        }
        // Not privileged: the helper may keep the socket for us.
        if (!permission)
            return nullptr;
        helperPath = NetOpenHelperPath();
        if (helperPath.empty())
            return nullptr;
    }
    std::unique_ptr<AdapterSocket> s(new AdapterSocket(name, -1, nullptr));
    std::string helperReason;
    if (withDispatcher)
        s->StartRelayDispatcher(helperPath, helperReason);
    else
        s->StartHelper(helperPath, helperReason);
    if (!s->Relayed()) {
        // The helper's own sentence replaces ours when it ran and refused.
        if (!helperReason.empty())
            reason = helperReason;
        else if (always || reason.empty())
            reason = "cannot open " + name + " for raw frames: quorvantix-netopen did not start";
        return nullptr;
    }
    reason.clear();
    return s;
}

bool AdapterSocket::StartHelper(const std::string& helperPath, std::string& reason) {
    pid_t pid = -1;
    const int channel = StartNetOpenHelper(helperPath, name_, pid, reason);
    if (channel < 0)
        return false;
    received_.assign(kRelayMessageBytes, 0);
    pending_.reserve(kRelayMessageBytes);
    sending_.reserve(kRelayMessageBytes);
    fd_ = channel;
    helper_ = pid;
    return true;
}

std::unique_ptr<AdapterSocket> AdapterSocket::OpenDirect(const std::string& name,
                                                         std::string& reason) {
    return Open(name, reason, false);
}

std::shared_ptr<AdapterSocket> AdapterSocket::Acquire(const std::string& name,
                                                      std::string& reason) {
    Registry& r = TheRegistry();
    const auto key = std::make_pair(NamespaceId(), name);
    std::lock_guard<std::mutex> g(r.lock);
    if (std::shared_ptr<AdapterSocket> s = r.sockets[key].lock(); s && !s->Lost()) {
        reason.clear();
        return s;
    }
    std::unique_ptr<AdapterSocket> opened = Open(name, reason, true);
    if (!opened) {
        r.sockets.erase(key);
        return nullptr;
    }
    if (!opened->Relayed())
        opened->StartDispatcher();
    if (!opened->dispatcher_.joinable()) {
        reason = "cannot open " + name + " for raw frames: no thread to read it";
        return nullptr;
    }
    std::shared_ptr<AdapterSocket> s(opened.release());
    r.sockets[key] = s;
    return s;
}

void AdapterSocket::StartDispatcher() {
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0)
        return;
    try {
        dispatcher_ = std::thread(&AdapterSocket::Dispatch, this);
    } catch (const std::system_error&) {
    }
}

void AdapterSocket::StartRelayDispatcher(const std::string& helperPath, std::string& reason) {
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0)
        return;
    // The dispatcher starts the helper: the helper ends with the thread that
    // started it, and this one lives exactly as long as the socket.
    std::promise<std::string> started;
    std::future<std::string> result = started.get_future();
    try {
        dispatcher_ = std::thread([this, helperPath, started = std::move(started)]() mutable {
            std::string why;
            const bool ok = StartHelper(helperPath, why);
            started.set_value(why);
            if (ok)
                Dispatch();
        });
    } catch (const std::system_error&) {
        return;
    }
    reason = result.get();
}

bool AdapterSocket::Send(const std::uint8_t* data, std::size_t length) {
    if (helper_ > 0)
        return SendThroughHelper(data, length);
    for (;;) {
        const ssize_t n = send(fd_, data, length, 0);
        if (n >= 0)
            return static_cast<std::size_t>(n) == length;
        if (errno != EINTR)
            return false;
    }
}

bool AdapterSocket::SendThroughHelper(const std::uint8_t* data, std::size_t length) {
    if (length == 0 || length > kRelayFrameMax)
        return false;
    std::unique_lock<std::mutex> lock(sendLock_);
    // Bounded: beyond it the sender waits for the one on its way.
    sendCv_.wait(lock, [&] { return lost_ || pending_.size() + 2 + length <= kRelayQueueBytes; });
    if (lost_)
        return false;
    std::size_t used = pending_.size();
    pending_.resize(used + 2 + length);
    AppendRelayRecord(pending_.data(), &used, pending_.size(), data, length);
    // A thread already sending to the helper takes this frame with its next
    // messages: the caller goes on at once, and frames that several threads
    // send together share messages.
    if (sendBusy_)
        return true;
    // Nobody is: this thread sends at once (a lone frame never waits for a
    // batch) and goes on until nothing is left.
    sendBusy_ = true;
    bool ok = true, first = true;
    while (!pending_.empty()) {
        sending_.swap(pending_);
        pending_.clear();
        sendCv_.notify_all();
        lock.unlock();
        bool gone = false;
        const std::size_t failed = SendRecords(sending_, gone);
        lock.lock();
        if (first)
            ok = failed == 0;
        first = false;
        sendFailed_ += failed;
        if (gone)
            lost_ = true;
    }
    sendBusy_ = false;
    sendCv_.notify_all();
    return ok;
}

std::size_t AdapterSocket::SendRecords(const std::vector<std::uint8_t>& records, bool& gone) {
    static constexpr std::uint8_t kHeader[kRelayHeaderBytes] = {kRelayTransmit};
    constexpr int kMessages = 16;
    mmsghdr messages[kMessages];
    iovec parts[kMessages][2];
    std::size_t frames[kMessages];
    std::size_t offset = 0, failed = 0;
    gone = false;
    while (offset < records.size()) {
        // As many whole records to a message as fit.
        int count = 0;
        while (count < kMessages && offset < records.size()) {
            std::size_t end = offset, probe = offset, n = 0, length = 0;
            const std::uint8_t* frame = nullptr;
            while (NextRelayRecord(records.data(), records.size(), &probe, &frame, &length) &&
                   kRelayHeaderBytes + (probe - offset) <= kRelayMessageBytes) {
                end = probe;
                ++n;
            }
            if (n == 0) {
                offset = records.size(); // cannot happen: every record fits a message
                break;
            }
            parts[count][0] = iovec{const_cast<std::uint8_t*>(kHeader), kRelayHeaderBytes};
            parts[count][1] =
                iovec{const_cast<std::uint8_t*>(records.data()) + offset, end - offset};
            messages[count] = mmsghdr{};
            messages[count].msg_hdr.msg_iov = parts[count];
            messages[count].msg_hdr.msg_iovlen = 2;
            frames[count] = n;
            ++count;
            offset = end;
        }
        int sent = 0;
        while (sent < count) {
            const int n =
                sendmmsg(fd_, messages + sent, static_cast<unsigned>(count - sent), MSG_NOSIGNAL);
            if (n > 0) {
                sent += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            gone = gone || (n < 0 && (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN));
            for (int i = sent; i < count; ++i)
                failed += frames[i];
            break;
        }
    }
    return failed;
}

void AdapterSocket::MarkLost() {
    {
        std::lock_guard<std::mutex> g(sendLock_);
        lost_ = true;
    }
    sendCv_.notify_all();
}

void AdapterSocket::Subscribe(FrameSubscription* sub) {
    std::lock_guard<std::mutex> g(subsLock_);
    if (sub->match_ == FrameSubscription::Match::Source)
        bySource_.emplace(sub->mac_, sub);
    else
        wide_.push_back(sub);
    sourceSubs_ = bySource_.size();
    WakeStandingDispatcher();
}

void AdapterSocket::WakeStandingDispatcher() {
    if (standingDown_ && wakeFd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
    }
}

void AdapterSocket::Unsubscribe(FrameSubscription* sub) {
    std::lock_guard<std::mutex> g(subsLock_);
    if (sub->match_ == FrameSubscription::Match::Source) {
        auto [first, last] = bySource_.equal_range(sub->mac_);
        for (auto it = first; it != last; ++it) {
            if (it->second == sub) {
                bySource_.erase(it);
                break;
            }
        }
    } else {
        std::erase(wide_, sub);
    }
    sourceSubs_ = bySource_.size();
    WakeStandingDispatcher();
}

void AdapterSocket::SetMatch(FrameSubscription* sub, FrameSubscription::Match match,
                             const std::uint8_t mac[6]) {
    Unsubscribe(sub);
    {
        // What came before the filter is discarded, as a capture filter does:
        // a transfer opening its handle while other devices' acknowledgements
        // arrive must never find one of them queued.
        std::lock_guard<std::mutex> g(sub->lock_);
        sub->queue_.clear();
    }
    {
        std::lock_guard<std::mutex> g(subsLock_);
        sub->match_ = match;
        sub->mac_ = mac != nullptr ? MacAddress::FromBytes(mac).Key() : 0;
    }
    Subscribe(sub);
}

void AdapterSocket::Deliver(const std::uint8_t* data, std::size_t length) {
    if (length < 14)
        return;
    // No device sends from a group address: a frame claiming to come from
    // the broadcast or a multicast address would list that address as a
    // device and have files sent to every station on the segment.
    if ((data[6] & 0x01) != 0) {
        ++groupSourceDrops_;
        return;
    }
    const std::uint64_t destination = MacAddress::FromBytes(data).Key();
    const std::uint64_t source = MacAddress::FromBytes(data + 6).Key();
    std::uint64_t dropped = 0;
    for (FrameSubscription* sub : wide_) {
        if (sub->match_ == FrameSubscription::Match::Destination && sub->mac_ != destination)
            continue;
        if (!sub->Offer(data, length))
            ++dropped;
    }
    auto [first, last] = bySource_.equal_range(source);
    for (auto it = first; it != last; ++it) {
        if (!it->second->Offer(data, length))
            ++dropped;
    }
    if (dropped != 0)
        queueDrops_ += dropped;
}

int AdapterSocket::Drain(const std::function<void(const std::uint8_t*, std::size_t)>& fn, int max) {
    return ring_ != nullptr ? DrainRing(fn, max) : DrainRelay(fn, max);
}

int AdapterSocket::DrainRing(const std::function<void(const std::uint8_t*, std::size_t)>& fn,
                             int max) {
    int n = 0;
    while (n < max) {
        tpacket2_hdr* h = Slot(ring_, slot_);
        if ((__atomic_load_n(&h->tp_status, __ATOMIC_ACQUIRE) & TP_STATUS_USER) == 0)
            break;
        const std::size_t offset = h->tp_mac;
        std::size_t length = h->tp_snaplen;
        if (offset < kRingFrameSize && length <= kRingFrameSize - offset)
            fn(reinterpret_cast<const std::uint8_t*>(h) + offset, length);
        __atomic_store_n(&h->tp_status, TP_STATUS_KERNEL, __ATOMIC_RELEASE);
        slot_ = (slot_ + 1) % kRingFrameCount;
        ++n;
    }
    return n;
}

int AdapterSocket::DrainRelay(const std::function<void(const std::uint8_t*, std::size_t)>& fn,
                              int max) {
    int n = 0;
    while (n < max) {
        const std::uint8_t* frame = nullptr;
        std::size_t length = 0;
        if (NextRelayRecord(received_.data(), receivedSize_, &receivedAt_, &frame, &length)) {
            fn(frame, length);
            ++n;
        } else if (!ReceiveFromHelper()) {
            break;
        }
    }
    return n;
}

bool AdapterSocket::ReceiveFromHelper() {
    receivedSize_ = receivedAt_ = 0;
    if (lost_)
        return false;
    ssize_t n = -1;
    do {
        n = recv(fd_, received_.data(), received_.size(), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            QV_DIAGNOSTIC(1, "%s: quorvantix-netopen has ended; no frames are sent or received",
                          name_.c_str());
            MarkLost();
        }
        return false;
    }
    const auto size = static_cast<std::size_t>(n);
    if (size >= kRelayHeaderBytes && received_[0] == kRelayFrames) {
        receivedSize_ = size;
        receivedAt_ = kRelayHeaderBytes;
    } else if (size >= kRelayStatusBytes && received_[0] == kRelayStatus) {
        std::uint64_t counts[3] = {};
        std::memcpy(counts, received_.data() + kRelayHeaderBytes, sizeof counts);
        refused_ += counts[0];
        kernelDrops_ += counts[1];
        sendFailed_ += counts[2];
        if (counts[0] != 0)
            QV_DIAGNOSTIC(1,
                          "%s: quorvantix-netopen refused %llu frames (it sends only frames of "
                          "type 0x6262 from the adapter's own address to one station or to all)",
                          name_.c_str(), static_cast<unsigned long long>(counts[0]));
    }
    return true;
}

int AdapterSocket::ReadBatch(const std::function<void(const std::uint8_t*, std::size_t)>& fn,
                             int max, int timeoutMs) {
    int n = Drain(fn, max);
    if (n > 0)
        return n;
    if (lost_)
        return -1;
    pollfd p{fd_, POLLIN, 0};
    const int rc = poll(&p, 1, timeoutMs);
    if (rc < 0)
        return errno == EINTR ? 0 : -1;
    if (ring_ != nullptr && (p.revents & POLLERR) != 0) {
        // A pending socket error (the interface went down): read it to clear it.
        int error = 0;
        socklen_t size = sizeof error;
        getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size);
    }
    n = Drain(fn, max);
    return n == 0 && lost_ ? -1 : n;
}

void AdapterSocket::Dispatch() {
    const auto deliver = [this](const std::uint8_t* data, std::size_t length) {
        Deliver(data, length);
    };
    while (!stop_) {
        int n = 0;
        {
            std::lock_guard<std::mutex> g(subsLock_);
            n = Drain(deliver, kDispatchBatch);
        }
        if (n > 0)
            continue;
        // While a transfer reads the socket itself (Await) this thread stands
        // down: the frame would wake both, and the transfer hands out what it
        // drains. It looks again when transfers come or go, and after a short
        // while, for frames that came between two waits.
        standingDown_ = true;
        const bool standDown = directReaders_.load() > 0 && sourceSubs_.load() <= kFewTransfers;
        if (!standDown)
            standingDown_ = false;
        // A helper that has gone is not watched any more: its end would
        // report itself readable for ever.
        pollfd p[2] = {{wakeFd_, POLLIN, 0}, {fd_, POLLIN, 0}};
        const int rc = poll(p, lost_ || standDown ? 1 : 2, standDown ? kStandDownMs : -1);
        standingDown_ = false;
        if (rc < 0)
            continue;
        if ((p[0].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t r = read(wakeFd_, &count, sizeof count);
        }
        if (ring_ != nullptr && !standDown && (p[1].revents & POLLERR) != 0) {
            // The interface went down: clear the error; frames come again when it is up.
            int error = 0;
            socklen_t size = sizeof error;
            getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size);
        }
    }
}

int AdapterSocket::TryDrain() {
    std::unique_lock<std::mutex> lock(subsLock_, std::try_to_lock);
    if (!lock.owns_lock())
        return -1;
    return Drain([this](const std::uint8_t* data, std::size_t length) { Deliver(data, length); },
                 kDispatchBatch);
}

void AdapterSocket::Await(FrameSubscription* sub, long long timeoutNs) {
    using Clock = std::chrono::steady_clock;
    if (timeoutNs <= 0 || sub->Ready())
        return;
    bool direct = dispatcher_.joinable() && !lost_ && sourceSubs_.load() <= kFewTransfers;
    for (int readers = directReaders_.load(); direct;) {
        if (readers >= kDirectReaders)
            direct = false;
        else if (directReaders_.compare_exchange_weak(readers, readers + 1))
            break;
    }
    if (!direct) {
        sub->Wait(timeoutNs);
        return;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::nanoseconds(timeoutNs);
    for (;;) {
        const int drained = TryDrain();
        if (sub->Ready() || lost_)
            break;
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            break;
        const long long left =
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now).count();
        if (drained < 0) {
            // Another thread drains the socket and hands this one its frame.
            sub->Wait(std::min(left, kDrainerWaitNs));
            continue;
        }
        if (!sub->ArmPoll()) {
            if (!sub->Ready())
                sub->Wait(left);
            break;
        }
        pollfd p[2] = {{fd_, POLLIN, 0}, {sub->pollFd_, POLLIN, 0}};
        const timespec ts{static_cast<time_t>(left / 1000000000LL),
                          static_cast<long>(left % 1000000000LL)};
        ppoll(p, 2, &ts, nullptr);
        if (ring_ != nullptr && (p[0].revents & POLLERR) != 0) {
            int error = 0;
            socklen_t size = sizeof error;
            getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size);
        }
        sub->DisarmPoll();
    }
    --directReaders_;
    // The helper has gone: nothing more comes through the socket.
    if (lost_)
        sub->Wait(
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now()).count());
}

AdapterSocket::Drops AdapterSocket::TakeDrops() {
    Drops d;
    if (ring_ != nullptr) {
        tpacket_stats stats{};
        socklen_t size = sizeof stats;
        if (getsockopt(fd_, SOL_PACKET, PACKET_STATISTICS, &stats, &size) == 0)
            d.kernel = stats.tp_drops;
    } else {
        d.kernel = kernelDrops_.exchange(0);
    }
    d.refused = refused_.exchange(0);
    d.sendFailed = sendFailed_.exchange(0);
    d.queues = queueDrops_.exchange(0);
    d.groupSource = groupSourceDrops_.exchange(0);
    return d;
}
