// quorvantix-netopen, the one program meant to carry cap_net_raw: what it
// refuses, that it keeps the packet socket and sends nothing but the
// program's own frames on its one interface, and that an unprivileged
// quorvantix-cli searches and pushes through it (and says plainly why it
// cannot without it).

#include "tests/link/LinkNetFixture.h"

#include "link/NetOpenRelay.h"

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qvtest {
namespace {

constexpr const char* kNeedsCapability =
    "for raw frames: needs CAP_NET_RAW (run as root, or install the package and join the "
    "group quorvantix)";

// The helper started the way the programs start it, with the test as the
// program on the other end of its channel, and a hostile one at that: it
// takes any descriptor the helper passes.
class HelperSession {
public:
    // channelType: the socket type of descriptor 3 (0: a plain file instead).
    explicit HelperSession(const std::vector<std::string>& args, int channelType = SOCK_SEQPACKET) {
        int pair[2] = {-1, -1};
        if (channelType != 0 && socketpair(AF_UNIX, channelType | SOCK_CLOEXEC, 0, pair) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            const int channel = channelType != 0 ? pair[1] : open("/dev/null", O_RDONLY);
            dup2(channel, 3);
            std::vector<char*> argv{const_cast<char*>("quorvantix-netopen")};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            const std::string path = BinDir() + "/quorvantix-netopen";
            char* const envp[] = {nullptr};
            execve(path.c_str(), argv.data(), envp);
            _exit(127);
        }
        if (pair[1] >= 0)
            close(pair[1]);
        channel_ = pair[0];
        if (channel_ >= 0)
            Receive(first_, 5000);
    }
    ~HelperSession() {
        for (int fd : descriptors_)
            close(fd);
        Close();
        Wait();
    }
    HelperSession(const HelperSession&) = delete;
    HelperSession& operator=(const HelperSession&) = delete;

    struct Message {
        char type = 0;
        std::string body;
    };
    // The first message: 'R' with the interface's MAC, or 'E' with a sentence.
    const Message& first() const { return first_; }
    // Every descriptor the helper ever passed.
    const std::vector<int>& descriptors() const { return descriptors_; }

    // Reads one message within timeoutMs; false when none came.
    bool Receive(Message& m, int timeoutMs) {
        pollfd p{channel_, POLLIN, 0};
        if (channel_ < 0 || poll(&p, 1, timeoutMs) <= 0)
            return false;
        std::string buffer(kRelayMessageBytes, '\0');
        iovec iov{buffer.data(), buffer.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(channel_, &msg, MSG_CMSG_CLOEXEC);
        if (n <= 0)
            return false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
                continue;
            const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
                descriptors_.push_back(fd);
            }
        }
        const auto size = static_cast<std::size_t>(n);
        m.type = size >= kRelayHeaderBytes ? buffer[0] : 0;
        m.body = size >= kRelayHeaderBytes
                     ? buffer.substr(kRelayHeaderBytes, size - kRelayHeaderBytes)
                     : std::string();
        return true;
    }
    // Sends one message of the given bytes as they are.
    bool SendRaw(const std::string& bytes) {
        return send(channel_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    // Sends frames in one request.
    bool Transmit(const std::vector<std::string>& frames) {
        std::string message(kRelayHeaderBytes, '\0');
        message[0] = kRelayTransmit;
        for (const std::string& f : frames) {
            const auto n = static_cast<std::uint16_t>(f.size());
            message.append(reinterpret_cast<const char*>(&n), 2);
            message += f;
        }
        return SendRaw(message);
    }
    // Reads status messages until refusedAtLeast frames were reported
    // refused (or timeoutMs passes). Returns the totals: refused, kernel
    // drops, failed sends.
    std::array<std::uint64_t, 3> Counts(std::uint64_t refusedAtLeast, int timeoutMs) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (counts_[0] < refusedAtLeast && std::chrono::steady_clock::now() < until) {
            Message m;
            if (Receive(m, 50) && m.type == kRelayStatus && m.body.size() >= 24) {
                std::uint64_t c[3];
                std::memcpy(c, m.body.data(), sizeof c);
                for (int i = 0; i < 3; ++i)
                    counts_[i] += c[i];
            }
        }
        return counts_;
    }
    void Close() {
        if (channel_ >= 0)
            close(channel_);
        channel_ = -1;
    }
    // Waits at most timeoutMs for the helper to end; true with its exit
    // code (-1 when killed) when it did.
    bool EndsWithin(int timeoutMs, int& exit) {
        const bool ended = WaitFor(
            [&] {
                int status = 0;
                if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) != pid_)
                    return pid_ <= 0;
                pid_ = -1;
                exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return true;
            },
            timeoutMs);
        exit = exit_;
        return ended;
    }
    // Waits for the helper to end; its exit code, or -1 when killed.
    int Wait() {
        if (pid_ <= 0)
            return exit_;
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return exit_;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int channel_ = -1;
    int exit_ = -1;
    Message first_;
    std::vector<int> descriptors_;
    std::array<std::uint64_t, 3> counts_{};
};

// Every frame that reaches one interface, of any type, kept when it carries
// the test's mark at bytes 14..17; the byte after the mark tells them apart.
class MarkedFrames {
public:
    explicit MarkedFrames(const std::string& iface) {
        fd_ = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
        sockaddr_ll address{};
        address.sll_family = AF_PACKET;
        address.sll_protocol = htons(ETH_P_ALL);
        address.sll_ifindex = static_cast<int>(if_nametoindex(iface.c_str()));
        const int one = 1;
        ok_ = fd_ >= 0 && address.sll_ifindex > 0 &&
              setsockopt(fd_, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one) == 0 &&
              bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (ok_)
            thread_ = std::thread([this] { Loop(); });
    }
    ~MarkedFrames() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            close(fd_);
    }
    MarkedFrames(const MarkedFrames&) = delete;
    MarkedFrames& operator=(const MarkedFrames&) = delete;

    bool ok() const { return ok_; }
    std::vector<int> seen() const {
        std::lock_guard<std::mutex> g(lock_);
        return seen_;
    }
    bool Saw(int id) const {
        const std::vector<int> s = seen();
        return std::find(s.begin(), s.end(), id) != s.end();
    }

private:
    void Loop() {
        std::uint8_t frame[2048];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = recv(fd_, frame, sizeof frame, MSG_DONTWAIT);
            if (n >= 19 && std::memcmp(frame + 14, kMark, 4) == 0) {
                std::lock_guard<std::mutex> g(lock_);
                seen_.push_back(frame[18]);
            }
        }
    }

public:
    static constexpr std::uint8_t kMark[4] = {'Q', 'V', 'M', 'K'};

private:
    int fd_ = -1;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex lock_;
    std::vector<int> seen_;
};

// A marked frame: destination, source, EtherType, the mark and its id, padded to size.
std::string Marked(const std::uint8_t destination[6], const std::uint8_t source[6],
                   std::uint16_t type, int id, std::size_t size = 60) {
    std::string f(std::max<std::size_t>(size, 19), '\0');
    std::memcpy(f.data(), destination, 6);
    std::memcpy(f.data() + 6, source, 6);
    f[12] = static_cast<char>(type >> 8);
    f[13] = static_cast<char>(type & 0xFF);
    std::memcpy(f.data() + 14, MarkedFrames::kMark, 4);
    f[18] = static_cast<char>(id);
    f.resize(size);
    return f;
}

// Sends a frame with a packet socket of the test's own (root) on iface.
bool SendDirect(const std::string& iface, const std::string& frame) {
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_ifindex = static_cast<int>(if_nametoindex(iface.c_str()));
    address.sll_halen = 6;
    const bool ok = fd >= 0 && sendto(fd, frame.data(), frame.size(), 0,
                                      reinterpret_cast<const sockaddr*>(&address),
                                      sizeof address) == static_cast<ssize_t>(frame.size());
    if (fd >= 0)
        close(fd);
    return ok;
}

constexpr std::uint8_t kBroadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
constexpr std::uint8_t kDevice[6] = {0x02, 0x00, 0x00, 0x00, 0x40, 0x01};

class NetOpenNetTest : public LinkNetTest {};

TEST_F(NetOpenNetTest, KeepsTheSocketAndRefusesAnythingButAnEthernetInterface) {
    {
        HelperSession ok({ns_->toolSide()});
        ASSERT_EQ(ok.first().type, kRelayReady) << ok.first().body;
        EXPECT_EQ(ok.first().body, std::string(reinterpret_cast<const char*>(toolMac_.data()), 6));
        // The socket never leaves the helper.
        EXPECT_TRUE(ok.descriptors().empty());
        // It ends when the program closes its end.
        ok.Close();
        int exit = 0;
        EXPECT_TRUE(ok.EndsWithin(5000, exit));
        EXPECT_EQ(exit, 0);
    }
    {
        // ... or when the thread that started it ends, its channel still open
        // (the programs start it from the thread that reads the socket).
        std::unique_ptr<HelperSession> orphan;
        std::thread starter([&] {
            orphan = std::make_unique<HelperSession>(std::vector<std::string>{ns_->toolSide()});
        });
        starter.join();
        ASSERT_EQ(orphan->first().type, kRelayReady);
        int exit = 0;
        EXPECT_TRUE(orphan->EndsWithin(5000, exit));
        EXPECT_EQ(exit, -1); // killed
    }

    const struct {
        std::vector<std::string> args;
        const char* reason;
    } refused[] = {
        {{"lo"}, "cannot open lo for raw frames: a loopback interface"},
        {{"qvmissing0"}, "cannot open qvmissing0 for raw frames: no such interface"},
        {{"a/b"}, "not an interface name: a/b"},
        {{"../" + ns_->toolSide()}, "not an interface name"},
        {{""}, "not an interface name"},
        {{"x123456789abcdef"}, "not an interface name"}, // 16 characters: too long
        {{"eth0 x"}, "not an interface name"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.args[0]);
        HelperSession run(r.args);
        EXPECT_EQ(run.first().type, kRelayError);
        EXPECT_EQ(run.first().body.substr(0, std::strlen(r.reason)), r.reason) << run.first().body;
        EXPECT_TRUE(run.descriptors().empty());
        EXPECT_EQ(run.Wait(), 1);
    }
    // Any other use: no argument, two arguments, descriptor 3 not a
    // socketpair of the right type.
    EXPECT_EQ(HelperSession({}).Wait(), 2);
    EXPECT_EQ(HelperSession({ns_->toolSide(), "x"}).Wait(), 2);
    for (const int type : {0, int{SOCK_STREAM}, int{SOCK_DGRAM}}) {
        SCOPED_TRACE(type);
        HelperSession wrong({ns_->toolSide()}, type);
        EXPECT_EQ(wrong.first().type, 0);
        EXPECT_TRUE(wrong.descriptors().empty());
        EXPECT_EQ(wrong.Wait(), 2);
    }
}

// The test is the program, trying every way to send what it should not:
// through any descriptor the helper hands out, onto another interface, and
// through the helper with frames of another type, another source, a group
// destination, a wrong length or a malformed request. Only frames of type
// 0x6262 from the interface's own MAC to one station or to all reach the
// wire, and only on the helper's one interface; the rest is counted.
TEST_F(NetOpenNetTest, SendsOnlyItsOwnTypeFromItsOwnAddressOnItsOneInterface) {
    // A second pair in the same namespace: nothing may reach it.
    const std::string otherNear = "qc" + ns_->toolSide().substr(2);
    const std::string otherFar = "qd" + ns_->toolSide().substr(2);
    ASSERT_TRUE(RunCommand("ip link add " + otherNear + " type veth peer name " + otherFar +
                           " && ip link set " + otherNear + " up && ip link set " + otherFar +
                           " up"));
    MarkedFrames device(ns_->deviceSide()), other(otherFar);
    ASSERT_TRUE(device.ok());
    ASSERT_TRUE(other.ok());
    // Both recorders see what arrives (ids 200 and 201, sent by the test itself).
    ASSERT_TRUE(SendDirect(ns_->toolSide(), Marked(kBroadcast, kDevice, 0x6262, 200)));
    ASSERT_TRUE(SendDirect(otherNear, Marked(kBroadcast, kDevice, 0x0806, 201)));
    ASSERT_TRUE(WaitFor([&] { return device.Saw(200) && other.Saw(201); }, 2000));

    HelperSession helper({ns_->toolSide()});
    ASSERT_EQ(helper.first().type, kRelayReady) << helper.first().body;
    // Whatever descriptor it passed is used the way the original fault was:
    // a forged ARP frame onto the other interface.
    for (const int fd : helper.descriptors()) {
        sockaddr_ll address{};
        address.sll_family = AF_PACKET;
        address.sll_protocol = htons(0x0806);
        address.sll_ifindex = static_cast<int>(if_nametoindex(otherNear.c_str()));
        address.sll_halen = 6;
        const std::string arp = Marked(kBroadcast, kDevice, 0x0806, 99);
        sendto(fd, arp.data(), arp.size(), 0, reinterpret_cast<const sockaddr*>(&address),
               sizeof address);
    }

    const std::uint8_t* own = toolMac_.data();
    const std::uint8_t forged[6] = {0x02, 0xde, 0xad, 0xbe, 0xef, 0x01};
    const std::uint8_t ipv4Group[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
    const std::uint8_t ipv6Group[6] = {0x33, 0x33, 0x00, 0x00, 0x00, 0x01};
    const std::uint8_t ownGroup[6] = {0x03, 0x00, 0x00, 0x00, 0x40, 0x01};
    const struct {
        const char* what;
        std::string frame;
        bool sent;
    } cases[] = {
        {"to all", Marked(kBroadcast, own, 0x6262, 1), true},
        {"to one station", Marked(kDevice, own, 0x6262, 2), true},
        {"full size", Marked(kDevice, own, 0x6262, 3, 1514), true},
        {"ARP", Marked(kBroadcast, own, 0x0806, 10), false},
        {"IPv4", Marked(kDevice, own, 0x0800, 11), false},
        {"VLAN tag before 0x6262", Marked(kDevice, own, 0x8100, 12), false},
        {"another source", Marked(kDevice, forged, 0x6262, 13), false},
        {"a group source", Marked(kDevice, ipv4Group, 0x6262, 14), false},
        {"an IPv4 group", Marked(ipv4Group, own, 0x6262, 15), false},
        {"an IPv6 group", Marked(ipv6Group, own, 0x6262, 16), false},
        {"a group bit on a station address", Marked(ownGroup, own, 0x6262, 17), false},
        {"longer than a frame", Marked(kDevice, own, 0x6262, 18, 1515), false},
        {"shorter than a header", Marked(kDevice, own, 0x6262, 19).substr(0, 13), false},
    };
    std::vector<std::string> frames;
    std::uint64_t refusals = 0;
    for (const auto& c : cases) {
        frames.push_back(c.frame);
        refusals += c.sent ? 0 : 1;
    }
    ASSERT_TRUE(helper.Transmit(frames));
    // Requests it cannot read: each counts once, nothing of them is sent.
    std::string runsPast(kRelayHeaderBytes, '\0');
    runsPast[0] = kRelayTransmit;
    const std::uint16_t claimed = 200;
    runsPast.append(reinterpret_cast<const char*>(&claimed), 2);
    runsPast += Marked(kDevice, own, 0x6262, 20);
    std::string otherType = runsPast;
    otherType[0] = 'X';
    std::string tooLong(kRelayHeaderBytes, '\0');
    tooLong[0] = kRelayTransmit;
    while (tooLong.size() <= kRelayMessageBytes) {
        const std::string f = Marked(kDevice, own, 0x6262, 21, 1000);
        const auto n = static_cast<std::uint16_t>(f.size());
        tooLong.append(reinterpret_cast<const char*>(&n), 2);
        tooLong += f;
    }
    for (const std::string& m : {runsPast, otherType, tooLong, std::string("T")}) {
        ASSERT_TRUE(helper.SendRaw(m));
        ++refusals;
    }
    // A last good frame: once it is on the wire, everything before it was handled.
    ASSERT_TRUE(helper.Transmit({Marked(kDevice, own, 0x6262, 50)}));
    ASSERT_TRUE(WaitFor([&] { return device.Saw(50); }, 5000));
    const std::array<std::uint64_t, 3> counts = helper.Counts(refusals, 5000);
    EXPECT_EQ(counts[0], refusals);
    EXPECT_EQ(counts[2], 0u) << "no send failed";
    EXPECT_TRUE(helper.descriptors().empty());

    // Nothing marked reaches the other pair (give a stray frame time to show).
    EXPECT_FALSE(WaitFor([&] { return other.seen().size() > 1; }, 300)) << other.seen().size();
    const std::vector<int> seen = device.seen();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int id = static_cast<unsigned char>(c.frame.size() > 18 ? c.frame[18] : 19);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), id), c.sent ? 1 : 0);
    }
    for (const int id : {20, 21})
        EXPECT_EQ(std::count(seen.begin(), seen.end(), id), 0) << id;
}

// quorvantix-cli as nobody: with a copy of the helper that carries
// cap_net_raw it finds the devices and pushes a configuration to one of them,
// every frame going through the helper; with the copy stripped of it, or with
// no helper at all, it exits 1 and says what it needs.
TEST_F(NetOpenNetTest, AnUnprivilegedUserSearchesAndPushesThroughACapableHelperOnly) {
    if (!RunCommand("command -v setcap >/dev/null && command -v setpriv >/dev/null"))
        GTEST_SKIP() << "needs setcap (libcap2-bin) and setpriv (util-linux)";
    const std::string received = dir_.file("received/");
    std::filesystem::create_directories(received);
    StartDevsim({"--count", "3", "--first-mac", "02:00:00:00:30:01", "--output", received,
                 "--verdict-delay", "0"});
    // A folder nobody can enter holding copies of the programs, and a home of nobody's own.
    const std::string bin = dir_.file("bin/"), home = dir_.file("home/");
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(home + "ModifyXml");
    for (const char* program : {"quorvantix-cli", "quorvantix-netopen"})
        std::filesystem::copy_file(BinDir() + "/" + program, bin + program);
    const std::string config = "<Value Name=\"LOID\" Value=\"through-the-helper\"/>\r\n";
    dir_.write("home/t.xml", config);
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    ASSERT_TRUE(RunCommand("chown -R nobody:nogroup '" + home + "' && chmod 0700 '" + home + "'"));
    const auto cli = [&](const std::string& arguments, std::string& out) {
        const std::string command = "exec setpriv --reuid nobody --regid nogroup --clear-groups '" +
                                    bin + "quorvantix-cli' --home '" + home + "' " + arguments +
                                    " --adapter " + ns_->toolSide() + " --broadcasts 2 2>&1";
        const pid_t pid = ns_->Spawn({"/bin/sh", "-c", command}, dir_.file("nobody.out"));
        int status = 0;
        waitpid(pid, &status, 0);
        out = ReadFileBytes(dir_.file("nobody.out"));
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const std::string message = "cannot open " + ns_->toolSide() + " " + kNeedsCapability;

    std::string out;
    ASSERT_TRUE(RunCommand("setcap cap_net_raw=ep '" + bin + "quorvantix-netopen'"));
    EXPECT_EQ(cli("discover", out), 0) << out;
    for (const char* mac : {"02:00:00:00:30:01\t", "02:00:00:00:30:02\t", "02:00:00:00:30:03\t"})
        EXPECT_NE(out.find(mac), std::string::npos) << out;
    EXPECT_EQ(cli("push --config '" + home + "t.xml' --mac 02:00:00:00:30:02", out), 0) << out;
    EXPECT_NE(out.find("02:00:00:00:30:02\tWaitOperate\tOperateSuccess\n"), std::string::npos)
        << out;
    EXPECT_EQ(ReadFileBytes(received + "02-00-00-00-30-02-para-1"), config);

    ASSERT_TRUE(RunCommand("setcap -r '" + bin + "quorvantix-netopen'"));
    EXPECT_EQ(cli("discover", out), 1) << out;
    EXPECT_NE(out.find(message), std::string::npos) << out;
    EXPECT_EQ(out.find("02:00:00:00:30:01"), std::string::npos) << out;

    std::filesystem::remove(bin + "quorvantix-netopen");
    EXPECT_EQ(cli("discover", out), 1) << out;
    EXPECT_NE(out.find(message), std::string::npos) << out;
}

} // namespace
} // namespace qvtest
