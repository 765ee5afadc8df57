// quorvantix-cli push: a search, then a submission with the checks, messages,
// kinds and statuses of the parameter submission dialog, then it follows the
// record store until every submitted job is final or the wait ends, and
// writes the batch's report. --retry sends a report's devices that did not
// succeed again.

#include "app/cli/CliCommand.h"
#include "app/cli/CliHistory.h"
#include "app/cli/CliLabels.h"
#include "app/cli/CliOptions.h"
#include "app/cli/CliPayload.h"
#include "app/cli/CliProgress.h"
#include "app/cli/CliSupport.h"
#include "app/cli/PushFollow.h"
#include "app/cli/PushPreview.h"
#include "base/FileUtil.h"
#include "base/Language.h"
#include "base/MessageSeam.h"
#include "base/SafeFile.h"
#include "link/TransferJob.h"
#include "payload/BatchReport.h"
#include "payload/ConfigXml.h"
#include "payload/LogoImage.h"
#include "payload/ParameterSheet.h"
#include "payload/ReservedReport.h"
#include "payload/Submission.h"
#include "records/CSqlManagement.h"
#include "records/DeviceRecord.h"
#include "station/BatchRun.h"
#include "station/DeviceLink.h"
#include "station/PayloadPlan.h"
#include "station/StationAccounts.h"
#include "station/StationHistory.h"
#include "station/UnitSuccessHook.h"

#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs the push command: ParseArgs fills PushOptions and rejects flags that conflict. RunPush then
// checks the payload files, reads any --retry report, opens the record store and history, and
// prepares the submission from the sheet, the pool's other checks or the template before any
// adapter is used. --dry-run ends after writing the copies. Otherwise it searches the segment,
// keeps the devices that answered, takes pool rows or re-prepares sheet records for them, reserves
// the report, starts or retries the submission, and hands the batch to BatchRun, which FollowBatch
// follows until every job is final, the wait ends or a signal arrives.
const CliHelp kHelp{
    "push",
    "--adapter IFACE (--mac MAC... | --all | --sheet FILE.xls | --retry REPORT.json) "
    "[--config FILE.xml] [--pool NAME] [--logo FILE.jpg] [OPTIONS]",
    "Searches the segment, then sends the configuration template (rewritten per device from\n"
    "the parameter sheet when --sheet is given) and/or the logo to the chosen devices and waits\n"
    "for their verdicts. The batch is the --mac list, every device found (--all), or else the\n"
    "sheet's MAC rows. Every check is made before anything is sent; a sheet whose rows break\n"
    "a rule is not opened: its path and the rule are printed. Two rows may not give one\n"
    "PPPoE user name or LOID, nor a row one the history records as given to another device\n"
    "(--reuse-accounts sends it anyway). --pool NAME (with --mac or --all) gives each device\n"
    "the row it holds in that account pool, else the pool's next free row, taken before\n"
    "anything is sent; a device the pool has no row for gets nothing (see pool --help). Each "
    "batch's report is written\n"
    "to Log/<date>/batch-<time>.json and .csv, whose files and room are set aside before\n"
    "anything is sent (nothing is sent when they cannot be). --retry REPORT.json sends the\n"
    "same files again to every device whose last attempt did not end in success for each\n"
    "file it carried. SIGINT, SIGTERM or SIGHUP stops the transfers, writes the report and\n"
    "prints each device's line as it stands.\n"
    "--dry-run makes every check and writes every device's configuration copy as a push does\n"
    "(into ModifyXml/, or into DIR with -o), then prints what each device would receive and\n"
    "which template entries its copy changes; it needs no --adapter, opens none, sends nothing,\n"
    "changes no status and writes no report. Its batch is the --mac list or the sheet's rows.\n"
    "--labels makes the label of each device that succeeds (Label.ini: PDF and ZPL named after\n"
    "its MAC, mode 0600) in Labels/<date>/ of the working folder, or DIR with --label-dir DIR;\n"
    "labels carry the device's keys and passwords from its sheet row (else the template's).",
    "one line per device, in batch order, fields separated by tabs:\n"
    "  MAC  logo status  configuration status\n"
    "statuses: WaitOperate, Operating, OperateSuccess, OperateFail, TransmitFinish, TransmitFail\n"
    "--json: [{\"mac\":..,\"logoStatus\":2,\"logoStatusText\":\"OperateSuccess\",\n"
    "          \"configStatus\":0,\"configStatusText\":\"WaitOperate\"}]\n"
    "--events: one JSON line per change of a file's status or bytes:\n"
    "  {\"device\":..,\"file\":\"logo\",\"status\":..,\"bytes\":..,\"total\":..,\"time\":..}\n"
    "devices that did not answer the search, devices the history says were provisioned\n"
    "before (\"MAC: already provisioned (DATE, STATION)\"; they are sent the payload again)\n"
    "and the report's path are named on stderr; with --labels, each label file\n"
    "(\"push: MAC: label PATH\")\n"
    "--dry-run: per device, in batch order, fields separated by tabs:\n"
    "  MAC  logo  PATH  BYTES  SHA256                the logo it would receive\n"
    "  MAC  config  PATH  BYTES  SHA256              its configuration copy\n"
    "  MAC  entry  NAME  TEMPLATE-VALUE  DEVICE-VALUE  each entry its copy changes\n"
    "passwords and keys are shown as \u2022\u2022\u2022 unless --show-secrets\n"
    "--dry-run --json: [{\"mac\":..,\"logo\":{\"path\":..,\"bytes\":..,\"sha256\":..},\n"
    "  \"config\":{\"path\":..,\"bytes\":..,\"sha256\":..,\n"
    "            \"changes\":[{\"entry\":..,\"template\":..,\"device\":..}]}}]\n"
    "  (logo or config only when the device would receive it)",
    "0  every device of the batch answered and reported success\n"
    "1  a device did not answer, failed or was still in transfer when the wait ended,\n"
    "   the record store or the adapter could not be used, the batch report could not\n"
    "   be reserved (nothing sent) or written, or SIGINT/SIGTERM/SIGHUP stopped the push;\n"
    "   --dry-run: a copy could not be written or compared with the template\n"
    "2  usage error or refused input (message on stderr, nothing sent)"};

// Holds everything ParseArgs takes from the command line. Absent flags keep these defaults, e.g. 3
// broadcasts and a 60-second wait.
struct PushOptions {
    PayloadPlan plan;
    std::string adapter;
    int broadcasts = 3;
    std::vector<MacAddress> macs;
    bool all = false;
    int waitSeconds = 60;
    bool json = false;
    bool events = false;
    bool quiet = false;
    std::string retry; // a batch report whose devices that did not succeed are sent again
    bool dryRun = false;
    std::string output; // --dry-run: the folder of the copies, or empty for ModifyXml/
    // Set by --labels, or by --label-dir alone.
    bool labels = false;
    std::string labelDir; // empty: Labels/<date>/ of the working folder
    bool showSecrets = false;
};

// Returns -1 when the options are consistent and RunPush should go on, else the exit code to end
// with. It opens neither the store nor the adapter.
int ParseArgs(const std::vector<std::string>& args, PushOptions& o) {
    CliOptions options(
        kHelp,
        {{"adapter", "IFACE", "the adapter's interface name (see adapters)"},
         {"mac", "MAC", "the devices (aa:bb:cc:dd:ee:ff, AA-BB-... or aabbcc..., repeatable)",
          true},
         {"all", nullptr, "every device that answers the search"},
         {"config", "FILE.xml", "the configuration template"},
         {"logo", "FILE.jpg", "the logo (at most 6000 bytes, 229 x 51 pixels)"},
         {"sheet", "FILE.xls", "the parameter sheet exported by sheet export"},
         {"pool", "NAME", "an account pool whose rows the devices take, in place of a sheet"},
         {"reuse-accounts", nullptr,
          "send accounts the history records as given to other devices before"},
         {"broadcasts", "N", "discovery broadcasts, one a second (default 3; 40 as the window)"},
         {"wait", "SECONDS", "how long to wait for the verdicts (default 60)"},
         {"retry", "REPORT.json", "send a batch report's devices that did not succeed again"},
         {"json", nullptr, "print one JSON array instead of lines"},
         {"events", nullptr, "print one JSON line per status or progress change"},
         {"q,quiet", nullptr, "no progress and no notices on stderr"},
         {"dry-run", nullptr, "check and write the copies, print the changes, send nothing"},
         {"labels", nullptr, "make the label of each device that succeeds"},
         {"label-dir", "DIR", "--labels: write the labels into DIR (made 0700)"},
         {"o,output", "DIR", "--dry-run: write the copies into DIR (made 0700) instead"},
         {"show-secrets", nullptr,
          "--dry-run: show passwords and keys instead of \u2022\u2022\u2022"}});
    if (int rc = options.Parse(args); rc >= 0)
        return rc;
    if (!options.Positional().empty())
        return options.UsageError("unexpected argument " + options.Positional().front());
    // broadcasts must lie in 1..kMaxBroadcasts and wait in 0..100000000 seconds; a wait of 0 is
    // accepted.
    if (!options.Count("broadcasts", 1, kMaxBroadcasts, o.broadcasts) ||
        !options.Count("wait", 0, 100000000, o.waitSeconds))
        return kExitRefused;
    o.adapter = options.Value("adapter");
    TakePayloadOptions(options, o.plan);
    o.all = options.Has("all");
    o.json = options.Has("json");
    o.events = options.Has("events");
    o.quiet = options.Has("quiet");
    o.retry = options.Value("retry");
    o.dryRun = options.Has("dry-run");
    o.output = options.Value("output");
    o.showSecrets = options.Has("show-secrets");
    o.labelDir = options.Value("label-dir");
    o.labels = options.Has("labels") || options.Has("label-dir");
    if (options.Has("label-dir") && o.labelDir.empty())
        return options.UsageError("--label-dir needs a folder");
    if (o.labels && o.dryRun)
        return options.UsageError("--dry-run sends nothing: no device succeeds to label");
    if (o.labels && !o.retry.empty())
        return options.UsageError("--retry: the report holds no values to put on labels");
    // Spellings that parse to the same MAC are kept once, in the order first given.
    for (const std::string& text : options.Values("mac")) {
        const std::optional<MacAddress> mac = MacAddress::Parse(text);
        if (!mac)
            return Refuse("push: --mac " + text + ": not a MAC address");
        if (std::find(o.macs.begin(), o.macs.end(), *mac) == o.macs.end())
            o.macs.push_back(*mac);
    }
    // A pool takes the place of a sheet, needs a template for its rows to fill, and cannot be used
    // with a dry run, since a dry run takes no row.
    if (!o.plan.pool.empty()) {
        if (!o.plan.sheet.empty())
            return options.UsageError("give --sheet or --pool, not both");
        if (o.plan.config.empty())
            return options.UsageError("--pool needs --config FILE.xml");
        if (o.dryRun)
            return options.UsageError("--dry-run takes no row from a pool");
    }
    if (o.dryRun) {
        // Without a search the batch must be named.
        if (o.all || !o.retry.empty())
            return options.UsageError(
                "--dry-run makes no search: give --mac MAC... or --sheet FILE.xls");
        if (o.events)
            return options.UsageError("--dry-run sends nothing to follow with --events");
        // An -o given without a value is refused, because an empty output means ModifyXml/.
        if (options.Has("output") && o.output.empty())
            return options.UsageError("-o needs a folder");
    } else if (options.Has("output") || o.showSecrets) {
        return options.UsageError("-o and --show-secrets belong to --dry-run");
    }
    // Only a dry run may go without an adapter.
    if (o.adapter.empty() && !o.dryRun)
        return options.UsageError("--adapter is required");
    if (o.json && o.events)
        return options.UsageError("give --json or --events, not both");
    if (!o.retry.empty()) {
        // A retry sends exactly what the report's batch sent.
        if (o.all || !o.macs.empty() || !o.plan.config.empty() || !o.plan.logo.empty() ||
            !o.plan.sheet.empty() || !o.plan.pool.empty())
            return options.UsageError("--retry takes the devices and files from the report");
        // A retry needs no further checks; the MAC and sheet rules below do not apply to it.
        return -1;
    }
    if (o.all && !o.macs.empty())
        return options.UsageError("give either --mac MAC... or --all, not both");
    // With neither MACs nor --all, a sheet is required, and RunPush takes its MAC rows as the
    // batch.
    if (!o.all && o.macs.empty() && o.plan.sheet.empty())
        return options.UsageError(
            "give --mac MAC..., --all, --sheet FILE.xls or --retry REPORT.json");
    return -1;
}

// Reads each row's current logo and configuration status from the store, in the report's batch
// order, and prints them as tab-separated lines or as one JSON array.
void PrintStatuses(CSqlManagement& store, const BatchReport& batch, const PushOptions& o) {
    if (o.events)
        return; // the event lines already ended with each file's final status
    QJsonArray array;
    for (const BatchRow& row : batch.Rows()) {
        const int logo = store.GetLogStatus(row.mac);
        const int config = store.GetParaStatus(row.mac);
        if (o.json) {
            QJsonObject item;
            item.insert(QStringLiteral("mac"), JsonText(row.mac.Text()));
            item.insert(QStringLiteral("logoStatus"), logo);
            item.insert(QStringLiteral("logoStatusText"), JsonText(StatusText(logo)));
            item.insert(QStringLiteral("configStatus"), config);
            item.insert(QStringLiteral("configStatusText"), JsonText(StatusText(config)));
            array.append(item);
        } else {
            std::printf("%s\t%s\t%s\n", row.mac.Text().c_str(), StatusText(logo).c_str(),
                        StatusText(config).c_str());
        }
    }
    if (o.json)
        PrintJson(array);
    std::fflush(stdout);
}

// Stopped by a signal: each device's line as it stands, the store and its
// file gone. The transfer threads end with the process.
int StopPushed(DeviceLink& link, const BatchReport* batch, const PushOptions& o,
               CliProgress& progress) {
    // Progress is finished first so its output ends before the statuses. batch is null when the
    // search itself was stopped.
    progress.Finish();
    link.Stop();
    if (batch)
        PrintStatuses(*CSqlManagement::GetInstance(), *batch, o);
    std::fprintf(stderr, "push: stopped by a signal; the transfers were ended\n");
    // Shuts the store down only after the statuses have been read through its instance.
    CSqlManagement::Shutdown();
    return kExitFailed;
}

int RunPush(const std::vector<std::string>& args) {
    PushOptions o;
    if (int rc = ParseArgs(args, o); rc >= 0)
        return rc;
    PayloadPlan& plan = o.plan;

    PushMessageSink sink;
    ScopedSink scoped(&sink);
    // The payload files are checked before signals are caught and before the store is opened.
    if (const std::optional<PlanRefusal> refusal = plan.CheckFiles())
        return RefusePlan("push", *refusal);
    if (o.dryRun && !o.output.empty()) {
        if (int rc = CheckCopyFolder("push", o.output); rc != kExitOk)
            return rc;
    }
    // From here the stop signals are caught. A false SearchSegment or a true FollowBatch is
    // handled as a stop through StopPushed.
    CatchStopSignals();

    std::vector<BatchRow> retryRows;
    if (!o.retry.empty()) {
        BatchReport earlier;
        std::string error;
        if (!BatchReport::ReadJson(o.retry, earlier, error))
            return Refuse("push: --retry " + error);
        // Only the rows that did not succeed are sent again. If there are none, the command exits
        // 0 without opening the store.
        retryRows = earlier.FailedRows();
        if (retryRows.empty()) {
            if (!o.quiet)
                std::fprintf(stderr, "push: every device in %s succeeded; nothing to send\n",
                             o.retry.c_str());
            return kExitOk;
        }
        // Their MACs become the list the search checks below, in the report's order.
        for (const BatchRow& row : retryRows)
            o.macs.push_back(row.mac);
    }

    CSqlManagement* store = OpenStore("push");
    if (store == nullptr)
        return kExitFailed;
    CliHistory history("push");

    // Everything that can refuse the batch is checked before anything is sent.
    plan.devices = o.macs;
    // With a sheet and no --mac, the sheet's rows become plan.devices. With --mac, plan.devices
    // stays the MAC list and the sheet only supplies their values.
    if (!plan.sheet.empty() && o.macs.empty()) {
        // The sheet's rows are the batch (or, with --all, all of them are checked now).
        if (const std::optional<PlanRefusal> refusal = plan.ReadSheetRows())
            return RefusePlan("push", *refusal);
        plan.devices = plan.sheetRows;
    }
    // With a sheet: the template record it was exported from, and the sheet
    // read back as the dialog reads it (radio columns taken from its header,
    // since this process did not export it).
    if (const std::optional<PlanRefusal> refusal = plan.ReadTemplateValues())
        return RefusePlan("push", *refusal);
    StationSheet sheetSource(plan.devices);
    DeviceLink& link = CurrentDeviceLink();
    CParameterSubmission submission(*store, {}, JobStarterOn(link),
                                    plan.sheet.empty() ? nullptr : &sheetSource);
    if (!plan.pool.empty()) {
        // The rows are taken once the devices that answered are known; the
        // pool and the rest of the payload are checked now.
        if (const std::optional<PlanRefusal> refusal = CheckPlanPool(plan))
            return RefusePlan("push", *refusal);
        // Prepares a copy without the pool name, so the rest of the payload is checked now and
        // nothing is taken from the pool yet. The real plan is prepared again once rows are taken.
        PayloadPlan withoutPool = plan;
        withoutPool.pool.clear();
        if (const std::optional<PlanRefusal> refusal =
                withoutPool.Prepare(submission, plan.devices))
            return RefusePlan("push", *refusal);
    } else if (o.retry.empty()) {
        if (const std::optional<PlanRefusal> refusal = plan.Prepare(submission, plan.devices))
            return RefusePlan("push", *refusal);
    }

    if (o.dryRun) {
        // The copies as Start writes them, and nothing sent.
        if (!o.output.empty() && !MakeFolders(o.output))
            return Refuse("push: -o " + o.output + ": the folder cannot be made");
        SubmissionResult result;
        // If the copies cannot be written, the command ends with the refused code; no adapter was
        // opened and nothing was sent.
        if (!submission.WriteCopies(plan.devices, result, o.output))
            return kExitRefused;
        return PrintDryRun(result.batch, plan.config, o.json, o.showSecrets);
    }

    // The labels' values are read before anything is sent.
    UnitSuccessHook labels;
    // Fills the label hook from the plan now, before the adapter is selected. The hook is attached
    // to the run only once it begins.
    if (o.labels) {
        if (int rc = ArmCliLabels("push", plan, o.labelDir, labels); rc != kExitOk)
            return rc;
    }

    if (int rc = SelectAdapterNamed(link, o.adapter, "push"); rc != kExitOk)
        return rc;
    CliProgress progress("push", o.quiet);
    // A failed search is handled as a signal stop, with no batch to print.
    if (!SearchSegment(link, *store, o.broadcasts, &progress))
        return StopPushed(link, nullptr, o, progress);

    std::vector<MacAddress> devices;
    bool missing = false;
    // --all takes every device the store holds after the search, not the sheet's rows.
    if (o.all) {
        devices = StoredDeviceMacs(*store);
    } else {
        for (const MacAddress& mac : plan.devices) {
            ap_info_stu row;
            // A device counts as answering only if the store has a row for it and that row's MAC
            // text, read up to its first NUL within the fixed buffer, equals the requested MAC's
            // text.
            if (store->GetDeviceByMac(mac, row) &&
                mac.Text() == std::string(row.mac, strnlen(row.mac, sizeof row.mac))) {
                devices.push_back(mac);
            } else {
                std::fprintf(stderr, "push: %s did not answer the search\n", mac.Text().c_str());
                missing = true;
            }
        }
    }
    // If no device answered, the command ends before any pool row is taken or any report is
    // reserved.
    if (devices.empty()) {
        std::fprintf(stderr, "push: no device answered on %s; nothing was sent\n",
                     o.adapter.c_str());
        return kExitFailed;
    }
    // The operator named these devices: a unit provisioned before goes again,
    // and is named.
    if (history.Get() != nullptr)
        for (const MacAddress& mac : devices)
            if (const std::optional<std::string> notice = history.Get()->AlreadyProvisioned(mac))
                std::fprintf(stderr, "push: %s: %s\n", mac.Text().c_str(), notice->c_str());

    // Pool rows are taken only for devices that answered. A device the pool refuses is named and
    // counted as missing, which makes the exit code 1 even if every other device succeeds.
    std::unique_ptr<PoolBatch> poolRows;
    if (!plan.pool.empty()) {
        std::optional<PlanRefusal> refusal;
        poolRows = PoolBatch::Take(plan, devices, refusal);
        // A null result carries a refusal for the whole pool. The link is stopped and the store
        // shut down before the refusal is returned.
        if (!poolRows) {
            link.Stop();
            CSqlManagement::Shutdown();
            return RefusePlan("push", *refusal);
        }
        for (const auto& [mac, why] : poolRows->Refused()) {
            std::fprintf(stderr, "push: %s: %s\n", mac.Text().c_str(), why.c_str());
            missing = true;
        }
        devices = poolRows->Devices();
        if (devices.empty()) {
            std::fprintf(stderr, "push: no device got a row of pool %s; nothing was sent\n",
                         plan.pool.c_str());
            link.Stop();
            CSqlManagement::Shutdown();
            return kExitFailed;
        }
        // From here the taken pool rows, not a sheet, supply each device's values.
        submission.SetSheetSource(poolRows.get());
        plan.devices = devices;
        // If preparing with the taken rows fails, the rows are given back, as nothing will be sent
        // with them.
        if (const std::optional<PlanRefusal> refusal = plan.Prepare(submission, devices)) {
            poolRows->GiveBack();
            return RefusePlan("push", *refusal);
        }
    } else if (o.retry.empty() && !plan.sheet.empty() && devices != plan.devices) {
        // Prepare again for the devices that answered, so each prepared
        // record belongs to the device it is started for.
        sheetSource = StationSheet(devices);
        plan.devices = devices;
        if (const std::optional<PlanRefusal> refusal = plan.Prepare(submission, devices))
            return RefusePlan("push", *refusal);
    }

    // The report's room is set aside before anything is sent: a disk that
    // fills during the batch cannot lose its record.
    std::shared_ptr<ReservedReport> reserved =
        ReserveBatchReport(o.retry.empty() ? devices.size() : retryRows.size(), "push");
    if (!reserved) {
        // Taken pool rows are given back, since nothing will be sent.
        if (poolRows)
            poolRows->GiveBack();
        link.Stop();
        CSqlManagement::Shutdown();
        return kExitFailed;
    }

    // The adapter's MAC is set on the submission before either Start or StartRetry.
    submission.SetAdapterMac(link.AdapterMac());
    SubmissionResult result;
    if (o.retry.empty()) {
        if (!submission.Start(devices, result))
            return kExitRefused;
    } else {
        // Only report rows whose device answered the search are retried, kept in the report's
        // order.
        std::vector<BatchRow> rows;
        for (const BatchRow& row : retryRows)
            if (std::find(devices.begin(), devices.end(), row.mac) != devices.end())
                rows.push_back(row);
        if (!submission.StartRetry(rows, result))
            return kExitRefused;
    }

    BatchRun run(*store);
    // The label hook armed earlier is attached only when labels were asked for.
    if (o.labels)
        run.SetSuccessHook(&labels);
    // The run takes the batch and the reserved report, both moved in.
    run.Begin(std::move(result.batch), std::move(reserved));
    FollowOptions follow{o.waitSeconds, o.events};
    follow.progress = &progress;
    // True means a signal stopped the follow. Either way, the report is written before the outcome
    // is handled.
    const bool stopped = FollowBatch(run, follow);
    progress.Finish();
    // A batch without its record is not a success, whatever the devices said.
    std::string reportPath;
    const bool written = run.Write(&reportPath);
    // Its result joins the success test below, so a report that was not announced makes the exit
    // code 1.
    const bool reported = AnnounceReport(written, reportPath, !o.quiet, "push");
    if (stopped)
        return StopPushed(link, &run.Report(), o, progress);
    PrintStatuses(*store, run.Report(), o);
    // Exit 0 needs every named device to have answered and, with a pool, to have got a row, the
    // report to be announced, and every report row to have succeeded; anything else gives 1.
    bool allSucceeded = !missing && reported;
    for (const BatchRow& row : run.Report().Rows())
        allSucceeded = allSucceeded && row.Succeeded();
    return allSucceeded ? kExitOk : kExitFailed;
}

} // namespace

// Registers RunPush as the "push" command with its one-line summary.
QV_CLI_COMMAND("push", "send a template and/or a logo to devices and wait for the verdicts",
               RunPush)
