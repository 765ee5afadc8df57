#pragma once

#include "payload/BatchReport.h"
#include "payload/ProvisionWatch.h"
#include "station/PayloadPlan.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class CSqlManagement;
class DeviceLink;
class ParameterSheetSource;
class ReservedReport;
class UnitSuccessHook;

// Where a station reads a sheet: its MAC rows, and the rows of one batch.
// The workbook layer by default (the radio columns taken from the sheet's
// header, the sheet never opened in another program); tests hand in their own.
class StationSheetReader {
public:
    virtual ~StationSheetReader() = default;
    // The MAC texts of the sheet's rows; false when they cannot be read.
    virtual bool SheetMacs(const std::string& path, std::vector<MacAddress>& macs);
    virtual std::unique_ptr<ParameterSheetSource> ForBatch(const std::vector<MacAddress>& devices);
};

// A message a station's unattended submission gave instead of showing it.
struct StationMessage {
    std::string text;
    std::string caption;
};

// What became of one device in a round (or at the stop).
struct StationOutcome {
    enum class Kind { Succeeded, Failed, Skipped, Refused, Unfinished, AlreadyProvisioned };
    MacAddress mac;
    Kind kind = Kind::Refused;
    int attempt = 0; // 1 the first, 2.. the retries; 0 never started
    // Refused: the messages of the refused submission, in order, and the
    // refusal of the payload when Prepare refused it.
    std::vector<StationMessage> messages;
    std::optional<PlanRefusal> refusal;
    bool reportFull = false; // refused because the run's report had no room for it
    // AlreadyProvisioned: "already provisioned (DATE, STATION)"; Refused
    // for want of a pool row: "no free row in pool NAME".
    std::string notice;
    // The first message or the refusal's text; "refused" when none said why.
    std::string Why() const;
};

// A bench station: after Start, every device that answers the segment's
// discovery for the first time gets the plan's payload (with a sheet: its
// own row; a device without a row is skipped), and a failed device that was
// unplugged and comes back is tried again with the same files as its first
// attempt (ProvisionWatch decides). The window's "Keep provisioning new
// devices" and quorvantix-cli watch both run one. Each attempt is a row of
// the run's report (a retry is a row of its own beside the first attempt's),
// whose files are made at Start and whose room grows before each round's
// attempts start; the report is written at Stop. The template and logo must
// stay as they were at the start: a device is refused while either changed.
// Messages of these unattended submissions never open a window: each goes
// into the outcome of the device it refused. Main thread only.
class BenchStation {
public:
    BenchStation(DeviceLink& link, CSqlManagement& store, StationSheetReader* sheets = nullptr);
    ~BenchStation();
    BenchStation(const BenchStation&) = delete;
    BenchStation& operator=(const BenchStation&) = delete;

    // Starts watching with plan. submitted: a batch already sent with the
    // same payload, whose devices are in transfer and join the run's report;
    // the devices in the store besides them were left unticked on purpose and
    // stay out of the run. asChecked: the template and logo as they were
    // checked (PayloadPlan::DescribeFiles), else as they are now. With a
    // sheet, SheetUnreadable (and nothing runs) when its rows cannot be
    // read. The run's report files are made first: with requireReport,
    // ReportNotReserved (and nothing runs) when they cannot be; without, the
    // run goes on and each round tries again before it starts anything. A
    // running station is stopped first. Drains the answers heard so far and
    // sends the first discovery.
    enum class StartResult { Started, SheetUnreadable, ReportNotReserved };
    StartResult Start(const PayloadPlan& plan, const BatchReport* submitted = nullptr,
                      std::vector<BatchFile> asChecked = {}, bool requireReport = false);
    // With again, a device whose last recorded attempt succeeded is
    // provisioned like any other; without (the default) it is reported
    // AlreadyProvisioned ("already provisioned (DATE, STATION)" as its Why())
    // and nothing is sent to it.
    void ProvisionAgain(bool again) { again_ = again; }
    // Told of each attempt that ends in success, once (null: none); the hook
    // must outlive the station or be unset first.
    void SetSuccessHook(const UnitSuccessHook* hook) { successHook_ = hook; }
    // Whether the run's report files are made.
    bool ReportReserved() const { return reserved_ != nullptr; }

    struct RoundResult {
        std::vector<MacAddress> started;      // devices whose jobs started now
        std::vector<StationOutcome> outcomes; // finished, skipped and refused, in order
        std::size_t newDevices = 0;           // devices heard for the first time that were due now
    };
    // One search interval: follows the attempts in transfer, takes the
    // devices that answered the last discovery, starts what ProvisionWatch
    // asks for, and sends the next discovery.
    RoundResult Round();
    // The attempts that became final since the last look.
    std::vector<StationOutcome> Poll();
    // Ends the run: attempts in transfer and devices still waiting are
    // unfinished; writes the run's report (when its files were set aside or
    // any device was tried).
    std::vector<StationOutcome> Stop();
    bool Running() const { return running_; }
    // Whether the last Stop wrote its report (or had none to write), and where.
    bool ReportWritten() const { return reportWritten_; }
    const std::string& ReportPath() const { return reportPath_; }

    std::size_t Count(ProvisionWatch::State state) const { return watch_.Count(state); }
    std::size_t InTransfer() const { return inFlight_.size(); }
    std::size_t WaitingCount() const { return watch_.Waiting().size(); }
    std::size_t RoundsSeen() const { return watch_.RoundsSeen(); }
    int Attempt(const MacAddress& mac) const;
    const BatchReport& Report() const { return report_; }
    // "Provisioning new devices: N provisioned, F failed, S skipped", and the
    // last refusal or notice ("MAC: why").
    std::string StatusLine() const;

private:
    void Track(const BatchReport& batch);
    StationOutcome Refused(const MacAddress& mac, std::vector<StationMessage> messages = {},
                           std::optional<PlanRefusal> refusal = std::nullopt,
                           bool reportFull = false);
    void StartNew(const std::vector<MacAddress>& macs, RoundResult& result);
    void StartAgain(const MacAddress& mac, RoundResult& result);
    bool ReserveRows(std::size_t more);

    DeviceLink& link_;
    CSqlManagement& store_;
    StationSheetReader* sheets_;
    bool running_ = false;
    bool again_ = false;
    PayloadPlan plan_;
    std::vector<BatchFile> payload_; // the template and logo at the start
    ProvisionWatch watch_;
    // Each device's first attempt: the files a retry sends.
    std::map<MacAddress, BatchRow> firstRows_;
    std::map<MacAddress, BatchReport> inFlight_;
    std::set<std::string> recordedUnderWay_; // attempts in flight recorded once under way
    std::set<MacAddress> ignored_;
    BatchReport report_;
    std::unique_ptr<ReservedReport> reserved_;
    std::size_t reservedRows_ = 0;
    std::string lastRefusal_;
    bool reportWritten_ = false;
    std::string reportPath_;
    const UnitSuccessHook* successHook_ = nullptr;
};
