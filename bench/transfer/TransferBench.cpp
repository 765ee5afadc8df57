// Transfer benchmark over one veth pair against quorvantix-devsim: the
// round-trip bound of a bare adapter socket, then the device link's own
// costs: (a) one 300000-byte file (five times), (b) one 6000-byte logo from opening to the
// last acknowledgement, (c) a scale curve of N devices with a logo and a
// configuration each, (d) a 2000-device answer burst to one broadcast,
// (e) one silent device, (f) 1000 devices through the transfer jobs with the
// record store, live progress off and on, (g) a million-reply discovery flood,
// (h) a station batch of 1000 devices followed to its end (BatchRun), with
// the provisioning history off and on, side by side.
// With (a) and (b) comes a peer row: a program doing the same stop-and-wait
// job over UDP, TFTP with 1024-byte blocks, pushes the same two file sizes
// (atftp to in.tftpd, from Debian's packages atftp and tftpd-hpa; the row is
// skipped when they are missing). in.tftpd runs in the foreground in a
// namespace of the bench's own, on a veth pair to another, and is stopped at
// the end; the system's tftpd service is never touched.
// (a) and (c) with 1000 devices run twice: on the process's own socket and
// through quorvantix-netopen, as a program without CAP_NET_RAW sends and
// receives ("relay"); --compare-relay runs only these, and LETTERS runs only
// the scenarios named ("bench_transfer dg"). Each scenario runs in a child
// process of its own, so its CPU seconds and peak RSS are its own. The figures
// depend on the load of the machine: run it alone for comparable ones.

#include "base/MacAddress.h"
#include "base/ProgramDirectory.h"
#include "history/LocalHistory.h"
#include "link/AcTransmitManage.h"
#include "link/AdapterSocket.h"
#include "link/CaptureHandle.h"
#include "link/SendFile.h"
#include "link/TransferRunner.h"
#include "link/TransmitFrame.h"
#include "link/VerdictGate.h"
#include "records/CSqlManagement.h"
#include "records/TransferStatusSink.h"
#include "station/BatchRun.h"
#include "station/StationHistory.h"
#include "tests/support/NetNs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;
// The filter of a handle that only keeps the adapter socket open.
constexpr const char* kNobody = "ether src 02:FF:FF:FF:FF:FF and ether proto 0x6262";

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of another process so far (the helper), 0 when pid is not one.
double ProcessCpuSeconds(pid_t pid) {
    if (pid <= 0)
        return 0;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15)
            ticks += std::stod(field); // utime, stime
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double PeakRssMb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

struct Measure {
    Clock::time_point start = Clock::now();
    double cpu = CpuSeconds();
    double Wall() const { return std::chrono::duration<double>(Clock::now() - start).count(); }
    double Cpu() const { return CpuSeconds() - cpu; }
    void Print(const char* name, const std::string& extra = {}) const {
        std::printf("%-36s wall %8.3f s  cpu %7.3f s  peak-rss %7.1f MB %s\n", name, Wall(), Cpu(),
                    PeakRssMb(), extra.c_str());
    }
};

std::string WriteBytes(const std::string& path, std::size_t n, unsigned salt, bool jpeg,
                       bool config) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + salt) & 0xFF);
    if (jpeg && n >= 2) {
        s[0] = static_cast<char>(0xFF);
        s[1] = static_cast<char>(0xD8);
    }
    if (config && n >= 8)
        s.replace(0, 7, "<Value ");
    std::ofstream(path, std::ios::binary) << s;
    return path;
}

struct Devsim {
    pid_t pid = -1;
    std::string out;
    Devsim(const qvtest::NetNs& ns, const std::string& dir, std::vector<std::string> options) {
        const std::string ready = dir + "/ready";
        out = dir + "/devsim.out";
        std::filesystem::remove(ready);
        std::vector<std::string> argv{std::string(QV_BIN_DIR) + "/quorvantix-devsim", "--interface",
                                      ns.deviceSide(), "--ready-file", ready};
        argv.insert(argv.end(), options.begin(), options.end());
        pid = ns.Spawn(argv, out);
        for (int i = 0; i < 500 && !std::filesystem::exists(ready); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Stops it; returns its kernel-drops line.
    std::string Stop() {
        qvtest::StopProcess(pid);
        pid = -1;
        std::ifstream in(out);
        for (std::string line; std::getline(in, line);)
            if (line.starts_with("kernel-drops"))
                return "devsim " + line;
        return {};
    }
    ~Devsim() {
        if (pid > 0)
            qvtest::StopProcess(pid);
    }
};

void DeviceMac(int i, std::uint8_t mac[6]) {
    const std::uint8_t base[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x00};
    std::memcpy(mac, base, 6);
    mac[4] = static_cast<std::uint8_t>(i >> 8);
    mac[5] = static_cast<std::uint8_t>(i & 0xFF);
}

// In a child: every adapter socket from now on through the helper (the
// bench is root, so it would open its own otherwise).
void UseRelay(bool relay) {
    AdapterSocket::UseHelperAlways(relay ? std::string(QV_BIN_DIR) + "/quorvantix-netopen"
                                         : std::string());
}

const char* PathName(bool relay) {
    return relay ? "relay" : "direct";
}

// Runs fn in a child process (its own CPU and RSS figures) and waits for it.
void InChild(const std::function<void()>& fn) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        fn();
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
}

// Median round trip of one data frame and its acknowledgement over a bare
// adapter socket (no dispatcher), read on the calling thread.
double RoundTripMicros(const std::string& iface, const std::uint8_t tool[6], bool relay) {
    UseRelay(relay);
    std::uint8_t device[6];
    DeviceMac(0, device);
    std::string reason;
    std::unique_ptr<AdapterSocket> s = AdapterSocket::OpenDirect(iface, reason);
    UseRelay(false);
    if (!s)
        return -1;
    TransmitFrame f = BuildDataTemplate(device, tool, Para, 1);
    std::vector<double> samples;
    std::uint8_t buffer[kSendBufferSize] = {};
    for (int i = 1; i <= 3000; ++i) {
        const std::uint16_t seq = SequenceField(static_cast<std::uint64_t>(i));
        f.Set16(frame::kSequence, seq);
        f.Set16(frame::kDataLength, 1024);
        f.Set16(frame::kChunkPosition, ChunkMiddle);
        f.bytes[frame::kData] = static_cast<std::uint8_t>(i);
        std::memcpy(buffer, f.bytes, kFrameSize);
        const auto t0 = Clock::now();
        s->Send(buffer, kFrameSize);
        bool acked = false;
        while (!acked && Clock::now() - t0 < std::chrono::seconds(1))
            s->ReadBatch(
                [&](const std::uint8_t* data, std::size_t length) {
                    const TransmitFrame a = FrameFromCapture(data, length);
                    acked = acked || (a.Opcode() == Reply && a.Sequence() == seq);
                },
                64, 100);
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// A figure a child process hands to the bench (medians for the peer row).
void WriteFigure(const std::string& path, double value) {
    std::ofstream(path) << value;
}

double ReadFigure(const std::string& path) {
    double value = -1;
    std::ifstream(path) >> value;
    return value;
}

// The program's path on PATH or in the system folders, empty when missing.
std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = std::string(path != nullptr ? path : "") + ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::istringstream in(dirs);
    for (std::string dir; std::getline(in, dir, ':');) {
        if (dir.empty())
            continue;
        const std::string candidate = dir + "/" + name;
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// The peer row: TFTP pushes of the sizes of (a) and (b) over a veth pair
// between two namespaces of the bench's own (UDP between two addresses of
// one namespace would go through the loopback device, not the pair).
// aMs and bMs are the medians of (a)'s chunk loop and (b)'s SendFile.
void PeerRow(const std::string& dir, double aMs, double bMs) {
    const std::string atftp = FindProgram("atftp"), tftpd = FindProgram("in.tftpd"),
                      ip = FindProgram("ip");
    if (atftp.empty() || tftpd.empty() || ip.empty()) {
        std::printf("(peer) skipped: atftp and in.tftpd not found (install the Debian packages "
                    "atftp and tftpd-hpa)\n");
        return;
    }
    qvtest::NetNs client; // its pair: the client's end stays, the other moves to the server
    const std::string server = client.name() + "s";
    struct Remove {
        std::string ns;
        ~Remove() { qvtest::RunCommand("ip netns del " + ns); }
    } removeServer{server};
    const std::string c = "ip -n " + client.name() + " ", sv = "ip -n " + server + " ";
    const bool up =
        client.ok() && qvtest::RunCommand("ip netns add " + server) &&
        qvtest::RunCommand(c + "link set " + client.deviceSide() + " netns " + server) &&
        qvtest::RunCommand(c + "addr add 10.229.0.1/24 dev " + client.toolSide()) &&
        qvtest::RunCommand(sv + "addr add 10.229.0.2/24 dev " + client.deviceSide()) &&
        qvtest::RunCommand(sv + "link set " + client.deviceSide() + " up") &&
        qvtest::RunCommand(sv + "link set lo up");
    if (!up) {
        std::printf("(peer) skipped: cannot make its namespaces\n");
        return;
    }
    const std::string served = dir + "/tftp";
    std::filesystem::create_directories(served);
    // Foreground (listen) mode, files created 0600 in the served folder only.
    pid_t daemon = client.Spawn({ip, "netns", "exec", server, tftpd, "--foreground", "--address",
                                 "10.229.0.2:69", "--create", "--permissive", "--secure", "--user",
                                 "root", "--umask", "077", served},
                                dir + "/tftpd.out", dir + "/tftpd.err");
    const auto push = [&](const std::string& local, const std::string& remote) {
        const auto t0 = Clock::now();
        const pid_t pid = client.Spawn({atftp, "--option", "blksize 1024", "--put", "--local-file",
                                        local, "--remote-file", remote, "10.229.0.2"},
                                       dir + "/atftp.out", dir + "/atftp.err");
        int status = 0;
        if (pid <= 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0)
            return -1.0;
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    };
    const std::string big = WriteBytes(dir + "/peer300000", 300000, 3, false, true);
    const std::string small = WriteBytes(dir + "/peer6000", 6000, 5, true, false);
    // The server listens once a push goes through.
    bool listening = false;
    for (int i = 0; i < 50 && !listening; ++i) {
        listening = push(small, "warm") >= 0;
        if (!listening)
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    for (const auto& [path, size, oursMs, ours] :
         {std::tuple{big, 300000, aMs, "(a) chunk loop"}, {small, 6000, bMs, "(b) SendFile"}}) {
        std::vector<double> samples;
        bool all = listening;
        for (int i = 0; i < 21 && listening; ++i) {
            const double ms = push(path, "f" + std::to_string(size) + "-" + std::to_string(i));
            all = all && ms >= 0;
            samples.push_back(ms);
        }
        if (!all) {
            std::printf("(peer) atftp -> in.tftpd, %d bytes: FAILED (see %s/atftp.err)\n", size,
                        dir.c_str());
            continue;
        }
        std::sort(samples.begin(), samples.end());
        std::printf("(peer) atftp -> in.tftpd, blksize 1024, %d bytes, whole atftp run: median "
                    "%.3f ms, fastest %.3f ms over 21; %s / peer = %.2f\n",
                    size, samples[10], samples[0], ours, oursMs / samples[10]);
    }
    qvtest::StopProcess(daemon);
}

// (a): one 300000-byte file to one device; the chunk loop against the bound.
void OneLargeFile(const qvtest::NetNs& ns, const std::string& dir, const std::uint8_t tool[6],
                  double boundMs, bool relay) {
    std::uint8_t device[6];
    DeviceMac(0, device);
    InChild([&] {
        UseRelay(relay);
        const std::string path = WriteBytes(dir + "/big.xml", 300000, 3, false, true);
        CaptureHandle keep;
        keep.Open(ns.toolSide(), 1);
        keep.SetFilter(ns.toolSide(), kNobody);
        const pid_t helper = keep.Socket() != nullptr ? keep.Socket()->HelperPid() : -1;
        const double helperCpu = ProcessCpuSeconds(helper);
        // Five times: the median and the fastest chunk loop say more than
        // one run on a machine that does other things.
        std::vector<double> loops;
        std::uint64_t transmissions = 0;
        bool ok = true;
        Measure m;
        for (int i = 0; i < 5; ++i) {
            SendFileStats stats;
            ok = SendFileOn(ns.toolSide(), BuildDataTemplate(device, tool, Para, 1), Para, path,
                            MacAddress::FromBytes(device).Text(), {}, &stats) &&
                 ok;
            loops.push_back(stats.chunkLoopSeconds * 1000);
            transmissions += stats.transmissions;
        }
        std::sort(loops.begin(), loops.end());
        char name[64], extra[200];
        std::snprintf(name, sizeof name, "(a) one device, 300000 bytes, %s", PathName(relay));
        std::snprintf(extra, sizeof extra,
                      "%s; chunk loop median %.2f ms (%.2fx its bound), fastest %.2f ms; %llu "
                      "transmissions for 5; helper cpu %.3f s",
                      ok ? "ok" : "FAILED", loops[2], loops[2] / boundMs, loops[0],
                      static_cast<unsigned long long>(transmissions),
                      ProcessCpuSeconds(helper) - helperCpu);
        m.Print(name, extra);
        WriteFigure(dir + "/a-" + PathName(relay) + ".ms", loops[2]);
    });
}

void ManyDevices(const qvtest::NetNs& ns, const std::string& dir, const std::uint8_t tool[6],
                 int count, bool relay = false) {
    Devsim sim(ns, dir, {"--count", std::to_string(count), "--first-mac", "02:00:00:00:00:00"});
    InChild([&] {
        UseRelay(relay);
        const std::string logo = WriteBytes(dir + "/logo.jpg", 6000, 1, true, false);
        std::vector<TransferJob> jobs;
        for (int i = 0; i < count; ++i) {
            std::uint8_t mac[6];
            DeviceMac(i, mac);
            const std::string config = WriteBytes(dir + "/c" + std::to_string(i) + ".xml", 60000,
                                                  static_cast<unsigned>(i), false, true);
            jobs.push_back(MakeTransferJob(MacAddress::FromBytes(mac), MacAddress::FromBytes(tool),
                                           PayloadKind::Both, config, logo));
        }
        const std::string device = ns.toolSide();
        // The receive thread runs as in the programs: it reads every frame
        // to the adapter (all acknowledgements and verdicts).
        DiscardingStatusSink discard;
        AcTransmitManage manager(discard);
        manager.SetAdapter(device, MacAddress::FromBytes(tool));
        manager.Init();
        CaptureHandle keep;
        keep.Open(device, 1);
        keep.SetFilter(device, kNobody);
        const pid_t helper = keep.Socket() != nullptr ? keep.Socket()->HelperPid() : -1;
        const double helperCpu0 = ProcessCpuSeconds(helper);
        Measure m;
        std::vector<std::thread> threads;
        std::atomic<int> ok{0};
        for (const TransferJob& job : jobs)
            threads.emplace_back([job, device, &ok] {
                // Count both files of the job: a store-less run reports through the stats.
                TransmitFrame t = BuildDataTemplate(job.deviceMac, job.adapterMac, Logo, 2);
                const bool logoOk = SendFileOn(device, t, Logo, job.logoPath,
                                               MacAddress::FromBytes(job.deviceMac).Text());
                t = BuildDataTemplate(job.deviceMac, job.adapterMac, Para, 2);
                const bool configOk = SendFileOn(device, t, Para, job.configPath,
                                                 MacAddress::FromBytes(job.deviceMac).Text());
                ok += logoOk && configOk;
            });
        for (std::thread& t : threads)
            t.join();
        const double cpu = m.Cpu();
        const double helperCpu = ProcessCpuSeconds(helper) - helperCpu0;
        manager.Stop();
        char name[64], extra[200];
        std::snprintf(name, sizeof name, "(c) %d devices, 6000 + 60000%s", count,
                      relay ? ", relay" : "");
        const AdapterSocket::Drops drops = keep.Socket()->TakeDrops();
        std::snprintf(extra, sizeof extra,
                      "%d/%d ok; %.2f ms cpu/device (+ helper %.2f); drops %llu+%llu", ok.load(),
                      count, cpu * 1000 / count, helperCpu * 1000 / count,
                      static_cast<unsigned long long>(drops.kernel),
                      static_cast<unsigned long long>(drops.queues));
        m.Print(name, extra);
    });
    std::printf("%36s %s\n", "", sim.Stop().c_str());
}
// The programs' own road for a batch: one transfer job per device, statuses
// and counters in the record store, with the bytes acknowledged written while
// the files are sent (at most every 100 ms per device) or only at their ends.
void JobsWithStore(const qvtest::NetNs& ns, const std::string& dir, const std::uint8_t tool[6],
                   int count, bool liveProgress) {
    Devsim sim(ns, dir, {"--count", std::to_string(count), "--first-mac", "02:00:00:00:00:00"});
    InChild([&] {
        const std::string logo = WriteBytes(dir + "/logo.jpg", 6000, 1, true, false);
        const std::string storeDir = dir + "/store/";
        std::filesystem::create_directories(storeDir);
        CSqlManagement store(storeDir);
        std::vector<TransferJob> jobs;
        for (int i = 0; i < count; ++i) {
            std::uint8_t mac[6];
            DeviceMac(i, mac);
            DiscoveredDevice d;
            std::memset(&d, 0, sizeof d);
            std::memcpy(d.macText, MacAddress::FromBytes(mac).Text().c_str(), 17);
            std::strcpy(d.time, "2026-01-01 00:00:00");
            store.SaveDiscoveredDevice(d);
            store.SetLogStatus(MacAddress::FromBytes(mac), Operating);
            store.SetParaStatus(MacAddress::FromBytes(mac), Operating);
            const std::string config = WriteBytes(dir + "/c" + std::to_string(i) + ".xml", 60000,
                                                  static_cast<unsigned>(i), false, true);
            jobs.push_back(MakeTransferJob(MacAddress::FromBytes(mac), MacAddress::FromBytes(tool),
                                           PayloadKind::Both, config, logo));
        }
        const std::string device = ns.toolSide();
        AcTransmitManage manager(store);
        manager.SetAdapter(device, MacAddress::FromBytes(tool));
        manager.Init();
        const std::uint64_t writesBefore = store.ProgressWrites();
        Measure m;
        std::vector<std::thread> threads;
        for (const TransferJob& job : jobs)
            threads.emplace_back([&, job] {
                RunTransferJob(
                    job, [&] { return device; }, store, {}, liveProgress, &manager.Verdicts());
            });
        for (std::thread& t : threads)
            t.join();
        const double wall = m.Wall();
        const double cpu = m.Cpu();
        const std::uint64_t writes = store.ProgressWrites() - writesBefore;
        manager.Stop();
        int ok = 0;
        for (int i = 0; i < count; ++i) {
            std::uint8_t mac[6];
            DeviceMac(i, mac);
            const MacAddress text = MacAddress::FromBytes(mac);
            const auto done = [](int s) { return s == TransmitFinish || s == OperateSuccess; };
            ok += done(store.GetLogStatus(text)) && done(store.GetParaStatus(text));
        }
        char name[64], extra[160];
        std::snprintf(name, sizeof name, "(f) %d jobs, progress %s", count,
                      liveProgress ? "on" : "off");
        std::snprintf(extra, sizeof extra,
                      "%d/%d ok; %.2f ms cpu/device; %llu progress writes, %.0f writes/s", ok,
                      count, cpu * 1000 / count, static_cast<unsigned long long>(writes),
                      static_cast<double>(writes) / wall);
        m.Print(name, extra);
    });
    sim.Stop();
}
// The station's road for a batch: the batch's rows followed by a BatchRun on
// the main thread every 100 ms until every file has its verdict, while one
// transfer job per device runs, with or without the provisioning history
// recording each attempt at its start and its end.
void StationBatch(const qvtest::NetNs& ns, const std::string& dir, const std::uint8_t tool[6],
                  int count, bool withHistory) {
    Devsim sim(ns, dir, {"--count", std::to_string(count), "--first-mac", "02:00:00:00:00:00"});
    InChild([&] {
        const std::string logo = WriteBytes(dir + "/logo.jpg", 6000, 1, true, false);
        const std::string storeDir = dir + (withHistory ? "/station-on/" : "/station-off/");
        std::filesystem::remove_all(storeDir);
        std::filesystem::create_directories(storeDir);
        SetProgramDirectory(storeDir); // the batch report goes there too
        CSqlManagement store(storeDir);
        std::unique_ptr<StationHistory> history;
        if (withHistory)
            history = std::make_unique<StationHistory>(
                storeDir, StationHistory::Identity{"bench", "bench", "bench"});
        SetStationHistory(history.get());
        BatchReport batch;
        std::vector<TransferJob> jobs;
        for (int i = 0; i < count; ++i) {
            std::uint8_t mac[6];
            DeviceMac(i, mac);
            const MacAddress device = MacAddress::FromBytes(mac);
            DiscoveredDevice d;
            std::memset(&d, 0, sizeof d);
            std::memcpy(d.macText, device.Text().c_str(), 17);
            std::strcpy(d.time, "2026-01-01 00:00:00");
            store.SaveDiscoveredDevice(d);
            store.SetLogStatus(device, Operating);
            store.SetParaStatus(device, Operating);
            const std::string config = WriteBytes(dir + "/c" + std::to_string(i) + ".xml", 60000,
                                                  static_cast<unsigned>(i), false, true);
            BatchRow row;
            row.mac = device;
            row.kind = PayloadKind::Both;
            row.logo = BatchReport::DescribeFile(logo);
            row.config = BatchReport::DescribeFile(config);
            row.loid = "LOID" + std::to_string(i);
            batch.AddRow(row);
            jobs.push_back(MakeTransferJob(device, MacAddress::FromBytes(tool), PayloadKind::Both,
                                           config, logo));
        }
        const std::string device = ns.toolSide();
        AcTransmitManage manager(store);
        manager.SetAdapter(device, MacAddress::FromBytes(tool));
        manager.Init();
        Measure m;
        BatchRun run(store);
        run.Begin(std::move(batch));
        std::vector<std::thread> threads;
        for (const TransferJob& job : jobs)
            threads.emplace_back([&, job] {
                RunTransferJob(
                    job, [&] { return device; }, store, {}, true, &manager.Verdicts());
            });
        const auto until = Clock::now() + std::chrono::seconds(120);
        while (Clock::now() < until) {
            run.Poll();
            if (run.AllFinal())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        for (std::thread& t : threads)
            t.join();
        run.Write();
        if (history)
            history->Local().Flush();
        char name[64], extra[160];
        std::snprintf(name, sizeof name, "(h) %d-device batch, history %s", count,
                      withHistory ? "on" : "off");
        std::snprintf(extra, sizeof extra, "%zu/%d succeeded", run.Count().succeeded, count);
        m.Print(name, extra);
        manager.Stop();
        if (history) {
            HistoryQuery all;
            all.limit = count * 2;
            all.outcome = AttemptOutcome::Succeeded;
            std::printf("%36s %zu succeeded records in history.db\n", "",
                        history->Local().Find(all).size());
        }
        SetStationHistory(nullptr);
    });
    sim.Stop();
}
} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool compareOnly = argc == 2 && std::strcmp(argv[1], "--compare-relay") == 0;
    // Otherwise the letters of the scenarios to run; all by default.
    const std::string only = argc == 2 && !compareOnly ? argv[1] : "";
    if (argc > 2 || only.find_first_not_of("abcdefgh") != std::string::npos) {
        std::printf("usage: bench_transfer [--compare-relay | LETTERS of a..h]\n"
                    "(a) also pushes the same files with atftp to in.tftpd (Debian packages "
                    "atftp and tftpd-hpa) when they are installed\n");
        return 2;
    }
    const auto Want = [&](char scenario) {
        return only.empty() || only.find(scenario) != std::string::npos;
    };
    std::signal(SIGPIPE, SIG_IGN); // a closed output must not skip the clean-up
    if (!qvtest::IsRoot()) {
        std::printf("bench_transfer: run as root (it makes a network namespace)\n");
        return 1;
    }
    qvtest::NetNs ns;
    if (!ns.ok()) {
        std::printf("bench_transfer: cannot make a network namespace\n");
        return 1;
    }
    char tmpl[] = "/tmp/qvbench-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    qvtest::NetNs::Entered inside(ns);
    std::uint8_t tool[6];
    std::memcpy(tool, MacAddress::Parse(ns.toolSideMac()).value_or(MacAddress()).data(), 6);
    std::uint8_t device[6];
    DeviceMac(0, device);

    if (Want('a')) {
        Devsim sim(ns, dir, {"--verdict", "none", "--first-mac", "02:00:00:00:00:00"});
        const int chunks = (300000 + 1023) / 1024;
        double boundMs = 0, relayBoundMs = 0;
        for (const bool relay : {false, true}) {
            const double rtt = RoundTripMicros(ns.toolSide(), tool, relay);
            (relay ? relayBoundMs : boundMs) = rtt * chunks / 1000.0;
            std::printf("bound, %s: bare-socket round trip (median of 3000) %.1f us; 300000 "
                        "bytes (%d chunks) %.2f ms\n",
                        PathName(relay), rtt, chunks, rtt * chunks / 1000.0);
        }
        OneLargeFile(ns, dir, tool, boundMs, false);
        OneLargeFile(ns, dir, tool, relayBoundMs, true);
        if (!compareOnly)
            InChild([&] {
                const std::string path = WriteBytes(dir + "/logo6000.jpg", 6000, 5, true, false);
                CaptureHandle keep;
                keep.Open(ns.toolSide(), 1);
                keep.SetFilter(ns.toolSide(), kNobody);
                std::vector<double> samples;
                bool all = true;
                for (int i = 0; i < 200; ++i) {
                    const auto t0 = Clock::now();
                    all = SendFileOn(ns.toolSide(), BuildDataTemplate(device, tool, Logo, 1), Logo,
                                     path, MacAddress::FromBytes(device).Text()) &&
                          all;
                    samples.push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
                }
                std::sort(samples.begin(), samples.end());
                std::printf("(b) one device, 6000-byte logo, whole SendFile: median %.3f ms, "
                            "90th %.3f ms over 200 (%s)\n",
                            samples[100], samples[180], all ? "all ok" : "SOME FAILED");
                WriteFigure(dir + "/b.ms", samples[100]);
            });
        if (!compareOnly)
            PeerRow(dir, ReadFigure(dir + "/a-direct.ms"), ReadFigure(dir + "/b.ms"));
    }
    if (compareOnly) {
        ManyDevices(ns, dir, tool, 1000, false);
        ManyDevices(ns, dir, tool, 1000, true);
        std::filesystem::remove_all(dir);
        return 0;
    }
    for (const int n : {50, 200, 1000, 2000})
        if (Want('c'))
            ManyDevices(ns, dir, tool, n);
    if (Want('c'))
        ManyDevices(ns, dir, tool, 1000, true);
    if (Want('d')) {
        Devsim sim(ns, dir, {"--count", "2000", "--first-mac", "02:00:00:00:00:00"});
        InChild([&] {
            CSqlManagement store(dir + "/");
            AcTransmitManage manager(store);
            manager.SetAdapter(ns.toolSide(), MacAddress::FromBytes(tool));
            manager.Init();
            Measure m;
            manager.ClearDeviceTable();
            store.ClearDevices();
            manager.SendDiscovery();
            const auto until = Clock::now() + std::chrono::seconds(5);
            while (manager.DeviceTableSize() < 2000 && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const double wall = m.Wall();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            char extra[160];
            std::snprintf(extra, sizeof extra, "%zu/2000 in the table after %.3f s; drops %llu",
                          manager.DeviceTableSize(), wall,
                          static_cast<unsigned long long>(manager.ReportReceiveDrops()));
            m.Print("(d) 2000-device answer burst", extra);
            manager.Stop();
        });
        std::printf("%36s %s\n", "", sim.Stop().c_str());
    }
    if (Want('g')) {
        // (g) A hostile segment: a million discovery replies from counting
        // source addresses during a search of four broadcasts, with two real
        // devices answering. The table, the store and the queues keep their
        // bounds, the real devices are listed, and the search ends on time.
        Devsim sim(ns, dir, {"--count", "2", "--first-mac", "02:00:00:00:0a:00"});
        InChild([&] {
            CSqlManagement store(dir + "/");
            AcTransmitManage manager(store);
            manager.SetAdapter(ns.toolSide(), MacAddress::FromBytes(tool));
            manager.Init();
            CaptureHandle sender;
            sender.Open(ns.deviceSide(), 1);
            sender.SetFilter(ns.deviceSide(), kNobody);
            Measure m;
            manager.ClearDeviceTable();
            store.ClearDevices();
            std::atomic<long> sent{0};
            std::thread flood([&] {
                TransmitFrame f = ZeroFrame();
                std::memcpy(f.bytes, tool, 6);
                f.Set16(frame::kEtherTypeOffset, kEtherType);
                f.Set16(frame::kCategory, Discover);
                f.Set16(frame::kOpcode, Reply);
                std::uint8_t buffer[kSendBufferSize] = {};
                for (long i = 0; i < 1000000; ++i) {
                    const std::uint8_t source[6] = {0x06,
                                                    0x00,
                                                    std::uint8_t(i >> 24),
                                                    std::uint8_t(i >> 16),
                                                    std::uint8_t(i >> 8),
                                                    std::uint8_t(i)};
                    std::memcpy(f.bytes + 6, source, 6);
                    std::memcpy(buffer, f.bytes, kFrameSize);
                    sender.Send(buffer, kFrameSize);
                    sent = i + 1;
                }
            });
            for (int b = 0; b < 4; ++b) {
                manager.SendDiscovery();
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
            }
            flood.join();
            const double floodWall = m.Wall();
            const auto stopStart = Clock::now();
            manager.Stop();
            const double stopMs =
                std::chrono::duration<double, std::milli>(Clock::now() - stopStart).count();
            ap_info_stu row;
            const bool real = store.GetDeviceByMac(*MacAddress::Parse("02:00:00:00:0A:00"), row) &&
                              std::string(row.mac, 17) == "02:00:00:00:0A:00";
            char extra[240];
            std::snprintf(extra, sizeof extra,
                          "%ld replies sent in %.2f s; table %zu, %llu left out; a real device "
                          "%s; Stop() %.1f ms; drops %llu",
                          sent.load(), floodWall, manager.DeviceTableSize(),
                          static_cast<unsigned long long>(manager.RepliesBeyondDeviceBound()),
                          real ? "listed" : "NOT LISTED", stopMs,
                          static_cast<unsigned long long>(manager.ReportReceiveDrops()));
            m.Print("(g) 1,000,000-reply flood", extra);
        });
        std::printf("%36s %s\n", "", sim.Stop().c_str());
    }
    if (Want('e')) {
        Devsim sim(ns, dir, {"--silent", "1", "--first-mac", "02:00:00:00:00:00"});
        InChild([&] {
            const std::string path = WriteBytes(dir + "/small.xml", 3000, 4, false, true);
            SendFileStats stats;
            Measure m;
            const bool ok =
                SendFileOn(ns.toolSide(), BuildDataTemplate(device, tool, Para, 1), Para, path,
                           MacAddress::FromBytes(device).Text(), {}, &stats);
            char extra[96];
            std::snprintf(extra, sizeof extra, "%s after %llu transmissions",
                          ok ? "UNEXPECTED true" : "false",
                          static_cast<unsigned long long>(stats.transmissions));
            m.Print("(e) one silent device", extra);
        });
    }
    // Alternated, twice each, so a change of the machine's load shows.
    for (int round = 0; round < 2 && Want('f'); ++round)
        for (const bool live : {false, true})
            JobsWithStore(ns, dir, tool, 1000, live);
    for (int round = 0; round < 2 && Want('h'); ++round)
        for (const bool history : {false, true})
            StationBatch(ns, dir, tool, 1000, history);
    std::filesystem::remove_all(dir);
    return 0;
}
