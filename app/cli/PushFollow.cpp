/*
 * Helpers the push-style commands share around a started batch. ReserveBatchReport makes the
 * report's files before anything is sent, and FollowBatch polls a BatchRun, printing event lines
 * through PrintFileChanges and a progress line. AnnounceReport then says on stderr whether the
 * report was written and passes that result back as a success flag.
 */
#include "app/cli/PushFollow.h"

#include "app/cli/CliProgress.h"
#include "app/cli/CliSupport.h"

#include "base/ProgramDirectory.h"
#include "payload/ReservedReport.h"
#include "records/DeviceRecord.h"
#include "station/BatchRun.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <chrono>
#include <cstdio>
#include <thread>

// One compact JSON line per change, with numbers stored as doubles by QJsonValue; stdout is
// flushed only when something was printed.
void PrintFileChanges(const std::vector<FileChange>& changes) {
    for (const FileChange& change : changes) {
        QJsonObject o;
        o.insert(QStringLiteral("device"), QString::fromStdString(change.mac.Text()));
        o.insert(QStringLiteral("file"),
                 QLatin1String(change.file == TransferFile::Logo ? "logo" : "config"));
        o.insert(QStringLiteral("status"), QString::fromStdString(StatusText(change.status)));
        o.insert(QStringLiteral("bytes"), static_cast<double>(change.progress.bytesDone));
        o.insert(QStringLiteral("total"), static_cast<double>(change.progress.bytesTotal));
        o.insert(QStringLiteral("time"), QDateTime::currentDateTime().toString(Qt::ISODateWithMs));
        std::printf("%s\n", QJsonDocument(o).toJson(QJsonDocument::Compact).constData());
    }
    if (!changes.empty())
        std::fflush(stdout);
}

// The deadline is fixed when the call starts. Each pass polls and prints before testing for a
// stop, so the last changes are never lost. A signal wins even when every row is already final. A
// false result does not tell completion from timeout, so the caller must ask run.AllFinal. With
// waitSeconds 0 it polls once and returns.
bool FollowBatch(BatchRun& run, const FollowOptions& options) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(options.waitSeconds);
    for (;;) {
        const std::vector<FileChange> changes = run.Poll();
        if (options.events)
            PrintFileChanges(changes);
        if (options.progress) {
            const BatchRun::Tally tally = run.Count();
            options.progress->Show(std::to_string(tally.succeeded) + " done, " +
                                   std::to_string(tally.failed) + " failed, " +
                                   std::to_string(tally.inTransfer) + " in transfer");
        }
        if (StopRequested())
            return true;
        if (run.AllFinal() || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

bool AnnounceReport(bool written, const std::string& path, bool announce, const char* command) {
    if (!written)
        std::fprintf(stderr, "%s: the batch report could not be written\n", command);
    else if (announce)
        std::fprintf(stderr, "%s: report %s (and .csv)\n", command, path.c_str());
    return written;
}

// Sized for rows rows from the start. On success the caller holds the reservation; on failure a
// message is printed and null comes back.
std::shared_ptr<ReservedReport> ReserveBatchReport(std::size_t rows, const char* command) {
    auto reserved = std::make_shared<ReservedReport>();
    if (reserved->Create(GetProgramDirectory(), std::chrono::system_clock::now(), rows))
        return reserved;
    std::fprintf(stderr, "%s: the batch report could not be reserved in %sLog/; nothing was sent\n",
                 command, GetProgramDirectory().c_str());
    return nullptr;
}
