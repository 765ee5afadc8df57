/*
 * Records each submission attempt in the station's local history and, when a shared history
 * address is set, forwards it. The same object serves duplicate-account queries, joining local and
 * shared records, and opens the account pools lazily. A single current instance is installed with
 * SetStationHistory, and the free functions act on it. They do nothing, or report nothing, while
 * none is installed.
 */
#include "station/StationHistory.h"

#include "base/OperationLog.h"
#include "base/Settings.h"
#include "history/AccountPools.h"
#include "history/HistoryForwarder.h"
#include "history/LocalHistory.h"
#include "history/SharedHistory.h"
#include "payload/BatchReport.h"
#include "records/CSqlManagement.h"
#include "station/DeviceLink.h"

#include <QDateTime>
#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Not owned here; whoever installs it with SetStationHistory keeps it alive.
StationHistory* g_history = nullptr;

// A file's name without its folder.
std::string BaseName(const std::string& path) {
    // Only '/' separates folders, so "a/b/t.cfg" gives "t.cfg".
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

SentFile Sent(const BatchFile& file) {
    if (file.path.empty())
        return {};
    // An empty path gives an empty SentFile, so nothing is recorded as sent.
    return {BaseName(file.path), file.bytes, file.sha256};
}

// A fixed-width text of the store, without its padding.
std::string Field(const char* text, std::size_t width) {
    // strnlen stops at the width, so a field that fills its whole width without a terminator is
    // still read within bounds.
    std::string s(text, strnlen(text, width));
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

} // namespace

// The command-line option wins, then a non-empty environment variable, then the setting. Empty
// everywhere means no shared history.
std::string SharedHistoryUrl(const std::string& urlOption, const std::string& programDirectory) {
    if (!urlOption.empty())
        return urlOption;
    if (const char* env = std::getenv("QUORVANTIX_HISTORY_URL"); env != nullptr && *env != '\0')
        return env;
    return GetSettingString(programDirectory, "History", "Url", "");
}

StationHistory::StationHistory(const std::string& folder, Identity identity,
                               const std::string& sharedUrl)
    : identity_(std::move(identity)), folder_(folder), sharedUrl_(sharedUrl),
      local_(std::make_unique<LocalHistory>(folder)) {
    // Without an open local history or an address there is nothing to forward.
    if (local_->IsOpen() && !sharedUrl_.empty())
        forwarder_ = std::make_unique<HistoryForwarder>(*local_, sharedUrl_);
}

StationHistory::~StationHistory() {
    // The forwarder is given the local history, so it is released before that history closes.
    forwarder_.reset();
    local_->Close();
}

bool StationHistory::IsOpen() const {
    return local_->IsOpen();
}

const std::string& StationHistory::OpenError() const {
    return local_->OpenError();
}

void StationHistory::Record(const BatchRow& row, const BatchReport& batch, CSqlManagement& store,
                            const std::string& adapter) {
    HistoryRecord r;
    r.id = row.attemptId;
    r.station = identity_.station;
    r.operatorName = identity_.operatorName;
    r.programVersion = identity_.programVersion;
    r.adapter = adapter;
    r.batchId = batch.Id();
    r.attempt = row.attempt;
    r.mac = row.mac;
    // The SSIDs are read from the store once per attempt and reused by later records of that
    // attempt. The cache entry is dropped when the attempt ends.
    auto ssids = ssids_.find(row.attemptId);
    if (ssids == ssids_.end()) {
        std::pair<std::string, std::string> found;
        ap_info_stu device{};
        if (store.GetDeviceByMac(row.mac, device))
            found = {Field(device.ap_ssid2, sizeof device.ap_ssid2),
                     Field(device.ap_ssid5, sizeof device.ap_ssid5)};
        ssids = ssids_.emplace(row.attemptId, std::move(found)).first;
    }
    r.ssid2 = ssids->second.first;
    r.ssid5 = ssids->second.second;
    // Template, sheet and config details are recorded only for a row that sends a configuration.
    if (row.SendsConfig()) {
        r.templateName = BaseName(batch.TemplateFile().path);
        r.templateSha256 = batch.TemplateFile().sha256;
        r.sheetName = BaseName(batch.SheetFile().path);
        r.sheetSha256 = batch.SheetFile().sha256;
        r.configFile = Sent(row.config);
    }
    if (row.SendsLogo())
        r.logoFile = Sent(row.logo);
    r.sheetRow = row.SendsConfig() ? row.sheetRow : 0;
    r.wanNames = row.wanNames;
    r.vlanIds = row.vlanIds;
    r.pppoeUsers = row.pppoeUsers;
    r.loid = row.loid;
    r.startMs = row.startMs;
    r.endMs = row.Final() ? row.endMs : 0;
    r.configStatus = row.SendsConfig() ? row.configStatus : 0;
    r.logoStatus = row.SendsLogo() ? row.logoStatus : 0;
    r.outcome = !row.Final()      ? AttemptOutcome::Unfinished
                : row.Succeeded() ? AttemptOutcome::Succeeded
                                  : AttemptOutcome::Failed;
    r.transmissions = static_cast<int>(row.transmissions);
    r.retransmissions = static_cast<int>(row.retransmissions);
    local_->Put(r);
    if (r.outcome != AttemptOutcome::Unfinished) {
        ssids_.erase(ssids);
        // The pool row remembers how the attempt that sent it ended: a row
        // whose unit got its values is never handed back.
        if (!row.pool.empty() && row.sheetRow > 0) {
            std::string error;
            AccountPools* pools = Pools(error);
            if (!pools ||
                !pools->SetOutcome(row.pool, row.sheetRow, row.mac, row.attemptId, r.outcome))
                QV_DIAGNOSTIC(0, "pool %s row %d: the outcome cannot be recorded: %s",
                              row.pool.c_str(), row.sheetRow,
                              (pools ? pools->Error() : error).c_str());
        }
    }
}

AccountPools* StationHistory::Pools(std::string& error) {
    // Opened on first use and reopened when closed. A failed open is dropped, so the next call
    // tries again.
    if (!pools_ || !pools_->IsOpen()) {
        pools_ = sharedUrl_.empty() ? OpenLocalPools(folder_) : OpenSharedPools(sharedUrl_);
        if (!pools_->Error().empty()) {
            error = pools_->Error();
            pools_.reset();
            return nullptr;
        }
    }
    return pools_.get();
}

std::optional<std::vector<HistoryRecord>>
StationHistory::FindGiven(const std::vector<std::string>& pppoeUsers,
                          const std::vector<std::string>& loids, std::string& error) {
    // Local records come first. The shared reader is connected on demand and discarded after any
    // error, so the next call reconnects.
    std::vector<HistoryRecord> found = local_->FindGiven(pppoeUsers, loids);
    if (sharedUrl_.empty())
        return found;
    if (!sharedReader_ || !sharedReader_->IsConnected()) {
        sharedReader_ = std::make_unique<SharedHistory>();
        if (!sharedReader_->Connect(sharedUrl_)) {
            error = sharedReader_->Error();
            sharedReader_.reset();
            return std::nullopt;
        }
    }
    std::optional<std::vector<HistoryRecord>> shared = sharedReader_->FindGiven(pppoeUsers, loids);
    if (!shared) {
        error = sharedReader_->Error();
        sharedReader_.reset();
        return std::nullopt;
    }
    // The shared copy of a record this station forwarded is the same record.
    for (HistoryRecord& record : *shared)
        if (std::none_of(found.begin(), found.end(),
                         [&](const HistoryRecord& r) { return r.id == record.id; }))
            found.push_back(std::move(record));
    // Newest first, because FindAccountsGivenBefore takes the first match as the latest giving.
    std::sort(found.begin(), found.end(), NewerFirst);
    return found;
}

std::optional<std::string> StationHistory::AlreadyProvisioned(const MacAddress& mac) const {
    // Only this station's local history is consulted, and only a last attempt that succeeded
    // counts.
    const std::optional<HistoryRecord> last = local_->LastOf(mac);
    if (!last || last->outcome != AttemptOutcome::Succeeded)
        return std::nullopt;
    const QString when = QDateTime::fromMSecsSinceEpoch(last->endMs ? last->endMs : last->startMs)
                             .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    return "already provisioned (" + when.toStdString() + ", " + last->station + ")";
}

StationHistory* SetStationHistory(StationHistory* history) {
    // The previous history is returned so the caller can restore it.
    StationHistory* previous = g_history;
    g_history = history;
    return previous;
}

StationHistory* CurrentStationHistory() {
    return g_history;
}

void RecordAttempt(const BatchRow& row, const BatchReport& batch, CSqlManagement& store) {
    if (g_history == nullptr)
        return;
    g_history->Record(row, batch, store, CurrentDeviceLink().DeviceName());
}

bool AttemptUnderWay(const BatchRow& row) {
    // Started, not yet final, and not waiting for its configuration.
    return !row.Final() && row.startMs > 0 && !row.pendingConfig;
}

void RecordAttempts(const BatchReport& batch, CSqlManagement& store) {
    for (const BatchRow& row : batch.Rows())
        RecordAttempt(row, batch, store);
}
