// quorvantix-cli watch: a bench station. The payload is checked once as push
// checks it; then the segment is searched every interval until a stop
// signal, and each device that answers for the first time gets the payload
// at once. A failed device that was unplugged and comes back is tried again.
// Every attempt is a row of the run's batch report, written at the end.

#include "app/cli/CliCommand.h"
#include "app/cli/CliHistory.h"
#include "app/cli/CliLabels.h"
#include "app/cli/CliOptions.h"
#include "app/cli/CliPayload.h"
#include "app/cli/CliProgress.h"
#include "app/cli/CliSupport.h"
#include "app/cli/PushFollow.h"
#include "base/ProgramDirectory.h"
#include "payload/ProvisionWatch.h"
#include "payload/Submission.h"
#include "records/CSqlManagement.h"
#include "records/DeviceRecord.h"
#include "station/BenchStation.h"
#include "station/DeviceLink.h"
#include "station/PayloadPlan.h"
#include "station/StationAccounts.h"
#include "station/UnitSuccessHook.h"

#include <QDateTime>
#include <QJsonObject>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

const CliHelp kHelp{
    "watch",
    "--adapter IFACE [--config FILE.xml] [--sheet FILE.xls | --pool NAME] [--logo FILE.jpg] "
    "[OPTIONS]",
    "A bench station: checks the payload once as push does (nothing is sent when it is\n"
    "refused), then searches the segment every interval until SIGINT, SIGTERM or SIGHUP.\n"
    "Each device that answers for the first time in this run gets the configuration template\n"
    "(with --sheet: rewritten from its own row) and/or the logo at once. With --sheet, a device\n"
    "without a row is reported once as skipped and left alone. A device whose attempt failed\n"
    "is tried again, with the same files, when it answers after three silent intervals (it\n"
    "was unplugged and plugged again), at most three times. The template and the logo must\n"
    "stay as they were at the start: a device is refused while either has changed. At the\n"
    "stop, the run's report (one row per attempt) is written to Log/<date>/batch-<time>.json\n"
    "and .csv; its files are made when the run starts, and each interval sets room aside in\n"
    "them for the attempts it starts (a device is refused when that room cannot be had).\n"
    "At most 32 devices heard for the first time are started per interval; the others wait\n"
    "for the next intervals, in the order they were first heard. A device whose last\n"
    "attempt in the history succeeded is not sent anything again unless --again.\n"
    "With --pool NAME (and --config) every device gets the row it holds in that account pool,\n"
    "else the pool's next free row, taken when its job starts; a device the pool has no row\n"
    "for gets nothing (\"MAC: no free row in pool NAME\" on stderr, outcome refused) and the\n"
    "station goes on. A sheet's row that would give a PPPoE user name or LOID the history\n"
    "records as given to another device is refused unless --reuse-accounts.\n"
    "--labels makes the label of each device that succeeds (Label.ini: PDF and ZPL named after\n"
    "its MAC, mode 0600) in Labels/<date>/ of the working folder, or DIR with --label-dir DIR;\n"
    "labels carry the device's keys and passwords from its sheet or pool row (else the\n"
    "template's).",
    "one line per outcome, as it happens, fields separated by tabs:\n"
    "  MAC  outcome  attempt  logo status  configuration status\n"
    "outcomes: succeeded, failed (every file final, one not OperateSuccess),\n"
    "  skipped (no row in the sheet; attempt 0), refused (the payload could not be\n"
    "  prepared for it, or the template or logo changed since the start; the reason on\n"
    "  stderr), unfinished (still in transfer, or still waiting to be started, at the\n"
    "  stop; attempt 0 when never started), already-provisioned (its last attempt in\n"
    "  the history succeeded; \"MAC: already provisioned (DATE, STATION)\" on stderr)\n"
    "attempt: 1 the first, 2 to 4 the retries\n"
    "--events: instead, one JSON line per change of a file's status or bytes, as push:\n"
    "  {\"device\":..,\"file\":\"logo\",\"status\":..,\"bytes\":..,\"total\":..,\"time\":..}\n"
    "  and one per outcome: {\"device\":..,\"outcome\":..,\"attempt\":..,\"time\":..}\n"
    "  and one per interval that started or left waiting a new device:\n"
    "  {\"round\":..,\"started\":..,\"waiting\":..,\"time\":..}\n"
    "the report's path is named on stderr; with --labels, each label file\n"
    "(\"watch: MAC: label PATH\")",
    "0  stopped by SIGINT/SIGTERM/SIGHUP, and every device sent the payload ended in success\n"
    "1  a device's last attempt failed, was refused or was unfinished at the stop, the\n"
    "   record store or the adapter could not be used, or the run's report could not be\n"
    "   reserved or written\n"
    "2  usage error or refused input (message on stderr, nothing sent)"};

// Filled by ParseArgs and read by RunWatch and WatchPrinter. The plan carries the files, the sheet
// or pool, and the config path; intervalSeconds stays within 1 to 3600 because ParseArgs
// range-checks it.
struct WatchOptions {
    PayloadPlan plan;
    std::string adapter;
    int intervalSeconds = 2;
    bool events = false;
    bool quiet = false;
    bool again = false;
    bool labels = false;
    std::string labelDir; // empty: Labels/<date>/ of the working folder
};

// Returns -1 when the run should go on; any other value is the exit code RunWatch returns at once.
int ParseArgs(const std::vector<std::string>& args, WatchOptions& o) {
    CliOptions options(
        kHelp,
        {{"adapter", "IFACE", "the adapter's interface name (see adapters)"},
         {"config", "FILE.xml", "the configuration template"},
         {"logo", "FILE.jpg", "the logo (at most 6000 bytes, 229 x 51 pixels)"},
         {"sheet", "FILE.xls", "the parameter sheet: only its rows' devices get the payload"},
         {"pool", "NAME", "an account pool: each new device takes its next free row"},
         {"reuse-accounts", nullptr,
          "send accounts the history records as given to other devices before"},
         {"interval", "SECONDS", "time between searches (default 2)"},
         {"again", nullptr, "provision again devices the history says were provisioned"},
         {"events", nullptr, "print JSON lines of every status or progress change"},
         {"q,quiet", nullptr, "no progress and no notices on stderr"},
         {"labels", nullptr, "make the label of each device that succeeds"},
         {"label-dir", "DIR", "--labels: write the labels into DIR (made 0700)"}});
    if (int rc = options.Parse(args); rc >= 0)
        return rc;
    if (!options.Positional().empty())
        return options.UsageError("unexpected argument " + options.Positional().front());
    // Count accepts only 1 to 3600 seconds for --interval, and leaves the default of 2 when the
    // option is absent.
    if (!options.Count("interval", 1, 3600, o.intervalSeconds))
        return kExitRefused;
    o.adapter = options.Value("adapter");
    TakePayloadOptions(options, o.plan);
    o.events = options.Has("events");
    o.quiet = options.Has("quiet");
    o.again = options.Has("again");
    o.labelDir = options.Value("label-dir");
    // Giving only --label-dir also turns labels on.
    o.labels = options.Has("labels") || options.Has("label-dir");
    if (options.Has("label-dir") && o.labelDir.empty())
        return options.UsageError("--label-dir needs a folder");
    if (o.adapter.empty())
        return options.UsageError("--adapter is required");
    // A device gets its values from one source only, so --sheet and --pool cannot both be given; a
    // pool's rows are written into the template, which is why --pool needs --config.
    if (!o.plan.pool.empty() && !o.plan.sheet.empty())
        return options.UsageError("give --sheet or --pool, not both");
    if (!o.plan.pool.empty() && o.plan.config.empty())
        return options.UsageError("--pool needs --config FILE.xml");
    return -1;
}

// Local time with milliseconds, for the "time" field of every event line.
QString NowText() {
    return QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
}

// The station's outcomes as lines on stdout (and reasons on stderr).
class WatchPrinter {
public:
    // Holds references to RunWatch's options, store and station, so it must not outlive them; all
    // of them live in RunWatch's scope.
    WatchPrinter(const WatchOptions& o, CSqlManagement& store, const BenchStation& station)
        : o_(o), store_(store), station_(station) {}

    // Called with each batch of outcomes the station hands back. Outcomes refused because the
    // report had no room are summed into one stderr line per call. Every other outcome is then
    // printed in order, with its reason.
    void Print(const std::vector<StationOutcome>& outcomes) {
        std::size_t reportFull = 0;
        for (const StationOutcome& outcome : outcomes)
            reportFull += outcome.reportFull ? 1 : 0;
        if (reportFull != 0 && !o_.quiet)
            std::fprintf(stderr,
                         "watch: the batch report could not be reserved; %zu device(s) not "
                         "started\n",
                         reportFull);
        // Points at the last messages shown in this call. When three devices are refused for the
        // same reason, the first shows the messages and the next two match told and print only
        // their outcome lines.
        const std::vector<StationMessage>* told = nullptr;
        for (const StationOutcome& outcome : outcomes) {
            // Sticky for the whole run: once any refused or unfinished outcome is seen, the run
            // exits with kExitFailed.
            if (outcome.kind == StationOutcome::Kind::Refused ||
                outcome.kind == StationOutcome::Kind::Unfinished)
                unsettled_ = true;
            // A refusal with its own notice gets a one-line reason. A refusal because the report
            // was full is covered by the summary line above and shows no messages.
            if (outcome.kind == StationOutcome::Kind::Refused && !outcome.notice.empty()) {
                if (!o_.quiet)
                    std::fprintf(stderr, "watch: %s: %s\n", outcome.mac.Text().c_str(),
                                 outcome.notice.c_str());
            } else if (outcome.kind == StationOutcome::Kind::Refused && !outcome.reportFull &&
                       (told == nullptr || !SameMessages(*told, outcome.messages))) {
                // One refused start of several devices says why once.
                for (const StationMessage& m : outcome.messages)
                    sink_.Show(m.text, MessageIcon::Exclamation, m.caption);
                // RefusePlan is used here only to print the plan's refusal; its return code is
                // dropped because the station keeps running.
                if (outcome.refusal)
                    RefusePlan("watch", *outcome.refusal);
                told = &outcome.messages;
            }
            if (outcome.kind == StationOutcome::Kind::AlreadyProvisioned && !o_.quiet)
                std::fprintf(stderr, "watch: %s: %s\n", outcome.mac.Text().c_str(),
                             outcome.notice.c_str());
            // Every outcome gets its line or JSON event, whatever branch ran above.
            PrintOutcome(outcome);
        }
    }

    // With --events, emits a round line only when this round started a new device or devices are
    // still waiting; quiet rounds print nothing.
    void PrintRound(const BenchStation::RoundResult& round) {
        if (!o_.events || (round.newDevices == 0 && station_.WaitingCount() == 0))
            return;
        QJsonObject line;
        // The numbers go in as doubles because QJsonValue stores every number that way.
        line.insert(QStringLiteral("round"), static_cast<double>(station_.RoundsSeen()));
        line.insert(QStringLiteral("started"), static_cast<double>(round.newDevices));
        line.insert(QStringLiteral("waiting"), static_cast<double>(station_.WaitingCount()));
        line.insert(QStringLiteral("time"), NowText());
        PrintJson(line);
    }

    // Rebuilt on every poll from the station's current counts, so the line tracks transfers as
    // they progress.
    void ShowProgress(CliProgress& progress) const {
        progress.Show("round " + std::to_string(station_.RoundsSeen()) + ": " +
                      std::to_string(station_.Count(ProvisionWatch::State::Succeeded)) +
                      " provisioned, " +
                      std::to_string(station_.Count(ProvisionWatch::State::Failed)) + " failed, " +
                      std::to_string(station_.InTransfer()) + " in transfer, " +
                      std::to_string(station_.WaitingCount()) + " waiting, " +
                      std::to_string(station_.Count(ProvisionWatch::State::Skipped)) + " skipped");
    }

    bool Unsettled() const { return unsettled_; }

private:
    // Compares in order on text and caption; the same messages in another order count as different
    // and are shown again.
    static bool SameMessages(const std::vector<StationMessage>& a,
                             const std::vector<StationMessage>& b) {
        if (a.size() != b.size())
            return false;
        for (std::size_t k = 0; k < a.size(); ++k)
            if (a[k].text != b[k].text || a[k].caption != b[k].caption)
                return false;
        return true;
    }

    // The enum's integer value indexes kNames, so the array must follow the order of
    // StationOutcome::Kind's enumerators. A new kind needs its name added here.
    void PrintOutcome(const StationOutcome& outcome) {
        static const char* const kNames[] = {"succeeded", "failed",     "skipped",
                                             "refused",   "unfinished", "already-provisioned"};
        const char* name = kNames[static_cast<int>(outcome.kind)];
        if (o_.events) {
            QJsonObject line;
            line.insert(QStringLiteral("device"), JsonText(outcome.mac.Text()));
            line.insert(QStringLiteral("outcome"), QLatin1String(name));
            line.insert(QStringLiteral("attempt"), outcome.attempt);
            line.insert(QStringLiteral("time"), NowText());
            PrintJson(line);
            return;
        }
        // The logo and configuration statuses are read from the store when the line is printed,
        // not carried in the outcome.
        std::printf("%s\t%s\t%d\t%s\t%s\n", outcome.mac.Text().c_str(), name, outcome.attempt,
                    StatusText(store_.GetLogStatus(outcome.mac)).c_str(),
                    StatusText(store_.GetParaStatus(outcome.mac)).c_str());
        // Flushed after each line so a program reading the pipe sees each outcome as it happens.
        std::fflush(stdout);
    }

    const WatchOptions& o_;
    CSqlManagement& store_;
    const BenchStation& station_;
    PushMessageSink sink_;
    bool unsettled_ = false; // an attempt was refused or unfinished
};

// Goes through a fixed order: parse the options, check the files, the sheet or pool, and a trial
// preparation, arm the labels, then select the adapter and start the station. Only then does it
// poll and search until a stop signal, print what is left, and report. Every refusal before Start
// returns before anything is sent.
int RunWatch(const std::vector<std::string>& args) {
    WatchOptions o;
    if (int rc = ParseArgs(args, o); rc >= 0)
        return rc;
    PayloadPlan& plan = o.plan;

    // The payload as it is now, before it is checked: what every attempt
    // must still find.
    std::vector<BatchFile> asChecked = plan.DescribeFiles();

    PushMessageSink sink;
    ScopedSink scoped(&sink);
    if (const std::optional<PlanRefusal> refusal = plan.CheckFiles())
        return RefusePlan("watch", *refusal);
    // From here on a stop signal only sets the flag that StopRequested reads, which both loops
    // below test.
    CatchStopSignals();

    // When the record store cannot be opened the run fails with kExitFailed, not a refusal.
    CSqlManagement* store = OpenStore("watch");
    if (store == nullptr)
        return kExitFailed;
    CliHistory history("watch");

    // Everything that can refuse the payload is checked before anything is
    // sent: with a sheet, every row of it; with a pool, that it holds rows of
    // this template's columns (each device takes its row when it comes).
    if (!plan.sheet.empty()) {
        // Every row of the sheet is read and checked now, so a bad row stops the run before any
        // device is touched.
        if (const std::optional<PlanRefusal> refusal = plan.ReadSheetRows())
            return RefusePlan("watch", *refusal);
    }
    if (const std::optional<PlanRefusal> refusal = plan.ReadTemplateValues())
        return RefusePlan("watch", *refusal);
    if (!plan.pool.empty()) {
        if (const std::optional<PlanRefusal> refusal = CheckPlanPool(plan))
            return RefusePlan("watch", *refusal);
    }
    {
        // Without a sheet any device may come: every copy's path has one length.
        const std::vector<MacAddress> check =
            plan.sheetRows.empty() ? std::vector<MacAddress>{MacAddress()} : plan.sheetRows;
        // A trial preparation for every sheet MAC, or for one empty MAC without a sheet. The copy
        // has its pool cleared so the trial takes no pool row, and it uses a default job starter.
        StationSheet sheet(check);
        CParameterSubmission submission(*store, {}, TransferJobStarter{},
                                        plan.sheet.empty() ? nullptr : &sheet);
        PayloadPlan checked = plan;
        checked.pool.clear();
        if (const std::optional<PlanRefusal> refusal =
                checked.Prepare(submission, check, true, "watch"))
            return RefusePlan("watch", *refusal);
    }

    // The labels' values are read before anything is sent.
    UnitSuccessHook labels;
    if (o.labels) {
        // The label values are read now, so a missing value refuses the run before any device is
        // provisioned.
        if (int rc = ArmCliLabels("watch", plan, o.labelDir, labels); rc != kExitOk)
            return rc;
    }

    DeviceLink& link = CurrentDeviceLink();
    if (int rc = SelectAdapterNamed(link, o.adapter, "watch"); rc != kExitOk)
        return rc;

    // A fresh start; afterwards the table and the store are never cleared,
    // so no device in transfer is reset by its next answer.
    link.ClearDeviceTable();
    // Both the link's device table and the store's devices are cleared once, so every device in
    // this run is heard for the first time.
    store->ClearDevices();
    BenchStation station(link, *store);
    station.ProvisionAgain(o.again);
    if (o.labels)
        station.SetSuccessHook(&labels);
    // asChecked describes the files as they were before CheckFiles. It is handed over so each
    // attempt can be refused when the template or logo has changed since then.
    const BenchStation::StartResult started =
        station.Start(plan, nullptr, std::move(asChecked), true);
    // Nothing was sent, but the link and store were opened, so both are closed before returning.
    // An unreadable sheet is refused input; a report that cannot be reserved is a failure.
    if (started != BenchStation::StartResult::Started) {
        link.Stop();
        CSqlManagement::Shutdown();
        if (started == BenchStation::StartResult::SheetUnreadable)
            return Refuse("watch: --sheet " + plan.sheet + ": the rows cannot be read");
        std::fprintf(stderr,
                     "watch: the batch report could not be reserved in %sLog/; nothing was sent\n",
                     GetProgramDirectory().c_str());
        return kExitFailed;
    }
    WatchPrinter printer(o, *store, station);
    if (!o.quiet)
        std::fprintf(stderr, "watch: searching %s every %d s until SIGINT, SIGTERM or SIGHUP\n",
                     o.adapter.c_str(), o.intervalSeconds);
    CliProgress progress("watch", o.quiet);
    // Each round waits intervalSeconds, polling every 100 ms, then searches once; at the default 2
    // s that is about 20 polls per search.
    while (!StopRequested()) {
        const auto roundEnd =
            std::chrono::steady_clock::now() + std::chrono::seconds(o.intervalSeconds);
        while (!StopRequested() && std::chrono::steady_clock::now() < roundEnd) {
            printer.Print(station.Poll());
            printer.ShowProgress(progress);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // A signal during the wait skips the search, so no new device is started after a stop was
        // asked for.
        if (StopRequested())
            break;
        const BenchStation::RoundResult round = station.Round();
        printer.PrintRound(round);
        printer.Print(round.outcomes);
        link.ReportReceiveDrops();
    }
    // The progress line is finished first so the outcomes left at the stop print on clean lines.
    progress.Finish();
    // Stop hands back the outcomes still open at the stop, such as unfinished transfers, and they
    // are printed like any other.
    printer.Print(station.Stop());
    // A run without its record is not a success, whatever the devices said.
    const bool reported =
        AnnounceReport(station.ReportWritten(), station.ReportPath(), !o.quiet, "watch");
    link.Stop();
    if (!o.quiet)
        std::fprintf(stderr, "watch: stopped by a signal\n");
    CSqlManagement::Shutdown();
    // Success needs all three: the report was written, no outcome was refused or unfinished, and
    // the station counts no failed device.
    return !reported || printer.Unsettled() || station.Count(ProvisionWatch::State::Failed) > 0
               ? kExitFailed
               : kExitOk;
}

} // namespace

QV_CLI_COMMAND("watch", "provision each device as it appears on the segment, until stopped",
               RunWatch)
