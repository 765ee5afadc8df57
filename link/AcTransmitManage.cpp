/*
 * Runs the device link's receive and manage threads on the selected adapter and keeps the table of
 * discovered devices. The receive thread reads a filtered capture handle and sorts discovery
 * replies and expected verdicts into two bounded queues under replyLock_, signalling an auto-reset
 * event. The manage thread wakes on that event, swaps both queues out, and turns replies into
 * table entries handed to the sink and verdicts into statuses and operation-log lines. An adapter
 * is set through SetAdapter or SelectAdapter before Init. Stop joins both threads and also runs at
 * process exit for the single instance.
 */
#include "link/AcTransmitManage.h"

#include "base/Language.h"
#include "base/MessageSeam.h"
#include "base/OperationLog.h"
#include "link/AdapterSocket.h"
#include "link/CaptureHandle.h"
#include "records/TransferStatusSink.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <pcap/pcap.h>
#include <unordered_set>

namespace {
// 32 << 20 is 33554432 bytes (32 MiB), asked for as the capture buffer of the receive handle.
constexpr int kReceiveBufferBytes = 32 << 20;
std::atomic<AcTransmitManage*> g_instance{nullptr};
std::once_flag g_instanceOnce;

// Registered with atexit so the threads of the never-deleted instance are joined before the
// process ends.
void StopInstanceAtExit() {
    if (AcTransmitManage* m = g_instance.load())
        m->Stop();
}

std::string LocalTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    char text[64];
    // Formats local time as, for example, "2024-03-05 14:07:09"; tm_year counts from 1900 and
    // tm_mon from 0.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

// Counts a running thread for the life of its loop.
class RunningCount {
public:
    // Incremented on entry to a loop and decremented on every return path, so
    // RunningReceiveThreads and RunningManageThreads are exact even when a loop returns early.
    explicit RunningCount(std::atomic<int>& c) : c_(c) { ++c_; }
    ~RunningCount() { --c_; }
    RunningCount(const RunningCount&) = delete;
    RunningCount& operator=(const RunningCount&) = delete;

private:
    std::atomic<int>& c_;
};
} // namespace

AcTransmitManage* AcTransmitManage::GetInstance() {
    // call_once creates the instance and registers the exit hook exactly once, even when several
    // threads call at the same time.
    std::call_once(g_instanceOnce, [] {
        g_instance = new AcTransmitManage(ProcessTransferStatusSink());
        std::atexit(&StopInstanceAtExit);
    });
    return g_instance.load();
}

AcTransmitManage* ObtainTransmitManager() {
    return AcTransmitManage::GetInstance();
}

AcTransmitManage::AcTransmitManage(TransferStatusSink& sink) : sink_(sink) {}

AcTransmitManage::~AcTransmitManage() {
    Stop();
}

void AcTransmitManage::SignalEvent() {
    {
        std::lock_guard<std::mutex> g(eventLock_);
        eventSignalled_ = true;
    }
    eventCv_.notify_one();
}

// Takes initLock_ itself, which is why Init calls Stop before locking: std::mutex is not
// recursive.
void AcTransmitManage::Stop() {
    std::lock_guard<std::mutex> guard(initLock_);
    stopReceive_ = true;
    stopManage_ = true;
    SignalEvent();
    // Both threads see their flag within one read timeout or at the event;
    // they are joined rather than abandoned so nothing they use goes away
    // under them.
    if (receiveThread_.joinable())
        receiveThread_.join();
    if (manageThread_.joinable())
        manageThread_.join();
    // The flags and the event are reset only after both joins, so the next Init starts threads
    // that neither stop at once nor wake on a stale signal.
    stopReceive_ = false;
    stopManage_ = false;
    std::lock_guard<std::mutex> g(eventLock_);
    eventSignalled_ = false;
}

bool AcTransmitManage::Init() {
    Stop();
    std::lock_guard<std::mutex> guard(initLock_);
    {
        std::lock_guard<std::mutex> g(readyLock_);
        receiveReady_ = false;
    }
    try {
        receiveThread_ = std::thread(&AcTransmitManage::ReceiveLoop, this);
    } catch (const std::system_error&) {
        QV_DIAGNOSTIC(1, "create thread_recv_discover fail");
        return false;
    }
    bool listening = false;
    {
        // A search usually follows at once: answers to its first broadcast
        // arrive within microseconds and must find the capture listening.
        std::unique_lock<std::mutex> lock(readyLock_);
        // Waits at most one second. On a timeout receiveReady_ is still false, so Init returns
        // false, yet the manage thread is still started below.
        readyCv_.wait_for(lock, std::chrono::seconds(1), [this] { return receiveReady_; });
        listening = receiveReady_ && openError_.empty();
    }
    try {
        manageThread_ = std::thread(&AcTransmitManage::ManageLoop, this);
    } catch (const std::system_error&) {
        QV_DIAGNOSTIC(1, "create thread_manage_discover fail");
        return false;
    }
    return listening;
}

std::string AcTransmitManage::OpenError() const {
    std::lock_guard<std::mutex> g(readyLock_);
    return openError_;
}

std::uint64_t AcTransmitManage::ReportReceiveDrops() {
    CaptureHandle handle;
    if (!handle.Open(DeviceName(), 1))
        return 0;
    const AdapterSocket::Drops drops = handle.Socket()->TakeDrops();
    // exchange(0) reads and clears each counter in one step, so a drop counted meanwhile falls
    // into the next report rather than being lost.
    const std::uint64_t replies = replyQueueDrops_.exchange(0);
    const std::uint64_t verdicts = verdictQueueDrops_.exchange(0);
    const std::uint64_t unsolicited = unsolicitedVerdicts_.exchange(0);
    std::uint64_t beyond = 0;
    {
        std::lock_guard<std::mutex> g(tableLock_);
        // Example: 10 replies were beyond the bound and 4 were already reported, so 6 are reported
        // now and beyondBoundTaken_ becomes 10. ClearDeviceTable resets both to 0.
        beyond = beyondBound_ - beyondBoundTaken_;
        beyondBoundTaken_ = beyondBound_;
    }
    if (drops.kernel != 0 || drops.queues != 0 || drops.groupSource != 0 || replies != 0 ||
        beyond != 0 || verdicts != 0 || unsolicited != 0)
        QV_DIAGNOSTIC(1,
                      "%s: %llu frames dropped by the kernel, %llu by full reader queues, %llu "
                      "ignored for a group source address, %llu replies by the full reply "
                      "queue, %llu replies of devices beyond the first %zu, %llu verdicts by the "
                      "full verdict queue, %llu verdicts of devices sent no such file",
                      DeviceName().c_str(), static_cast<unsigned long long>(drops.kernel),
                      static_cast<unsigned long long>(drops.queues),
                      static_cast<unsigned long long>(drops.groupSource),
                      static_cast<unsigned long long>(replies),
                      static_cast<unsigned long long>(beyond), kMaxDevicesPerAdapter,
                      static_cast<unsigned long long>(verdicts),
                      static_cast<unsigned long long>(unsolicited));
    // The group-source count is printed above but left out of the returned sum.
    return drops.kernel + drops.queues + replies + beyond + verdicts + unsolicited;
}

std::uint64_t AcTransmitManage::RepliesBeyondDeviceBound() const {
    std::lock_guard<std::mutex> g(tableLock_);
    return beyondBound_;
}

std::string AcTransmitManage::DeviceName() const {
    std::lock_guard<std::mutex> g(selectionLock_);
    // deviceName_ may fill its buffer without a terminator, so strnlen bounds the length.
    return std::string(deviceName_, strnlen(deviceName_, sizeof deviceName_));
}

MacAddress AcTransmitManage::AdapterMac() const {
    std::lock_guard<std::mutex> g(selectionLock_);
    return adapterMac_;
}

void AcTransmitManage::SetAdapter(const std::string& deviceName, const MacAddress& mac) {
    std::lock_guard<std::mutex> g(selectionLock_);
    std::memset(deviceName_, 0, sizeof deviceName_);
    // Copies at most 259 bytes after zeroing, so a longer name is cut and the buffer stays
    // terminated.
    std::memcpy(deviceName_, deviceName.data(),
                std::min(deviceName.size(), sizeof deviceName_ - 1));
    adapterMac_ = mac;
}

void AcTransmitManage::SendDiscovery() {
    CaptureHandle handle;
    if (!handle.Open(DeviceName(), 1))
        return;
    // The request is built from the selected adapter's MAC and copied into a zero-filled send
    // buffer; only kFrameSize bytes are sent.
    const TransmitFrame request = BuildDiscoveryRequest(AdapterMac().data());
    std::uint8_t buffer[kSendBufferSize] = {};
    std::memcpy(buffer, request.bytes, kFrameSize);
    handle.Send(buffer, kFrameSize);
}

void AcTransmitManage::ClearDeviceTable() {
    std::lock_guard<std::mutex> g(tableLock_);
    deviceTable_.clear();
    deviceKeys_.clear();
    answered_.clear();
    answeredKeys_.clear();
    // Resets the beyond-bound counters too, so the next report counts only replies from the new
    // search.
    beyondBound_ = beyondBoundTaken_ = 0;
}

std::vector<MacAddress> AcTransmitManage::TakeAnsweredMacs() {
    std::lock_guard<std::mutex> g(tableLock_);
    std::vector<MacAddress> macs;
    // Swapping hands the whole list to the caller and leaves answered_ empty. Clearing
    // answeredKeys_ lets each MAC be listed again in the next round.
    macs.swap(answered_);
    answeredKeys_.clear();
    return macs;
}

std::size_t AcTransmitManage::DeviceTableSize() const {
    std::lock_guard<std::mutex> g(tableLock_);
    return deviceTable_.size();
}

void AcTransmitManage::HandleReply(const TransmitFrame& frame) {
    HandleReplies({frame});
}

void AcTransmitManage::HandleReplies(const std::vector<TransmitFrame>& frames) {
    if (frames.empty())
        return;
    // One timestamp is taken for the whole batch, before the lock.
    const std::string time = LocalTimeText();
    std::vector<DiscoveredDevice> found;
    std::lock_guard<std::mutex> g(tableLock_);
    for (const TransmitFrame& frame : frames) {
        const MacAddress mac = MacAddress::FromBytes(frame.Source());
        const std::uint64_t key = mac.Key();
        const bool known = deviceKeys_.count(key) != 0;
        // Once the table holds kMaxDevicesPerAdapter devices, replies from new MACs are counted
        // and skipped, and they are not added to answered_ either. Known devices still answer
        // normally.
        if (!known && deviceTable_.size() >= kMaxDevicesPerAdapter) {
            ++beyondBound_;
            continue;
        }
        if (answeredKeys_.insert(key).second)
            answered_.push_back(mac);
        if (known)
            continue;
        deviceKeys_.insert(key);
        DiscoveredDevice device;
        // Zeroing first leaves the text fields terminated whenever their copies below are shorter
        // than the field.
        std::memset(&device, 0, sizeof device);
        std::memcpy(device.macText, mac.Text().c_str(), 17);
        std::memcpy(device.time, time.c_str(), std::min(time.size(), sizeof device.time - 1));
        std::memcpy(device.info, frame.bytes + frame::kDeviceInfo, frame::kDeviceInfoSize);
        deviceTable_.push_back(device);
        found.push_back(device);
    }
    // The sink is called while tableLock_ is still held, which matches the lock order tableLock_
    // before the sink's lock.
    if (!found.empty())
        sink_.SaveDiscoveredDevices(found);
}

void AcTransmitManage::Queue(std::vector<TransmitFrame>& queue, std::size_t bound,
                             std::atomic<std::uint64_t>& drops, const TransmitFrame& frame) {
    {
        std::lock_guard<std::mutex> g(replyLock_);
        // The check and the push happen under one lock, so the queue never goes beyond bound. The
        // event is signalled after the lock is released.
        if (queue.size() >= bound) {
            ++drops;
            return;
        }
        queue.push_back(frame);
    }
    SignalEvent();
}

void AcTransmitManage::ReceiveLoop() {
    RunningCount running(runningReceive_);
    const std::string device = DeviceName();
    const MacAddress mac = AdapterMac();
    CaptureHandle handle;
    // The receive thread must absorb every device's answer to one broadcast
    // at once: its queue has room for some 26000 frames.
    const bool opened = handle.Open(device, 1, kReceiveBufferBytes);
    if (opened)
        handle.SetFilter(device, "ether dst " + mac.LowerText() + " and ether proto 0x6262");
    else
        QV_DIAGNOSTIC(1, "%s", handle.OpenError().c_str());
    {
        std::lock_guard<std::mutex> g(readyLock_);
        receiveReady_ = true;
        openError_ = opened ? std::string() : handle.OpenError();
    }
    readyCv_.notify_all();
    if (!opened)
        return;
    for (;;) {
        const std::uint8_t* data = nullptr;
        std::size_t length = 0;
        const int rc = handle.Next(data, length);
        // The stop flag is checked after each read returns, so Stop waits at most one read
        // timeout. A frame read at that moment is dropped.
        if (stopReceive_)
            break;
        if (rc != 1)
            continue;
        const TransmitFrame frame = FrameFromCapture(data, length);
        const std::uint16_t category = frame.Category();
        const std::uint16_t opcode = frame.Opcode();
        // Discovery replies are queued without any check. Only result frames in the Para and Logo
        // categories are queued, and only when the verdict gate expects that category from the
        // sender.
        if (category == Discover && opcode == Reply) {
            Queue(replyQueue_, kMaxQueuedReplies, replyQueueDrops_, frame);
            continue;
        }
        const bool paraResult = category == Para && (opcode == ParaSuccess || opcode == ParaFail);
        const bool logoResult = category == Logo && (opcode == LogoSuccess || opcode == LogoFail);
        if (!paraResult && !logoResult)
            continue;
        if (!verdicts_.Expects(MacAddress::FromBytes(frame.Source()).Key(), category)) {
            ++unsolicitedVerdicts_;
            continue;
        }
        Queue(verdictQueue_, kMaxQueuedVerdicts, verdictQueueDrops_, frame);
    }
    // Logs the final drop counts when the thread ends. This opens a separate handle on the device.
    ReportReceiveDrops();
}

void AcTransmitManage::HandleResult(const TransmitFrame& frame) {
    const std::uint16_t category = frame.Category();
    const std::uint16_t opcode = frame.Opcode();
    const MacAddress mac = MacAddress::FromBytes(frame.Source());
    // A frame counts as a success when its opcode is either success opcode. The gate decides
    // through the callback whether a status is written; the log line below is written either way,
    // with 1 for Para and 2 otherwise.
    const bool success = opcode == ParaSuccess || opcode == LogoSuccess;
    verdicts_.Verdict(mac.Key(), category, success, [&](bool ok) {
        if (category == Para)
            sink_.SetParaStatus(mac, ok ? OperateSuccess : OperateFail);
        else
            sink_.SetLogStatus(mac, ok ? OperateSuccess : OperateFail);
    });
    WriteOperationLog(mac.Text(), success, category == Para ? 1 : 2);
}

void AcTransmitManage::ManageLoop() {
    RunningCount running(runningManage_);
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(eventLock_);
            eventCv_.wait(lock, [this] { return eventSignalled_; });
            // Several signals before a wake-up collapse into one. Each wake takes everything
            // queued, so nothing is left behind.
            eventSignalled_ = false; // auto-reset
        }
        const bool stopping = stopManage_;
        std::vector<TransmitFrame> replies;
        std::vector<TransmitFrame> results;
        {
            std::lock_guard<std::mutex> g(replyLock_);
            // While stopping, replies are left in the queue and only verdicts are taken, so
            // verdicts already received still reach the sink and the log.
            if (!stopping)
                replies.swap(replyQueue_);
            results.swap(verdictQueue_);
        }
        // One transaction for everything that arrived since the last wake-up.
        HandleReplies(replies);
        // Verdicts that arrived are applied and logged, also at the stop.
        for (const TransmitFrame& f : results)
            HandleResult(f);
        if (stopping)
            return;
    }
}

void AcTransmitManage::GetAdapterList(std::vector<AdapterRecord>& list) {
    std::lock_guard<std::mutex> g(adapterLock_);
    // adapterLock_ lets only one caller at a time read and filter the local adapters.
    list = AdapterListFromNodes(ReadLocalAdapterNodes());
}

bool AcTransmitManage::FindCaptureDevice(AdapterRecord record) {
    pcap_if_t* devices = nullptr;
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    if (pcap_findalldevs(&devices, errbuf) == -1) {
        ShowMessage(TranslateText(std::string("pcap_findalldevs error")), MessageIcon::Exclamation);
        return false;
    }
    const std::string name(record.adapterName,
                           strnlen(record.adapterName, sizeof record.adapterName));
    // The names are copied before pcap_freealldevs, because the picked index is used after the
    // list is freed.
    std::vector<std::string> names;
    for (pcap_if_t* d = devices; d != nullptr; d = d->next)
        names.emplace_back(d->name != nullptr ? d->name : "");
    pcap_freealldevs(devices);
    const int pick = PickCaptureDevice(names, name);
    // When no device matches, deviceName_ keeps its previous value.
    if (pick < 0)
        return false;
    std::lock_guard<std::mutex> g(selectionLock_);
    std::memset(deviceName_, 0, sizeof deviceName_);
    std::strncpy(deviceName_, names[static_cast<std::size_t>(pick)].c_str(),
                 sizeof deviceName_ - 1);
    return true;
}

bool AcTransmitManage::SelectAdapter(const AdapterRecord& record) {
    {
        std::lock_guard<std::mutex> g(selectionLock_);
        adapterMac_ = MacAddress::FromBytes(record.hardwareAddress);
    }
    // The result is not checked: Init runs even when no capture device matched, using whatever
    // deviceName_ already held.
    FindCaptureDevice(record);
    return Init();
}
