// quorvantix-netopen IFACE: the raw-frame socket of one Ethernet interface,
// kept for a program of this package that may not open it itself. The only
// executable meant to carry a capability (cap_net_raw). It is started with
// one end of a SOCK_SEQPACKET socketpair as descriptor 3, checks the
// interface, opens the socket and then relays until the program closes its
// end or dies: it forwards the frames the socket receives (its locked filter
// admits EtherType 0x6262 only) and sends, on this one interface only, the
// frames the program hands it that are of type 0x6262, come from the
// interface's own MAC and go to one station or to all. Everything else is
// dropped and counted. The socket itself never leaves this process: whoever
// holds a packet socket can send any frame on any interface.
//
// The channel's format is in link/NetOpenRelay.h.

#include "link/NetOpenRelay.h"
#include "link/RawSocketOpen.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int kChannel = 3;
// Messages read from the program before the ring gets its turn again.
constexpr int kRequestsPerRound = 16;
// Frames sent with one sendmmsg: a full request holds fewer.
constexpr unsigned kSendBatch = kRelayMessageBytes / 16;
// How often the kernel's drop counter is read while frames arrive.
constexpr long long kStatsIntervalNs = 100'000'000;

// True when descriptor 3 is a Unix SOCK_SEQPACKET socket.
bool ChannelIsSocketPair() {
    struct stat st {};
    if (fstat(kChannel, &st) != 0 || !S_ISSOCK(st.st_mode))
        return false;
    int type = 0;
    socklen_t size = sizeof type;
    if (getsockopt(kChannel, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_SEQPACKET)
        return false;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    return getsockname(kChannel, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
           address.ss_family == AF_UNIX;
}

void StartMessage(std::uint8_t* message, char type) {
    std::memset(message, 0, kRelayHeaderBytes);
    message[0] = static_cast<std::uint8_t>(type);
}

void SendRefusal(const char* text) {
    std::uint8_t message[kRelayHeaderBytes + 256];
    StartMessage(message, kRelayError);
    const std::size_t n = strnlen(text, 256);
    std::memcpy(message + kRelayHeaderBytes, text, n);
    send(kChannel, message, kRelayHeaderBytes + n, MSG_NOSIGNAL);
}

long long NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

class Relay {
public:
    Relay(const char* name, int packet, std::uint8_t* ring, const std::uint8_t mac[6])
        : name_(name), packet_(packet), ring_(ring) {
        std::memcpy(mac_, mac, 6);
    }

    // Runs until the program closes its end (0) or the channel fails (1).
    int Run() {
        for (;;) {
            const bool outWaits = outUsed_ > 0 || Unreported();
            pollfd p[2] = {{kChannel, static_cast<short>(POLLIN | (outWaits ? POLLOUT : 0)), 0},
                           {packet_, static_cast<short>(outUsed_ > 0 ? 0 : POLLIN), 0}};
            const int rc =
                poll(p, 2, statsDue_ ? static_cast<int>(kStatsIntervalNs / 1000000) : -1);
            if (rc < 0 && errno != EINTR)
                return 1;
            if (rc > 0 && (p[0].revents & POLLIN) != 0) {
                const int done = ReadRequests();
                if (done >= 0)
                    return done;
            } else if (rc > 0 && (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                return 0;
            }
            if (rc > 0 && (p[1].revents & POLLERR) != 0) {
                // The interface went down: clear the error; frames come again when it is up.
                int error = 0;
                socklen_t size = sizeof error;
                getsockopt(packet_, SOL_SOCKET, SO_ERROR, &error, &size);
            }
            if (!FlushFrames())
                return 1;
            if (outUsed_ == 0 && FillFromRing() && !FlushFrames())
                return 1;
            ReadKernelDrops(rc == 0);
            if (!FlushStatus())
                return 1;
        }
    }

private:
    bool Unreported() const { return refused_ != 0 || kernelDrops_ != 0 || failed_ != 0; }

    // Reads and serves waiting requests. Returns -1 to go on, 0 when the
    // program closed its end, 1 when the channel failed.
    int ReadRequests() {
        for (int i = 0; i < kRequestsPerRound; ++i) {
            iovec iov{in_, sizeof in_};
            msghdr msg{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            // No room for control data: descriptors sent to us are closed by
            // the kernel, never received.
            const ssize_t n = recvmsg(kChannel, &msg, MSG_DONTWAIT);
            if (n == 0)
                return 0;
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR)
                    return -1;
                return 1;
            }
            if ((msg.msg_flags & MSG_TRUNC) != 0 || n < static_cast<ssize_t>(kRelayHeaderBytes) ||
                in_[0] != kRelayTransmit) {
                ++refused_;
                continue;
            }
            SendFrames(static_cast<std::size_t>(n));
        }
        return -1;
    }

    // Sends the acceptable frames of the request in in_ on the bound
    // interface (no address given: the socket's own interface and protocol).
    void SendFrames(std::size_t size) {
        unsigned count = 0;
        std::size_t offset = kRelayHeaderBytes;
        const std::uint8_t* frame = nullptr;
        std::size_t length = 0;
        bool macChecked = false;
        while (NextRelayRecord(in_, size, &offset, &frame, &length)) {
            RelayRefusal why = CheckRelayedFrame(frame, length, mac_);
            if (why == RelayRefusal::Source && !macChecked) {
                // The interface's address may have changed since we read it.
                macChecked = true;
                AdapterHardwareAddress(packet_, name_, mac_);
                why = CheckRelayedFrame(frame, length, mac_);
            }
            if (why != RelayRefusal::None || count == kSendBatch) {
                ++refused_;
                continue;
            }
            iovs_[count] = iovec{const_cast<std::uint8_t*>(frame), length};
            batch_[count] = mmsghdr{};
            batch_[count].msg_hdr.msg_iov = &iovs_[count];
            batch_[count].msg_hdr.msg_iovlen = 1;
            ++count;
        }
        if (offset != size)
            ++refused_; // a record running past the end of the message
        unsigned sent = 0;
        while (sent < count) {
            const int n = sendmmsg(packet_, batch_ + sent, count - sent, 0);
            if (n > 0) {
                sent += static_cast<unsigned>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                ++failed_; // the interface is down or gone: this frame is lost
                ++sent;
            }
        }
    }

    // Moves waiting frames from the ring into one message. True when it holds any.
    bool FillFromRing() {
        StartMessage(out_, kRelayFrames);
        std::size_t used = kRelayHeaderBytes;
        for (;;) {
            auto* h = reinterpret_cast<tpacket2_hdr*>(ring_ + std::size_t{slot_} * kRingFrameSize);
            if ((__atomic_load_n(&h->tp_status, __ATOMIC_ACQUIRE) & TP_STATUS_USER) == 0)
                break;
            const std::size_t offset = h->tp_mac;
            std::size_t length = h->tp_snaplen;
            if (offset < kRingFrameSize && length <= kRingFrameSize - offset) {
                if (length > kRelayFrameMax)
                    length = kRelayFrameMax;
                if (!AppendRelayRecord(out_, &used, sizeof out_,
                                       reinterpret_cast<const std::uint8_t*>(h) + offset, length))
                    break; // the message is full: this slot goes into the next one
            }
            __atomic_store_n(&h->tp_status, TP_STATUS_KERNEL, __ATOMIC_RELEASE);
            slot_ = (slot_ + 1) % kRingFrameCount;
        }
        outUsed_ = used > kRelayHeaderBytes ? used : 0;
        if (outUsed_ > 0)
            statsDue_ = true;
        return outUsed_ > 0;
    }

    // Sends the pending frames message if the program can take it now.
    bool FlushFrames() {
        if (outUsed_ == 0)
            return true;
        const ssize_t n = send(kChannel, out_, outUsed_, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0)
            return errno == EAGAIN || errno == EINTR;
        outUsed_ = 0;
        return true;
    }

    void ReadKernelDrops(bool idle) {
        if (!statsDue_)
            return;
        const long long now = NowNs();
        if (!idle && now - statsAt_ < kStatsIntervalNs)
            return;
        tpacket_stats stats{};
        socklen_t size = sizeof stats;
        if (getsockopt(packet_, SOL_PACKET, PACKET_STATISTICS, &stats, &size) == 0)
            kernelDrops_ += stats.tp_drops;
        statsAt_ = now;
        statsDue_ = !idle;
    }

    bool FlushStatus() {
        if (!Unreported() || outUsed_ > 0)
            return true;
        std::uint8_t message[kRelayStatusBytes];
        StartMessage(message, kRelayStatus);
        const std::uint64_t counts[3] = {refused_, kernelDrops_, failed_};
        std::memcpy(message + kRelayHeaderBytes, counts, sizeof counts);
        const ssize_t n = send(kChannel, message, sizeof message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0)
            return errno == EAGAIN || errno == EINTR;
        refused_ = kernelDrops_ = failed_ = 0;
        return true;
    }

    const char* name_;
    const int packet_;
    std::uint8_t* const ring_;
    std::uint8_t mac_[6];
    unsigned slot_ = 0;
    std::uint64_t refused_ = 0, kernelDrops_ = 0, failed_ = 0; // not yet reported
    bool statsDue_ = false;
    long long statsAt_ = 0;
    std::size_t outUsed_ = 0;
    std::uint8_t in_[kRelayMessageBytes];
    std::uint8_t out_[kRelayMessageBytes];
    mmsghdr batch_[kSendBatch];
    iovec iovs_[kSendBatch];
};
} // namespace

int main(int argc, char** argv) {
    // Ends with the thread that started it, like a privilege-separated
    // daemon's helper; a parent already gone means nobody waits for us.
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        return 1;
    // Nothing inherited beyond the channel and the standard streams.
    close_range(kChannel + 1, ~0U, 0);

    if (argc != 2 || !ChannelIsSocketPair()) {
        std::fprintf(stderr, "quorvantix-netopen: started only by the Quorvantix programs, "
                             "with their channel as descriptor 3\n");
        return 2;
    }
    char reason[256] = {};
    if (!CheckAdapterName(argv[1], reason, sizeof reason)) {
        SendRefusal(reason);
        return 1;
    }
    const int fd = OpenAdapterSocketFd(argv[1], reason, sizeof reason);
    if (fd < 0) {
        SendRefusal(reason);
        return 1;
    }
    std::uint8_t mac[6] = {};
    void* ring = mmap(nullptr, kRingBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (ring == MAP_FAILED || !AdapterHardwareAddress(fd, argv[1], mac)) {
        std::snprintf(reason, sizeof reason, "cannot open %s for raw frames: %s", argv[1],
                      ring == MAP_FAILED ? "the receive ring cannot be mapped"
                                         : "not an Ethernet interface");
        SendRefusal(reason);
        return 1;
    }
    static Relay relay(argv[1], fd, static_cast<std::uint8_t*>(ring), mac);
    std::uint8_t ready[kRelayHeaderBytes + 6];
    StartMessage(ready, kRelayReady);
    std::memcpy(ready + kRelayHeaderBytes, mac, 6);
    if (send(kChannel, ready, sizeof ready, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof ready))
        return 1;
    return relay.Run();
}
