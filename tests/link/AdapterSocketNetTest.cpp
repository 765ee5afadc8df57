// The adapter socket and its dispatcher on a veth pair: each reader gets the
// frames it asked for, and no more than its queue holds.

#include "link/CaptureHandle.h"
#include "link/SendFile.h"
#include "tests/link/LinkNetFixture.h"

#include <algorithm>
#include <array>
#include <barrier>
#include <fstream>
#include <set>
#include <sstream>

namespace qvtest {
namespace {

class AdapterSocketNetTest : public LinkNetTest {
protected:
    // A frame from device `from` to the tool side, told apart by its sequence field.
    TransmitFrame From(const std::uint8_t from[6], std::uint16_t sequence) const {
        TransmitFrame f = ZeroFrame();
        std::memcpy(f.bytes, toolMac_.data(), 6);
        std::memcpy(f.bytes + 6, from, 6);
        f.Set16(frame::kEtherTypeOffset, kEtherType);
        f.Set16(frame::kCategory, Para);
        f.Set16(frame::kOpcode, Reply);
        f.Set16(frame::kSequence, sequence);
        return f;
    }
    // Every frame waiting for a handle: source MAC key and sequence.
    static std::vector<std::pair<std::uint64_t, std::uint16_t>> Drain(CaptureHandle& h) {
        std::vector<std::pair<std::uint64_t, std::uint16_t>> out;
        const std::uint8_t* data = nullptr;
        std::size_t length = 0;
        while (h.Next(data, length) == 1) {
            const TransmitFrame f = FrameFromCapture(data, length);
            out.emplace_back(MacAddress::FromBytes(f.Source()).Key(), f.Sequence());
        }
        return out;
    }
    static std::string Filter(const char* direction, const std::uint8_t mac[6]) {
        return std::string("ether ") + direction + " " + MacAddress::FromBytes(mac).Text() +
               " and ether proto 0x6262";
    }

    const std::uint8_t a_[6] = {0x02, 0x00, 0x00, 0x00, 0x20, 0x01};
    const std::uint8_t b_[6] = {0x02, 0x00, 0x00, 0x00, 0x20, 0x02};
};

TEST_F(AdapterSocketNetTest, TwoReadersOnOneSocketGetOnlyTheirOwnDevicesFrames) {
    CaptureHandle ha, hb, all, toUs, filters;
    for (CaptureHandle* h : {&ha, &hb, &all, &toUs, &filters})
        ASSERT_TRUE(h->Open(ns_->toolSide(), 1, 1 << 20)) << h->OpenError();
    EXPECT_EQ(ha.Socket(), hb.Socket()); // one socket per adapter
    ASSERT_TRUE(ha.SetFilter(ns_->toolSide(), Filter("src", a_)));
    ASSERT_TRUE(hb.SetFilter(ns_->toolSide(), Filter("src", b_)));
    ASSERT_TRUE(all.SetFilter(ns_->toolSide(), "ether proto 0x6262"));
    ASSERT_TRUE(toUs.SetFilter(ns_->toolSide(), Filter("dst", toolMac_.data())));
    for (const char* bad : {"ether src 02:00:00:00:20:01", "ip",
                            "ether src zz and ether proto "
                            "0x6262"})
        EXPECT_FALSE(filters.SetFilter(ns_->toolSide(), bad)) << bad;
    for (CaptureHandle* h : {&ha, &hb, &all, &toUs})
        h->SetNonBlocking();

    Wire wire(ns_->deviceSide());
    ASSERT_TRUE(wire.ok());
    // A reader whose filter changes while another device's frames wait: it
    // holds none of them afterwards (a transfer would take them for its own).
    // An open handle without a filter queues nothing before its first read.
    CaptureHandle late, unread;
    ASSERT_TRUE(late.Open(ns_->toolSide(), 1));
    ASSERT_TRUE(unread.Open(ns_->toolSide(), 1));
    ASSERT_TRUE(late.SetFilter(ns_->toolSide(), Filter("src", b_)));
    wire.Send(From(b_, 1));
    ASSERT_TRUE(WaitFor([&] { return Drain(all).size() == 1; }, 2000));
    ASSERT_TRUE(late.SetFilter(ns_->toolSide(), Filter("src", a_)));
    late.SetNonBlocking();
    EXPECT_TRUE(Drain(late).empty());
    unread.SetNonBlocking();
    EXPECT_TRUE(Drain(unread).empty());
    Drain(ha);
    Drain(hb);
    Drain(toUs);

    constexpr int kFrames = 200;
    std::vector<std::pair<std::uint64_t, std::uint16_t>> seenA, seenB, seenAll, seenToUs;
    const auto drainAll = [&] {
        for (auto [h, v] :
             {std::pair{&ha, &seenA}, {&hb, &seenB}, {&all, &seenAll}, {&toUs, &seenToUs}})
            for (const auto& f : Drain(*h))
                v->push_back(f);
    };
    // Every reader of frame i holds it: a frame is offered to the readers one
    // after another, so the unfiltered reader alone may be ahead by a frame.
    const auto allRead = [&](std::size_t i) {
        drainAll();
        return seenAll.size() >= i && seenToUs.size() >= std::min<std::size_t>(i, kFrames) &&
               seenA.size() + seenB.size() >= std::min<std::size_t>(i, kFrames);
    };
    // Sent in runs well below a queue's bound and read between them, so a slow
    // machine tests the routing, not the bound (which has a test of its own).
    for (int i = 1; i <= kFrames; ++i) {
        wire.Send(From(i % 2 ? a_ : b_, static_cast<std::uint16_t>(i)));
        if (i % 16 == 0)
            WaitFor([&] { return allRead(static_cast<std::size_t>(i)); }, 5000);
    }
    const std::uint8_t c[6] = {0x02, 0x00, 0x00, 0x00, 0x20, 0x03};
    TransmitFrame elsewhere = From(c, 999);
    elsewhere.bytes[5] ^= 1; // to another station: only the unfiltered reader sees it
    wire.Send(elsewhere);
    WaitFor([&] { return allRead(kFrames + 1u); }, 5000);
    ASSERT_EQ(seenA.size(), kFrames / 2u);
    ASSERT_EQ(seenB.size(), kFrames / 2u);
    for (std::size_t i = 0; i < seenA.size(); ++i) {
        EXPECT_EQ(seenA[i],
                  std::make_pair(MacAddress::FromBytes(a_).Key(), std::uint16_t(2 * i + 1)));
        EXPECT_EQ(seenB[i],
                  std::make_pair(MacAddress::FromBytes(b_).Key(), std::uint16_t(2 * i + 2)));
    }
    EXPECT_EQ(seenAll.size(), kFrames + 1u);
    EXPECT_EQ(seenToUs.size(), static_cast<std::size_t>(kFrames));
    EXPECT_EQ(all.Socket()->TakeDrops().kernel, 0u);
}

// Two files to two devices at once over the one socket: neither transfer
// ever sees the other's acknowledgements (each would count as a stray).
TEST_F(AdapterSocketNetTest, TwoTransfersNeverTakeEachOthersAcknowledgements) {
    StartDevsim({"--count", "2", "--first-mac", "02:00:00:00:20:01", "--verdict", "none"});
    CaptureHandle keep; // holds the socket open, as the receive thread does
    ASSERT_TRUE(keep.Open(ns_->toolSide(), 1));
    const std::string path = WriteFile("f.xml", PatternBytes(200 * 1024));
    SendFileStats stats[2];
    bool ok[2] = {false, false};
    std::thread second([&] {
        ok[1] = SendFileOn(ns_->toolSide(), BuildDataTemplate(b_, toolMac_.data(), Para, 1), Para,
                           path, MacAddress::FromBytes(b_).Text(), {}, &stats[1]);
    });
    ok[0] = SendFileOn(ns_->toolSide(), BuildDataTemplate(a_, toolMac_.data(), Para, 1), Para, path,
                       MacAddress::FromBytes(a_).Text(), {}, &stats[0]);
    second.join();
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(ok[i]) << i;
        EXPECT_EQ(stats[i].chunks, 200u) << i;
        EXPECT_EQ(stats[i].strays, 0u) << i;
    }
}

// A transfer waiting alone (or with a few others) reads the socket itself,
// and the dispatcher leaves the socket to it meanwhile; with more transfers
// they wait for the dispatcher. Either way every acknowledgement reaches its
// transfer while it waits (a device that answers every frame gets each frame
// once), and every frame still reaches the other readers, also those that
// come after the transfers have ended.
TEST_F(AdapterSocketNetTest, TransfersAtOnceGetEveryAcknowledgementWithoutRetransmitting) {
    constexpr int kMost = 6;
    StartDevsim({"--count", std::to_string(kMost), "--first-mac", "02:00:00:00:21:00", "--verdict",
                 "none"});
    CaptureHandle all; // as the receive thread reads
    ASSERT_TRUE(all.Open(ns_->toolSide(), 1, 16 << 20));
    ASSERT_TRUE(all.SetFilter(ns_->toolSide(), "ether proto 0x6262"));
    all.SetNonBlocking();
    const std::string path = WriteFile("f.xml", PatternBytes(100 * 1024));
    const auto device = [](int i) {
        return std::array<std::uint8_t, 6>{0x02, 0x00, 0x00, 0x00, 0x21, std::uint8_t(i)};
    };
    std::size_t acksSeen = 0;
    const auto countAcks = [&] {
        for (const auto& f : Drain(all))
            acksSeen += MacAddress::FromBytes(device(0).data()).Key() <= f.first &&
                        f.first < MacAddress::FromBytes(device(kMost).data()).Key();
        return acksSeen;
    };
    std::size_t acksSent = 0;
    for (const int count : {1, 2, 3, kMost}) {
        SCOPED_TRACE(count);
        std::vector<SendFileStats> stats(count);
        std::vector<char> ok(count, 0);
        std::vector<std::thread> threads;
        for (int i = 0; i < count; ++i)
            threads.emplace_back([&, i] {
                const auto mac = device(i);
                ok[i] = SendFileOn(ns_->toolSide(),
                                   BuildDataTemplate(mac.data(), toolMac_.data(), Para, 1), Para,
                                   path, MacAddress::FromBytes(mac.data()).Text(), {}, &stats[i]);
            });
        for (std::thread& t : threads)
            t.join();
        for (int i = 0; i < count; ++i) {
            EXPECT_TRUE(ok[i]) << i;
            EXPECT_EQ(stats[i].chunks, 100u) << i;
            EXPECT_EQ(stats[i].transmissions, 100u) << i;
            EXPECT_EQ(stats[i].strays, 0u) << i;
            acksSent += stats[i].chunks;
        }
        EXPECT_TRUE(WaitFor([&] { return countAcks() == acksSent; }, 5000))
            << acksSeen << " of " << acksSent;
    }
    // No transfer runs: a frame now still reaches the unfiltered reader.
    Wire wire(ns_->deviceSide());
    ASSERT_TRUE(wire.ok());
    wire.Send(From(device(1).data(), 7));
    EXPECT_TRUE(WaitFor([&] { return countAcks() == acksSent + 1; }, 5000));
}

// Two transfers wait at once, each reading the socket itself: whichever
// takes a frame from the socket, the one it is for wakes for it, never only
// at the end of its wait.
TEST_F(AdapterSocketNetTest, AFrameTakenByAnotherWaitingTransferWakesItsOwn) {
    CaptureHandle ha, hb;
    for (auto [h, mac] : {std::pair{&ha, a_}, {&hb, b_}}) {
        ASSERT_TRUE(h->Open(ns_->toolSide(), 1));
        ASSERT_TRUE(h->SetFilter(ns_->toolSide(), Filter("src", mac)));
        h->SetNonBlocking();
    }
    Wire wire(ns_->deviceSide());
    ASSERT_TRUE(wire.ok());
    std::atomic<bool> stop{false};
    std::thread other([&] {
        while (!stop)
            hb.WaitReadable(50'000'000);
    });
    constexpr long long kWaitNs = 3'000'000'000;
    for (std::uint16_t i = 1; i <= 20; ++i) {
        std::thread sender([&, i] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            wire.Send(From(a_, i));
        });
        const auto start = std::chrono::steady_clock::now();
        ha.WaitReadable(kWaitNs);
        const auto waited = std::chrono::steady_clock::now() - start;
        sender.join();
        EXPECT_LT(waited, std::chrono::nanoseconds(kWaitNs)) << "frame " << i;
        const std::uint8_t* data = nullptr;
        std::size_t length = 0;
        ASSERT_EQ(ha.Next(data, length), 1) << "frame " << i;
        EXPECT_EQ(FrameFromCapture(data, length).Sequence(), i);
    }
    stop = true;
    other.join();
}

// The process's own packet sockets in the calling thread's namespace.
std::size_t PacketSocketsHeld() {
    std::set<std::string> inodes;
    std::ifstream packet("/proc/thread-self/net/packet");
    std::string line;
    std::getline(packet, line); // the column names
    while (std::getline(packet, line)) {
        std::istringstream in(line);
        std::string field;
        for (int i = 0; i < 9 && in >> field; ++i) {
        }
        inodes.insert(field); // the ninth column: the socket's inode
    }
    std::size_t held = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (target.starts_with("socket:[") &&
            inodes.count(target.substr(8, target.size() - 9)) != 0)
            ++held;
    }
    return held;
}

// Through the helper, as a process without CAP_NET_RAW works: it holds no
// packet socket, yet a search and two transfers at once (their frames sent
// together through the one channel) work as with its own socket.
TEST_F(AdapterSocketNetTest, ThroughTheHelperTheProcessHoldsNoPacketSocketAndStillTransfers) {
    StartDevsim({"--count", "2", "--first-mac", "02:00:00:00:20:01", "--verdict", "none"});
    {
        CaptureHandle own;
        ASSERT_TRUE(own.Open(ns_->toolSide(), 1));
        EXPECT_FALSE(own.Socket()->Relayed());
        EXPECT_EQ(PacketSocketsHeld(), 1u); // the check sees a socket that is there
    }
    AdapterSocket::UseHelperAlways(BinDir() + "/quorvantix-netopen");
    struct Restore {
        ~Restore() { AdapterSocket::UseHelperAlways({}); }
    } restore;
    CaptureHandle keep;
    ASSERT_TRUE(keep.Open(ns_->toolSide(), 1)) << keep.OpenError();
    ASSERT_TRUE(keep.Socket()->Relayed());
    EXPECT_EQ(PacketSocketsHeld(), 0u);

    // A search: one broadcast, an answer from each device.
    keep.SetFilter(ns_->toolSide(), Filter("dst", toolMac_.data()));
    const TransmitFrame search = BuildDiscoveryRequest(toolMac_.data());
    ASSERT_TRUE(keep.Send(search.bytes, kFrameSize));
    std::set<std::uint64_t> answered;
    keep.SetNonBlocking();
    WaitFor(
        [&] {
            for (const auto& f : Drain(keep))
                answered.insert(f.first);
            return answered.size() == 2;
        },
        5000);
    EXPECT_EQ(answered, (std::set<std::uint64_t>{MacAddress::FromBytes(a_).Key(),
                                                 MacAddress::FromBytes(b_).Key()}));

    const std::string path = WriteFile("f.xml", PatternBytes(100 * 1024));
    SendFileStats stats[2];
    bool ok[2] = {false, false};
    std::thread second([&] {
        ok[1] = SendFileOn(ns_->toolSide(), BuildDataTemplate(b_, toolMac_.data(), Para, 1), Para,
                           path, MacAddress::FromBytes(b_).Text(), {}, &stats[1]);
    });
    ok[0] = SendFileOn(ns_->toolSide(), BuildDataTemplate(a_, toolMac_.data(), Para, 1), Para, path,
                       MacAddress::FromBytes(a_).Text(), {}, &stats[0]);
    second.join();
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(ok[i]) << i;
        EXPECT_EQ(stats[i].chunks, 100u) << i;
    }
    const AdapterSocket::Drops drops = keep.Socket()->TakeDrops();
    EXPECT_EQ(drops.refused, 0u);
    EXPECT_EQ(drops.sendFailed, 0u);
    EXPECT_EQ(PacketSocketsHeld(), 0u);

    // A frame the helper will not send (from another address): the process
    // learns that it was refused.
    TransmitFrame forged = BuildDiscoveryRequest(a_);
    EXPECT_TRUE(keep.Send(forged.bytes, kFrameSize));
    std::uint64_t refused = 0;
    EXPECT_TRUE(WaitFor(
        [&] {
            refused += keep.Socket()->TakeDrops().refused;
            return refused == 1;
        },
        5000));
}

// Many threads sending at once through the helper: their frames share
// messages, and every one of them goes out, also those queued while another
// thread was sending.
TEST_F(AdapterSocketNetTest, ThroughTheHelperFramesFromManyThreadsAtOnceAllGoOut) {
    Wire wire(ns_->deviceSide());
    ASSERT_TRUE(wire.ok());
    AdapterSocket::UseHelperAlways(BinDir() + "/quorvantix-netopen");
    struct Restore {
        ~Restore() { AdapterSocket::UseHelperAlways({}); }
    } restore;
    CaptureHandle keep;
    ASSERT_TRUE(keep.Open(ns_->toolSide(), 1)) << keep.OpenError();
    ASSERT_TRUE(keep.Socket()->Relayed());

    constexpr int kThreads = 8, kEach = 150;
    std::barrier round(kThreads); // all threads send each round at once
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            TransmitFrame f = ZeroFrame();
            std::memcpy(f.bytes, b_, 6);
            std::memcpy(f.bytes + 6, toolMac_.data(), 6);
            f.Set16(frame::kEtherTypeOffset, kEtherType);
            f.Set16(frame::kOpcode, kMarkOpcode);
            for (int i = 0; i < kEach; ++i) {
                f.Set16(frame::kSequence, static_cast<std::uint16_t>(t * kEach + i));
                round.arrive_and_wait();
                keep.Socket()->Send(f.bytes, kFrameSize);
            }
        });
    for (std::thread& t : threads)
        t.join();
    std::set<std::uint16_t> sequences;
    WaitFor(
        [&] {
            sequences.clear();
            for (const Wire::Seen& f : wire.seen())
                if (f.opcode == kMarkOpcode)
                    sequences.insert(f.sequence);
            return sequences.size() == std::size_t{kThreads * kEach};
        },
        10000);
    EXPECT_EQ(sequences.size(), std::size_t{kThreads * kEach});
    const AdapterSocket::Drops drops = keep.Socket()->TakeDrops();
    EXPECT_EQ(drops.sendFailed, 0u);
    EXPECT_EQ(drops.refused, 0u);
}

TEST_F(AdapterSocketNetTest, AFloodingDeviceCannotGrowAQueuePastItsBound) {
    CaptureHandle flooded, neighbour;
    ASSERT_TRUE(flooded.Open(ns_->toolSide(), 1, 0)) << flooded.OpenError();
    ASSERT_TRUE(neighbour.Open(ns_->toolSide(), 1, 0));
    ASSERT_TRUE(flooded.SetFilter(ns_->toolSide(), Filter("src", a_)));
    ASSERT_TRUE(neighbour.SetFilter(ns_->toolSide(), Filter("src", b_)));
    flooded.SetNonBlocking();
    neighbour.SetNonBlocking();
    Wire wire(ns_->deviceSide());
    ASSERT_TRUE(wire.ok());
    constexpr std::uint64_t kFlood = 3000;
    for (std::uint64_t i = 1; i <= kFlood; ++i)
        wire.Send(From(a_, static_cast<std::uint16_t>(i)));
    wire.Send(From(b_, 7));
    ASSERT_TRUE(WaitFor([&] { return neighbour.Dropped() == 0 && flooded.Dropped() > 0; }, 5000));
    ASSERT_TRUE(WaitFor([&] { return flooded.Dropped() + 64 >= kFlood; }, 5000))
        << flooded.Dropped();
    EXPECT_EQ(flooded.Dropped(), kFlood - 64);
    const auto frames = Drain(flooded);
    ASSERT_EQ(frames.size(), 64u); // the bound: the first frames, the rest dropped
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i].second, i + 1);
    EXPECT_TRUE(WaitFor([&] { return Drain(neighbour).size() == 1; }, 2000));
    const AdapterSocket::Drops drops = flooded.Socket()->TakeDrops();
    EXPECT_EQ(drops.queues, kFlood - 64);
}

} // namespace
} // namespace qvtest
