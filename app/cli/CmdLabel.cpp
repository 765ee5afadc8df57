// quorvantix-cli label: makes the labels of units from their rows (a
// parameter sheet) without sending anything: PDF pages and ZPL, laid out by
// Label.ini, with a QR code that joins the unit's 2.4 GHz network.

#include "app/cli/CliCommand.h"
#include "app/cli/CliHistory.h"
#include "app/cli/CliOptions.h"
#include "app/cli/CliSupport.h"
#include "base/ProgramDirectory.h"
#include "payload/LabelLayout.h"
#include "payload/UnitLabel.h"
#include "station/StationAccounts.h"

#include <QDateTime>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Makes label files for units without contacting them. It parses and checks the options, then
// picks one row source: a parameter sheet read by ReadSheetLabelRows, or a pool's taken rows
// turned into LabelRows. Unless --all is given, it narrows the rows to the named MACs. It then
// writes them through WriteLabelFiles, using the layout from LoadLabelLayout, into a dated folder
// or -o DIR. Both sources share one callable type, so RunLabel calls whichever was chosen the same
// way and only the messages differ. A pool needs a CliHistory opened before its rows are read; a
// sheet needs none.
const CliHelp kHelp{
    "label",
    "(--sheet FILE.xls | --pool NAME) (--mac MAC... | --all) [-o DIR] [--format pdf|zpl|both]",
    "Makes labels from a parameter sheet's rows, or from the rows units took from an account\n"
    "pool (--all: every taken row), one per unit, without sending anything:\n"
    "a PDF (one label a page) and ZPL for thermal label printers, laid out by Label.ini\n"
    "(an own copy in the working folder wins), each with a QR code that joins the unit's\n"
    "2.4 GHz network. Labels carry keys and passwords: the files are the operator's alone\n"
    "(mode 0600), in Labels/<date>/ of the working folder or DIR.",
    "the path of each file written, one a line",
    "0  the labels were written\n"
    "1  a label file could not be written\n"
    "2  usage error, an unreadable sheet or pool, or a MAC without a row"};

// Where the rows of the units come from.
using LabelRowSource = std::function<bool(std::vector<LabelRow>& rows, std::string& error)>;

// Wraps the sheet read so its error names the flag and path: a read error "E" on a.xls becomes
// "--sheet a.xls: E". The path is captured by value, so the callable does not depend on the
// argument's lifetime.
LabelRowSource SheetRowSource(const std::string& path) {
    return [path](std::vector<LabelRow>& rows, std::string& error) {
        if (!ReadSheetLabelRows(path, rows, error)) {
            error = "--sheet " + path + ": " + error;
            return false;
        }
        return true;
    };
}

// Wraps a pool's taken rows. Each TakenPoolRow becomes one LabelRow from its MAC and values, in
// the order TakenPoolRows returns them.
LabelRowSource PoolRowSource(const std::string& pool) {
    return [pool](std::vector<LabelRow>& rows, std::string& error) {
        const std::optional<std::vector<TakenPoolRow>> taken = TakenPoolRows(pool, error);
        if (!taken) {
            error = "--pool " + pool + ": " + error;
            return false;
        }
        // Appends rather than replaces. RunLabel passes an empty vector, so the result holds only
        // this pool's rows.
        for (const TakenPoolRow& row : *taken)
            rows.push_back(LabelRowFromParams(row.mac, row.values));
        return true;
    };
}

int RunLabel(const std::vector<std::string>& args) {
    CliOptions options(
        kHelp,
        {{"sheet", "FILE.xls", "the parameter sheet whose rows the labels show"},
         {"pool", "NAME", "the account pool whose taken rows the labels show"},
         {"mac", "MAC", "the units (aa:bb:cc:dd:ee:ff, AA-BB-... or aabbcc..., repeatable)", true},
         {"all", nullptr, "every row of the sheet"},
         {"o,output", "DIR", "write into DIR (made 0700) instead of Labels/<date>/"},
         {"format", "FORMAT", "pdf, zpl or both (default both)"}});
    // A non-negative result is the exit code to end with at once; a negative one means parsing
    // succeeded and the command goes on.
    if (int rc = options.Parse(args); rc >= 0)
        return rc;
    if (!options.Positional().empty())
        return options.UsageError("unexpected argument " + options.Positional()[0]);
    const std::string sheet = options.Value("sheet");
    const bool all = options.Has("all");
    std::vector<MacAddress> macs;
    for (const std::string& text : options.Values("mac")) {
        const std::optional<MacAddress> mac = MacAddress::Parse(text);
        if (!mac)
            return Refuse("label: --mac " + text + ": not a MAC address");
        // Spellings that parse to the same MacAddress are kept once, so aa:bb:cc:dd:ee:ff and
        // AABBCCDDEEFF together give one label.
        if (std::find(macs.begin(), macs.end(), *mac) == macs.end())
            macs.push_back(*mac);
    }
    const std::string pool = options.Value("pool");
    // Exactly one source is allowed: comparing the two emptinesses rejects both-missing and
    // both-given with one test.
    if (sheet.empty() == pool.empty())
        return options.UsageError("give either --sheet FILE.xls or --pool NAME");
    // Exactly one selection is allowed: all == !macs.empty() holds only for --all with MACs or for
    // neither.
    if (all == !macs.empty())
        return options.UsageError("give either --mac MAC... or --all");
    // An -o given without a value is refused here rather than becoming an empty folder path.
    if (options.Has("output") && options.Value("output").empty())
        return options.UsageError("-o needs a folder");
    LabelFormat format = LabelFormat::Both;
    if (options.Has("format")) {
        const std::optional<LabelFormat> chosen = ParseLabelFormat(options.Value("format"));
        if (!chosen)
            return options.UsageError("--format is pdf, zpl or both");
        format = *chosen;
    }

    std::vector<LabelRow> rows;
    std::string error;
    // Only a pool needs the history. Because it lives in RunLabel's scope, it stays open through
    // the pool read, and a history that cannot be opened fails the command before any row is read.
    std::unique_ptr<CliHistory> history;
    if (!pool.empty()) {
        history = std::make_unique<CliHistory>("label");
        if (history->Get() == nullptr)
            return kExitFailed;
    }
    // Builds the chosen source and calls it at once with the shared rows and error.
    if (!(pool.empty() ? SheetRowSource(sheet) : PoolRowSource(pool))(rows, error))
        return Refuse("label: " + error);
    // Keeps rows in the order the MACs were given, not the sheet's order. A MAC without a row
    // stops the command before any file is written; if several rows share a MAC, find_if takes the
    // first.
    if (!all) {
        std::vector<LabelRow> chosen;
        for (const MacAddress& mac : macs) {
            const auto it = std::find_if(rows.begin(), rows.end(),
                                         [&mac](const LabelRow& row) { return row.mac == mac; });
            if (it == rows.end())
                return Refuse("label: --mac " + mac.Text() +
                              (pool.empty() ? ": the sheet has no row for it"
                                            : ": it holds no row of the pool"));
            chosen.push_back(*it);
        }
        rows = std::move(chosen);
    }
    // Reached only with --all on an empty sheet, or on a pool where nothing is taken, since the
    // MAC path has already refused missing rows.
    if (rows.empty())
        return Refuse(pool.empty() ? "label: --sheet " + sheet + ": the sheet has no rows"
                                   : "label: --pool " + pool + ": no unit has taken a row");

    // Called once, before the layout is loaded and any label file is written.
    StartLabelDrawing();
    // One timestamp gives both the default folder's date and the stem's time of day, e.g. 14:05:09
    // gives labels-14-05-09.
    const QDateTime now = QDateTime::currentDateTime();
    const std::string folder = options.Has("output")
                                   ? options.Value("output")
                                   : DefaultLabelFolder(GetProgramDirectory(), now.date());
    const std::string stem = "labels-" + now.toString(QStringLiteral("HH-mm-ss")).toStdString();
    std::vector<std::string> written;
    // On failure, the files already written are still listed on stdout before the error on stderr,
    // so the caller knows which files exist.
    if (!WriteLabelFiles(folder, stem, LoadLabelLayout(GetProgramDirectory()), rows, format,
                         written, error)) {
        for (const std::string& path : written)
            std::printf("%s\n", path.c_str());
        std::fprintf(stderr, "label: %s\n", error.c_str());
        return kExitFailed;
    }
    for (const std::string& path : written)
        std::printf("%s\n", path.c_str());
    // Flushes the path list before the exit code is returned.
    std::fflush(stdout);
    return kExitOk;
}

} // namespace

// Registers RunLabel as the "label" command with its one-line summary.
QV_CLI_COMMAND("label", "make units' labels from a sheet's rows (label --help)", RunLabel)
