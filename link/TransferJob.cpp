/*
 * Builds a fixed-layout transfer job, runs its files one after another and queues it on a worker
 * pool. MakeTransferJob fills the job so its first 14 bytes can be copied straight into each data
 * frame as the Ethernet header. RunTransferJob decodes the paths and, for each file, calls
 * SendOne, which builds the frame template and calls SendFileOn with a progress hook from
 * ProgressPublisher. The file's status is then written, either directly or through the
 * VerdictGate's End, which also gets a callback that applies the device's verdict.
 * QueueTransferJob wraps prepare and RunTransferJob in a pool task and marks the job failed when
 * the task cannot run or prepare returns false.
 */
#include "link/TransferJob.h"

#include "link/AcTransmitManage.h"
#include "link/AdapterSocket.h"
#include "link/TransferPool.h"
#include "link/TransferRunner.h"
#include "link/TransmitFrame.h"
#include "records/DeviceRecord.h"
#include "records/TransferStatusSink.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <utility>

namespace {
// Copies at most width - 1 bytes, so the field always ends in a zero; width must be at least 1.
// When the text is cut, n steps back over UTF-8 continuation bytes (10xxxxxx) so the copy ends
// before a whole character. For example, with width 260, a 300-byte text whose byte 259 is a
// continuation byte keeps only the bytes before that character's lead byte. When the text fits, n
// equals text.size() and no stepping back happens.
void CopyPath(char* field, std::size_t width, const std::string& text) {
    std::size_t n = text.size() < width - 1 ? text.size() : width - 1;
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// strnlen never reads past width, so a field with no zero yields exactly width bytes.
std::string FieldText(const char* field, std::size_t width) {
    return std::string(field, strnlen(field, width));
}

// Publishes a file's progress into the sink at most once per interval per
// device (a job is one device), and its final value and counters at the end.
class ProgressPublisher {
public:
    static constexpr std::chrono::milliseconds kInterval{100};

    ProgressPublisher(TransferStatusSink& sink, const MacAddress& mac, bool live)
        : sink_(sink), mac_(mac), live_(live) {}

    // Called once per file: it sets which file the counters belong to and resets them. When not
    // live it returns an empty hook, so SendFileOn reports no progress. The lambda captures this,
    // so the publisher must outlive the send. lastWrite_ is kept across files, so the second
    // file's first update is skipped if it falls within 100 ms of the first file's last write.
    SendFileProgress Hook(TransferFile file) {
        file_ = file;
        acknowledged_ = length_ = 0;
        if (!live_)
            return {};
        return [this](std::int64_t acknowledged, std::int64_t length) {
            acknowledged_ = acknowledged;
            length_ = length;
            const auto now = std::chrono::steady_clock::now();
            if (now - lastWrite_ < kInterval)
                return;
            lastWrite_ = now;
            sink_.SetProgress(mac_, file_, acknowledged, length);
        };
    }

    // Runs after success and after failure alike, so a failed file's counters are added too. The
    // second count is retransmissions: 10 chunks sent in 13 transmissions adds 13 and 3. The last
    // progress value is written only when some chunk was acknowledged.
    void Finish(const SendFileStats& stats) {
        if (live_ && acknowledged_ > 0)
            sink_.SetProgress(mac_, file_, acknowledged_, length_);
        sink_.AddTransmissions(mac_, file_, stats.transmissions,
                               stats.transmissions - stats.chunks);
    }

private:
    TransferStatusSink& sink_;
    MacAddress mac_;
    bool live_;
    TransferFile file_ = TransferFile::Logo;
    std::int64_t acknowledged_ = 0, length_ = 0;
    std::chrono::steady_clock::time_point lastWrite_{};
};

bool SendOne(const TransferJob& job, FrameCategory category, std::uint16_t fileCount,
             const std::string& path, const std::function<std::string()>& deviceName,
             const TransferTiming& timing, ProgressPublisher& publisher,
             const SendFileLastChunk& lastChunk) {
    // Bytes 0..13 of the job are the Ethernet header of every data frame.
    TransmitFrame tmpl = ZeroFrame();
    // The job's deviceMac, adapterMac and etherType occupy bytes 0, 6 and 12, the same offsets as
    // frame::kDestination, kSource and kEtherTypeOffset.
    std::memcpy(tmpl.bytes, &job, 14);
    tmpl.Set16(frame::kCategory, category);
    tmpl.Set16(frame::kOpcode, category == Para ? ParaData : LogoData);
    tmpl.Set16(frame::kFileCount, fileCount);
    SendFileStats stats;
    // deviceName is called here, once per file, so each file uses the device selected when its
    // sending starts.
    const bool ok = SendFileOn(
        deviceName(), tmpl, category, path, MacAddress::FromBytes(job.deviceMac).Text(), timing,
        &stats, publisher.Hook(category == Para ? TransferFile::Config : TransferFile::Logo),
        lastChunk);
    publisher.Finish(stats);
    return ok;
}
} // namespace

TransferJob MakeTransferJob(const MacAddress& deviceMac, const MacAddress& adapterMac,
                            PayloadKind kind, const std::string& configPath,
                            const std::string& logoPath) {
    TransferJob job;
    // Zeroes the padding, the two zero bytes and the unused tail of both paths, because all 14
    // header bytes go on the wire.
    std::memset(&job, 0, sizeof job);
    std::memcpy(job.deviceMac, deviceMac.data(), 6);
    std::memcpy(job.adapterMac, adapterMac.data(), 6);
    // The bytes 0x62 0x62 equal kEtherType written big-endian.
    job.etherType[0] = job.etherType[1] = 0x62;
    job.kind = KindNumber(kind);
    CopyPath(job.configPath, sizeof job.configPath, configPath);
    CopyPath(job.logoPath, sizeof job.logoPath, logoPath);
    return job;
}

void RunTransferJob(const TransferJob& job, const std::function<std::string()>& deviceName,
                    TransferStatusSink& sink, const TransferTiming& timing, bool liveProgress,
                    VerdictGate* gate) {
    const MacAddress mac = MacAddress::FromBytes(job.deviceMac);
    const std::uint64_t key = mac.Key();
    ProgressPublisher publisher(sink, mac, liveProgress);
    const std::string logo = FieldText(job.logoPath, sizeof job.logoPath);
    const std::string config = FieldText(job.configPath, sizeof job.configPath);
    // One file: sent, its transfer status written, then a verdict that
    // waited for it applied. The gate hears of the last chunk before it is
    // sent: only verdicts from then on are about this file.
    const auto file = [&](FrameCategory category, std::uint16_t fileCount,
                          const std::string& path) {
        // Without a gate, lastChunk stays empty and SendFileOn tells no one about the last chunk.
        SendFileLastChunk lastChunk;
        if (gate != nullptr) {
            gate->Begin(key, category);
            lastChunk = [gate, key, category] { gate->LastChunkSent(key, category); };
        }
        const bool ok =
            SendOne(job, category, fileCount, path, deviceName, timing, publisher, lastChunk);
        const auto record = [&] {
            const int status = ok ? TransmitFinish : TransmitFail;
            if (category == Logo)
                sink.SetLogTransferStatus(mac, status);
            else
                sink.SetParaTransferStatus(mac, status);
        };
        const auto apply = [&](bool success) {
            const int status = success ? OperateSuccess : OperateFail;
            if (category == Logo)
                sink.SetLogStatus(mac, status);
            else
                sink.SetParaStatus(mac, status);
        };
        // With a gate, End receives both callbacks and decides when to run them. Without one, only
        // the transfer status is written and no verdict status is set.
        if (gate != nullptr)
            gate->End(key, category, ok, record, apply);
        else
            record();
    };
    // Kinds 1 and 2 send one file with file count 1. Any other value sends the logo and then the
    // configuration, each with file count 2. The configuration is sent even when the logo failed.
    if (job.kind == 1) {
        file(Logo, 1, logo);
    } else if (job.kind == 2) {
        file(Para, 1, config);
    } else {
        file(Logo, 2, logo);
        file(Para, 2, config);
    }
}

void MarkTransferJobFailed(const TransferJob& job, TransferStatusSink& sink) {
    const MacAddress mac = MacAddress::FromBytes(job.deviceMac);
    // The tests kind != 2 and kind != 1 match RunTransferJob's dispatch, so kind 3 or any other
    // value marks both files.
    if (job.kind != 2)
        sink.SetLogStatus(mac, TransmitFail);
    if (job.kind != 1)
        sink.SetParaStatus(mac, TransmitFail);
}

bool QueueTransferJob(TransferPool& pool, const TransferJob& job, TransferPrepare prepare,
                      std::function<std::string()> deviceName, TransferStatusSink& sink,
                      const TransferTiming& timing, bool liveProgress, VerdictGate* gate) {
    // The worker owns its copy of the job; the sink, the gate and whatever
    // deviceName reads outlive it (the process-wide ones are never destroyed).
    const bool queued =
        pool.Submit([copy = job, prepare = std::move(prepare), deviceName = std::move(deviceName),
                     &sink, timing, liveProgress, gate] {
            // An empty prepare is skipped. A prepare that returns false marks the job failed
            // before any frame is built.
            if (prepare && !prepare()) {
                MarkTransferJobFailed(copy, sink);
                return;
            }
            RunTransferJob(copy, deviceName, sink, timing, liveProgress, gate);
        });
    // A job that cannot start would otherwise stay "Operating" for ever.
    if (!queued)
        MarkTransferJobFailed(job, sink);
    return queued;
}

bool StartTransferJob(const TransferJob& job, TransferPrepare prepare) {
    AcTransmitManage* manager = AcTransmitManage::GetInstance();
    // Uses the default timing and live progress. The manager is looked up when the job is
    // submitted, but its device name is read only when each file starts.
    return QueueTransferJob(
        TransferPool::Process(), job, std::move(prepare),
        [manager] { return manager->DeviceName(); }, manager->StatusSink(), {}, true,
        &manager->Verdicts());
}
