/*
 * Runs an unattended provisioning station. Start resets the per-run state, reserves report rows
 * and sends discovery. Each Round polls the in-flight attempts, hands newly answered MACs to the
 * watch, and starts new devices or retries. Stop collects unfinished units and writes the run's
 * report. Each in-flight device is followed as its own one-row BatchReport in inFlight_ and is
 * added to report_ once final. Messages raised while starting go to UnattendedSink instead of
 * modal boxes, and each refusal updates lastRefusal_ for StatusLine.
 */
#include "station/BenchStation.h"

#include "station/UnitSuccessHook.h"

#include "base/Language.h"
#include "base/MessageSeam.h"
#include "base/OperationLog.h"
#include "base/ProgramDirectory.h"
#include "payload/ParameterSheet.h"
#include "payload/ReservedReport.h"
#include "payload/Submission.h"
#include "records/CSqlManagement.h"
#include "records/DeviceRecord.h"
#include "station/DeviceLink.h"
#include "station/StationAccounts.h"
#include "station/StationHistory.h"
#include "station/UnitSuccessHook.h"

#include <QString>
#include <algorithm>
#include <chrono>

namespace {

// The messages of a submission nobody watches: the question was answered
// when the run began, and a refusal must not stop the station behind a modal
// box. Each text is kept for the outcome and goes to the diagnostic log.
class UnattendedSink : public MessageSink {
public:
    // Installing itself on construction and restoring the saved sink on destruction nests sinks by
    // scope; copying is deleted because a copy would restore twice.
    UnattendedSink() : previous_(SetMessageSink(this)) {}
    ~UnattendedSink() override { SetMessageSink(previous_); }
    UnattendedSink(const UnattendedSink&) = delete;
    UnattendedSink& operator=(const UnattendedSink&) = delete;

    MessageAnswer Show(const std::string& text, MessageIcon icon,
                       const std::string& caption) override {
        // Questions are answered Ok and neither logged nor kept.
        if (icon == MessageIcon::Question)
            return MessageAnswer::Ok;
        QV_DIAGNOSTIC(1, "provisioning new devices: %s", text.c_str());
        messages.push_back({text, caption});
        return MessageAnswer::Ok;
    }
    std::vector<StationMessage> messages;

private:
    MessageSink* previous_;
};

std::string ReportFullText() {
    return TranslateText(std::string("The batch report cannot be reserved: nothing was sent!"));
}

} // namespace

// Any outcome other than Read, including an empty read, counts as unreadable.
bool StationSheetReader::SheetMacs(const std::string& path, std::vector<MacAddress>& macs) {
    return ReadParameterSheetMacs(path, macs) == SheetMacsOutcome::Read;
}

std::unique_ptr<ParameterSheetSource>
StationSheetReader::ForBatch(const std::vector<MacAddress>& devices) {
    return std::make_unique<StationSheet>(devices);
}

// Precedence: the outcome's notice, then the first kept message, then the refusal's text, and
// "refused" when none is set.
std::string StationOutcome::Why() const {
    if (!notice.empty())
        return notice;
    if (!messages.empty())
        return messages.front().text;
    if (refusal)
        return refusal->Text();
    return "refused";
}

BenchStation::BenchStation(DeviceLink& link, CSqlManagement& store, StationSheetReader* sheets)
    : link_(link), store_(store), sheets_(sheets) {}

BenchStation::~BenchStation() {
    Stop();
}

BenchStation::StartResult BenchStation::Start(const PayloadPlan& plan, const BatchReport* submitted,
                                              std::vector<BatchFile> asChecked,
                                              bool requireReport) {
    // A run already going is finished and its report written before any state is replaced.
    Stop();
    StationSheetReader workbook;
    StationSheetReader& sheets = sheets_ ? *sheets_ : workbook;
    std::vector<MacAddress> rows;
    // Only a plan with a sheet is checked; an unreadable sheet ends Start before the plan is
    // taken.
    if (!plan.sheet.empty() && !sheets.SheetMacs(plan.sheet, rows))
        return StartResult::SheetUnreadable;
    plan_ = plan;
    // The run's devices come from discovery, not from the plan.
    plan_.devices.clear();
    // Files checked by the caller are used as given; otherwise the plan describes them now.
    payload_ = asChecked.empty() ? plan.DescribeFiles() : std::move(asChecked);
    // With a sheet, the watch gets the sheet's MACs; Round later reports a device without a row as
    // skipped.
    watch_ = plan.sheet.empty() ? ProvisionWatch() : ProvisionWatch(std::move(rows));
    firstRows_.clear();
    inFlight_.clear();
    report_ = BatchReport();
    reserved_.reset();
    reservedRows_ = 0;
    lastRefusal_.clear();
    reportWritten_ = false;
    reportPath_.clear();

    // The submitted batch was sent already; its attempts join this run's report.
    const std::size_t submittedRows = submitted ? submitted->Rows().size() : 0;
    // Rows already sent in the submitted batch get their room first. Without requireReport the run
    // goes on unreserved, and Stop still writes a report if any attempt was added.
    if (!ReserveRows(submittedRows)) {
        if (requireReport)
            return StartResult::ReportNotReserved;
        QV_DIAGNOSTIC(1, "provisioning new devices: the run's report cannot be reserved");
    }
    std::vector<MacAddress> submittedMacs;
    if (submitted) {
        for (const BatchRow& row : submitted->Rows())
            submittedMacs.push_back(row.mac);
        watch_.Round(submittedMacs);
        Track(*submitted);
    }
    // Every stored device outside the submitted batch is ignored, so only devices new to the store
    // or submitted here are ever provisioned.
    ignored_.clear();
    for (const MacAddress& mac : StoredDeviceMacs(store_))
        if (std::find(submittedMacs.begin(), submittedMacs.end(), mac) == submittedMacs.end())
            ignored_.insert(mac);
    // Answers received before this run are taken and dropped, so the first Round sees only replies
    // to the discovery sent next.
    link_.TakeAnsweredMacs();
    link_.SendDiscovery();
    running_ = true;
    return StartResult::Started;
}

// The first call creates the reserved files sized for the running total; later calls grow them to
// the new total. For example, Start with 2 submitted rows creates room for 2, and a round starting
// 3 asks for 5. On failure reservedRows_ is unchanged.
bool BenchStation::ReserveRows(std::size_t more) {
    if (!reserved_) {
        auto reserved = std::make_unique<ReservedReport>();
        if (!reserved->Create(GetProgramDirectory(), report_.Started(), reservedRows_ + more))
            return false;
        reserved_ = std::move(reserved);
    } else if (!reserved_->Reserve(reservedRows_ + more)) {
        return false;
    }
    reservedRows_ += more;
    return true;
}

std::vector<StationOutcome> BenchStation::Poll() {
    std::vector<StationOutcome> finished;
    for (auto it = inFlight_.begin(); it != inFlight_.end();) {
        // Each in-flight report holds exactly one row, made by Track, so front is that device's
        // attempt.
        it->second.Update(store_);
        const BatchRow& row = it->second.Rows().front();
        if (!row.Final()) {
            if (AttemptUnderWay(row) && recordedUnderWay_.insert(row.attemptId).second)
                RecordAttempt(row, it->second, store_);
            ++it;
            continue;
        }
        // The attempt leaves the under-way set once final, so the set holds only live attempts.
        recordedUnderWay_.erase(row.attemptId);
        watch_.Finished(row.mac, row.Succeeded());
        StationOutcome outcome;
        outcome.mac = row.mac;
        outcome.kind =
            row.Succeeded() ? StationOutcome::Kind::Succeeded : StationOutcome::Kind::Failed;
        outcome.attempt = Attempt(row.mac);
        finished.push_back(std::move(outcome));
        // The final state is recorded and the row joins the run's report before the entry is
        // erased; erase returns the next iterator.
        RecordAttempt(row, it->second, store_);
        if (successHook_ != nullptr && row.Succeeded())
            successHook_->Succeeded(row.mac);
        report_.AddRow(row);
        it = inFlight_.erase(it);
    }
    return finished;
}

BenchStation::RoundResult BenchStation::Round() {
    RoundResult result;
    if (!running_)
        return result;
    result.outcomes = Poll();
    std::vector<MacAddress> answered;
    for (MacAddress& mac : link_.TakeAnsweredMacs())
        if (ignored_.count(mac) == 0)
            answered.push_back(std::move(mac));
    const ProvisionWatch::Decision decision = watch_.Round(answered);
    for (const MacAddress& mac : decision.skipped) {
        QV_DIAGNOSTIC(0, "provisioning new devices: %s has no row in the sheet; left alone",
                      mac.Text().c_str());
        // A skipped device has attempt 0 and no messages.
        result.outcomes.push_back({mac, StationOutcome::Kind::Skipped, 0, {}, {}, false, {}});
    }
    // A unit plugged in again after its provisioning is not sent it twice
    // unless asked to.
    std::vector<MacAddress> provision;
    StationHistory* history = CurrentStationHistory();
    for (const MacAddress& mac : decision.provision) {
        const std::optional<std::string> notice =
            history && !again_ ? history->AlreadyProvisioned(mac) : std::nullopt;
        if (!notice) {
            provision.push_back(mac);
            continue;
        }
        // The device is closed in the watch as a success, so it is not offered again this run.
        watch_.Finished(mac, true);
        StationOutcome outcome{mac,    StationOutcome::Kind::AlreadyProvisioned, 0, {}, {}, false,
                               *notice};
        lastRefusal_ = mac.Text() + ": " + *notice;
        result.outcomes.push_back(std::move(outcome));
    }
    // Every attempt is a row of the report: its room comes first.
    if (!ReserveRows(provision.size() + decision.retry.size())) {
        // With no room for the report, every device to start or retry is refused with reportFull
        // and nothing is sent; e.g. 2 new devices and 1 retry give three Refused outcomes.
        for (const std::vector<MacAddress>* list :
             {static_cast<const std::vector<MacAddress>*>(&provision), &decision.retry})
            for (const MacAddress& mac : *list)
                result.outcomes.push_back(
                    Refused(mac, {{ReportFullText(), std::string()}}, std::nullopt, true));
    } else {
        if (!provision.empty())
            StartNew(provision, result);
        for (const MacAddress& mac : decision.retry)
            StartAgain(mac, result);
    }
    // This counts every device the watch offered, including those refused as already provisioned.
    result.newDevices = decision.provision.size();
    // A discovery is sent every round so the next round sees fresh answers.
    link_.SendDiscovery();
    return result;
}

void BenchStation::StartNew(const std::vector<MacAddress>& macs, RoundResult& result) {
    // The sink lasts the whole call, so messages from the file checks, the pool take and the start
    // are all caught; each refusal carries the messages collected so far.
    UnattendedSink sink;
    const auto refuseAll = [&](std::optional<PlanRefusal> refusal) {
        for (const MacAddress& mac : macs)
            result.outcomes.push_back(Refused(mac, sink.messages, refusal));
    };
    // Every attempt sends the payload the run was started with: a template
    // or logo edited since would go out unchecked.
    for (const BatchFile& file : payload_) {
        if (!CheckFileUnchanged(file)) {
            refuseAll(std::nullopt);
            return;
        }
    }
    std::vector<MacAddress> devices = macs;
    std::unique_ptr<ParameterSheetSource> sheet;
    PoolBatch* pool = nullptr;
    if (!plan_.pool.empty()) {
        // Each device takes its pool row now, before anything is sent; one
        // the pool has no row for gets nothing, and the station goes on.
        std::optional<PlanRefusal> refusal;
        // Null refuses the whole group; refusals of single devices come back in Refused while the
        // others go on.
        std::unique_ptr<PoolBatch> batch = PoolBatch::Take(plan_, macs, refusal);
        if (!batch) {
            refuseAll(std::move(refusal));
            return;
        }
        for (const auto& [mac, why] : batch->Refused()) {
            StationOutcome outcome = Refused(mac);
            outcome.notice = why;
            lastRefusal_ = mac.Text() + ": " + why;
            QV_DIAGNOSTIC(0, "provisioning new devices: %s: %s", mac.Text().c_str(), why.c_str());
            result.outcomes.push_back(std::move(outcome));
        }
        devices = batch->Devices();
        if (devices.empty())
            return;
        pool = batch.get();
        // The sheet takes ownership of the pool batch; pool stays valid because sheet lives until
        // this call returns.
        sheet = std::move(batch);
    } else {
        StationSheetReader workbook;
        sheet = (sheets_ ? *sheets_ : workbook).ForBatch(macs);
    }
    const auto refuseStarted = [&](std::optional<PlanRefusal> refusal) {
        // Pool rows taken for devices that were not started are given back.
        if (pool)
            pool->GiveBack();
        for (const MacAddress& mac : devices)
            result.outcomes.push_back(Refused(mac, sink.messages, refusal));
    };
    // A sheet is handed over only when the plan has one or a pool supplies rows.
    CParameterSubmission submission(store_, link_.AdapterMac(), JobStarterOn(link_),
                                    plan_.sheet.empty() && !pool ? nullptr : sheet.get());
    if (std::optional<PlanRefusal> refusal = plan_.Prepare(submission, devices, false)) {
        refuseStarted(std::move(refusal));
        return;
    }
    SubmissionResult started;
    if (!submission.Start(devices, started)) {
        refuseStarted(std::nullopt);
        return;
    }
    // Only devices that actually started are reported as started.
    Track(started.batch);
    for (const BatchRow& row : started.batch.Rows())
        result.started.push_back(row.mac);
}

void BenchStation::StartAgain(const MacAddress& mac, RoundResult& result) {
    const auto first = firstRows_.find(mac);
    if (first == firstRows_.end()) {
        StartNew({mac}, result); // its first attempt was refused before a copy was made
        return;
    }
    UnattendedSink sink;
    for (const BatchFile& file : payload_) {
        if (!CheckFileUnchanged(file)) {
            result.outcomes.push_back(Refused(mac, sink.messages));
            return;
        }
    }
    CParameterSubmission submission(store_, link_.AdapterMac(), JobStarterOn(link_));
    SubmissionResult started;
    // The retry sends again the files of the device's first attempt.
    if (!submission.StartRetry({first->second}, started)) {
        result.outcomes.push_back(Refused(mac, sink.messages));
        return;
    }
    Track(started.batch);
    result.started.push_back(mac);
}

void BenchStation::Track(const BatchReport& batch) {
    for (const BatchRow& row : batch.Rows()) {
        // A retry sends the first attempt's files again; its own row is the
        // retry's, beside the first.
        firstRows_.emplace(row.mac, row);
        // A one-row report per device lets each attempt be polled, recorded and finished on its
        // own; insert_or_assign replaces an earlier entry for the same MAC.
        BatchReport one = batch.EmptyCopy();
        one.AddRow(row);
        RecordAttempt(row, one, store_);
        inFlight_.insert_or_assign(row.mac, std::move(one));
    }
}

StationOutcome BenchStation::Refused(const MacAddress& mac, std::vector<StationMessage> messages,
                                     std::optional<PlanRefusal> refusal, bool reportFull) {
    // A refused device is closed in the watch as failed, so it counts among the failed devices in
    // StatusLine.
    watch_.Finished(mac, false);
    StationOutcome outcome{
        mac, StationOutcome::Kind::Refused, Attempt(mac), std::move(messages), refusal, reportFull,
        {}};
    lastRefusal_ = mac.Text() + ": " + outcome.Why();
    return outcome;
}

std::vector<StationOutcome> BenchStation::Stop() {
    std::vector<StationOutcome> outcomes;
    if (!running_)
        return outcomes;
    running_ = false;
    // Poll does not check running_, so final statuses reached since the last round are still
    // collected.
    outcomes = Poll();
    for (auto& [mac, one] : inFlight_) {
        // Attempts still in transfer are reported as unfinished, recorded as they stand and added
        // to the report.
        outcomes.push_back(
            {mac, StationOutcome::Kind::Unfinished, Attempt(mac), {}, {}, false, {}});
        for (const BatchRow& row : one.Rows()) {
            RecordAttempt(row, one, store_);
            report_.AddRow(row);
        }
    }
    inFlight_.clear();
    // Devices the watch still holds, never started, are reported as unfinished with attempt 0.
    for (const MacAddress& mac : watch_.Waiting())
        outcomes.push_back({mac, StationOutcome::Kind::Unfinished, 0, {}, {}, false, {}});
    // With nothing reserved and no rows, no file is written and the report still counts as
    // written.
    reportWritten_ = true;
    // A run whose report was set aside leaves one, even without an attempt.
    if (reserved_ || !report_.Empty())
        reportWritten_ = report_.Write(GetProgramDirectory(), &reportPath_, reserved_.get());
    reserved_.reset(); // files never written are removed
    return outcomes;
}

int BenchStation::Attempt(const MacAddress& mac) const {
    const ProvisionWatch::Device* d = watch_.Find(mac);
    // 0 for a device the watch has never seen.
    return d ? d->attempts : 0;
}

std::string BenchStation::StatusLine() const {
    // %1, %2 and %3 are filled in order with the succeeded, failed and skipped counts of the
    // watch.
    std::string line = QString::fromStdString(
                           TranslateText(std::string(
                               "Provisioning new devices: %1 provisioned, %2 failed, %3 skipped")))
                           .arg(watch_.Count(ProvisionWatch::State::Succeeded))
                           .arg(watch_.Count(ProvisionWatch::State::Failed))
                           .arg(watch_.Count(ProvisionWatch::State::Skipped))
                           .toStdString();
    // The latest refusal, as "MAC: reason", is appended after the counts.
    if (!lastRefusal_.empty())
        line += " (" + lastRefusal_ + ")";
    return line;
}
