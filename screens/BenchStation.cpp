#include "screens/BenchStation.h"

#include "base/Language.h"
#include "base/MessageSeam.h"
#include "base/OperationLog.h"
#include "base/ProgramDirectory.h"
#include "payload/ReservedReport.h"
#include "records/CSqlManagement.h"
#include "records/DeviceRecord.h"
#include "screens/ScreenSeams.h"

#include <algorithm>
#include <set>

namespace {

// The messages of a submission nobody watches: the operator answered the
// question once in the dialog, and a refusal must not stop the station
// behind a modal box. Each text goes to the diagnostic log.
class UnattendedSink : public MessageSink {
public:
    UnattendedSink() : previous_(SetMessageSink(this)) {}
    ~UnattendedSink() override { SetMessageSink(previous_); }
    UnattendedSink(const UnattendedSink&) = delete;
    UnattendedSink& operator=(const UnattendedSink&) = delete;

    MessageAnswer Show(const std::string& text, MessageIcon icon, const std::string&) override {
        if (icon == MessageIcon::Question)
            return MessageAnswer::Ok;
        QV_DIAGNOSTIC(1, "provisioning new devices: %s", text.c_str());
        if (first.empty())
            first = text;
        return MessageAnswer::Ok;
    }
    std::string first;

private:
    MessageSink* previous_;
};

} // namespace

CBenchStation::~CBenchStation() {
    Stop();
}

CSqlManagement& CBenchStation::Store() const {
    return m_store ? *m_store : *CSqlManagement::GetInstance();
}

bool CBenchStation::Start(const SubmissionInput& payload, const BatchReport& submitted) {
    Stop();
    std::vector<MacAddress> rows;
    if (!payload.sheetPath.empty() &&
        !CurrentParameterSheetBackend().SheetMacs(payload.sheetPath, rows))
        return false;
    m_payload = payload;
    m_payload.devices.clear();
    m_watch = payload.sheetPath.empty() ? ProvisionWatch() : ProvisionWatch(std::move(rows));
    m_firstRows.clear();
    m_inFlight.clear();
    m_report = BatchReport();
    m_reserved.reset();
    m_reservedRows = 0;
    m_lastRefusal.clear();
    // The submitted batch was sent already; its attempts join this run's report.
    if (!ReserveRows(submitted.Rows().size()))
        QV_DIAGNOSTIC(1, "provisioning new devices: the run's report cannot be reserved");

    // The submitted devices are in transfer; the devices the operator left
    // unticked on the list were left on purpose and stay out of the run.
    std::vector<MacAddress> submittedMacs;
    for (const BatchRow& row : submitted.Rows())
        submittedMacs.push_back(row.mac);
    m_watch.Round(submittedMacs);
    Track(submitted);
    m_ignored.clear();
    for (const MacAddress& mac : StoredDeviceMacs(Store()))
        if (std::find(submittedMacs.begin(), submittedMacs.end(), mac) == submittedMacs.end())
            m_ignored.insert(mac);
    ScreenLink& link = CurrentScreenLink();
    link.TakeAnsweredMacs();
    link.SendDiscovery();
    m_running = true;
    return true;
}

void CBenchStation::Stop() {
    if (!m_running)
        return;
    m_running = false;
    Follow();
    for (auto& [mac, batch] : m_inFlight)
        for (const BatchRow& row : batch.Rows())
            m_report.AddRow(row);
    m_inFlight.clear();
    if (!m_report.Empty())
        m_report.Write(GetProgramDirectory(), nullptr, m_reserved.get());
    m_reserved.reset(); // files never written are removed
}

bool CBenchStation::ReserveRows(std::size_t more) {
    if (!m_reserved) {
        auto reserved = std::make_unique<ReservedReport>();
        if (!reserved->Create(GetProgramDirectory(), m_report.Started(), m_reservedRows + more))
            return false;
        m_reserved = std::move(reserved);
    } else if (!m_reserved->Reserve(m_reservedRows + more)) {
        return false;
    }
    m_reservedRows += more;
    return true;
}

void CBenchStation::Follow() {
    for (auto it = m_inFlight.begin(); it != m_inFlight.end();) {
        it->second.Update(Store());
        const BatchRow& row = it->second.Rows().front();
        if (!row.Final()) {
            ++it;
            continue;
        }
        m_watch.Finished(row.mac, row.Succeeded());
        m_report.AddRow(row);
        it = m_inFlight.erase(it);
    }
}

std::vector<MacAddress> CBenchStation::Round() {
    if (!m_running)
        return {};
    Follow();
    ScreenLink& link = CurrentScreenLink();
    std::vector<MacAddress> answered;
    for (MacAddress& mac : link.TakeAnsweredMacs())
        if (m_ignored.count(mac) == 0)
            answered.push_back(std::move(mac));
    const ProvisionWatch::Decision decision = m_watch.Round(answered);
    for (const MacAddress& mac : decision.skipped)
        QV_DIAGNOSTIC(0, "provisioning new devices: %s has no row in the sheet; left alone",
                      mac.Text().c_str());
    std::vector<MacAddress> started;
    if (!decision.provision.empty())
        StartNew(decision.provision);
    for (const MacAddress& mac : decision.retry)
        StartAgain(mac);
    for (const std::vector<MacAddress>* list : {&decision.provision, &decision.retry})
        for (const MacAddress& mac : *list)
            if (m_inFlight.count(mac) != 0)
                started.push_back(mac);
    link.SendDiscovery();
    return started;
}

void CBenchStation::StartNew(const std::vector<MacAddress>& macs) {
    if (!ReserveRows(macs.size())) {
        for (const MacAddress& mac : macs)
            Refused(mac, TranslateText(std::string(
                             "The batch report cannot be reserved: nothing was sent!")));
        return;
    }
    UnattendedSink sink;
    SubmissionInput input = m_payload;
    input.devices = macs;
    ParameterSheetBackend& sheet = CurrentParameterSheetBackend();
    sheet.SetBatch(macs);
    ScreenLink& link = CurrentScreenLink();
    CParameterSubmission submission(
        Store(), link.AdapterMac(),
        [&link](const TransferJob& job, TransferPrepare prepare) {
            return link.StartJob(job, std::move(prepare));
        },
        &sheet);
    SubmissionResult result;
    if (!submission.Prepare(input) || !submission.Start(macs, result)) {
        for (const MacAddress& mac : macs)
            Refused(mac, sink.first);
        return;
    }
    Track(result.batch);
}

void CBenchStation::StartAgain(const MacAddress& mac) {
    const auto first = m_firstRows.find(mac);
    if (first == m_firstRows.end()) {
        StartNew({mac}); // its first attempt was refused before a copy was made
        return;
    }
    if (!ReserveRows(1)) {
        Refused(mac, TranslateText(
                         std::string("The batch report cannot be reserved: nothing was sent!")));
        return;
    }
    UnattendedSink sink;
    ScreenLink& link = CurrentScreenLink();
    CParameterSubmission submission(Store(), link.AdapterMac(),
                                    [&link](const TransferJob& job, TransferPrepare prepare) {
                                        return link.StartJob(job, std::move(prepare));
                                    });
    SubmissionResult result;
    if (!submission.StartRetry({first->second}, result)) {
        Refused(mac, sink.first);
        return;
    }
    Track(result.batch);
}

void CBenchStation::Track(const BatchReport& batch) {
    for (const BatchRow& row : batch.Rows()) {
        m_firstRows.emplace(row.mac, row);
        BatchReport one(batch.Started());
        one.AddRow(row);
        m_inFlight.insert_or_assign(row.mac, std::move(one));
    }
}

void CBenchStation::Refused(const MacAddress& mac, const std::string& why) {
    m_watch.Finished(mac, false);
    m_lastRefusal = mac.Text() + ": " + (why.empty() ? std::string("refused") : why);
}

QString CBenchStation::StatusLine() const {
    QString line = QString::fromStdString(
                       TranslateText(std::string(
                           "Provisioning new devices: %1 provisioned, %2 failed, %3 skipped")))
                       .arg(m_watch.Count(ProvisionWatch::State::Succeeded))
                       .arg(m_watch.Count(ProvisionWatch::State::Failed))
                       .arg(m_watch.Count(ProvisionWatch::State::Skipped));
    if (!m_lastRefusal.empty())
        line += QStringLiteral(" (") + QString::fromStdString(m_lastRefusal) + QStringLiteral(")");
    return line;
}
