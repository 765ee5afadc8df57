// quorvantix-cli sheet export: writes the parameter sheet for a batch of
// devices from a configuration template, as the parameter submission dialog
// does before it opens the sheet, and prints the sheet's path. With an
// adapter it searches first, so the devices' stored radio values fill the
// radio columns.

#include "app/cli/CliCommand.h"
#include "app/cli/CliOptions.h"
#include "app/cli/CliProgress.h"
#include "app/cli/CliSupport.h"
#include "base/FileUtil.h"
#include "base/Language.h"
#include "base/MessageSeam.h"
#include "base/ProgramDirectory.h"
#include "payload/ConfigXml.h"
#include "payload/ParameterSheet.h"
#include "records/CSqlManagement.h"
#include "station/DeviceLink.h"
#include "xls/SheetGrid.h"

#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The exit codes listed here must match the returns in RunSheet: kExitFailed for store, adapter,
// search, write and signal failures, and kExitRefused for refused input.
const CliHelp kHelp{
    "sheet export",
    "--template FILE.xml [--adapter IFACE [--broadcasts N]] (--mac MAC... | --all) "
    "[--generate ITEMS] [-o FILE] [--json]",
    "Writes the parameter sheet of a batch: one row per device with the template's values,\n"
    "to ModifyExcel/ExcelFiels<time>.xls (or FILE). With --adapter the segment is searched\n"
    "first, so the devices' radio values fill the radio columns; --all needs it.\n"
    "Edit the sheet, then check it with validate --sheet and send it with push --sheet.\n"
    "--generate fills each row's empty SSID, key and login password cells. ITEMS is a\n"
    "comma-separated list of ssid=PATTERN, ssid5=PATTERN, key=LENGTH, key5=LENGTH,\n"
    "password=LENGTH (each optional); a PATTERN takes {mac4} or {mac6} (the last 4 or 6\n"
    "hex digits of the MAC) and {n} (the row's number); keys and passwords are random\n"
    "letters and digits without 0 O 1 l I. Example: --generate 'ssid=Net-{mac4},key=12'.\n"
    "FILE ending in .xlsx, .ods or .csv is written in that format, every cell as text; a CSV\n"
    "cannot say so itself: import it with every column as text, or leading zeros and long\n"
    "numbers are lost. Any other name gets an .xls workbook.",
    "the sheet's path, one line\n"
    "--json: {\"path\":..,\"rows\":[{\"mac\":..,\"WanName1\":..,\"vid1\":..,...}]}, the keys "
    "being\n"
    "the sheet's column names (as validate and rewrite read them)",
    "0  the sheet was written\n"
    "1  the record store or the adapter could not be used, no device answered the search,\n"
    "   the sheet could not be written, or a signal stopped it\n"
    "2  usage error or refused input"};

// The column name of a header cell, without its "(*...*)" remark.
std::string ColumnName(std::string header) {
    // Everything from the first "(*" on is dropped, so "vid1(*1-4094*)" becomes "vid1"; a header
    // with no remark is returned whole.
    const std::size_t remark = header.find("(*");
    if (remark != std::string::npos)
        header.resize(remark);
    return header;
}

// The rows of the sheet written in format, keyed by column name.
bool SheetRows(const std::string& path, SheetFormat format, QJsonArray& rows) {
    // The file is read back in the same format it was written in; a read or parse failure returns
    // false before rows is touched.
    SheetGrid sheet;
    std::string reason;
    const std::optional<std::string> bytes = ReadWholeFile(path, kMaxSheetFileSize);
    if (!bytes || !ReadSheetGridFromBytes(format, *bytes, sheet, reason))
        return false;
    std::vector<QString> names;
    // Header row 0 is scanned left to right until the first empty cell, which fixes the column
    // count; cells to the right of a gap are never read.
    for (int c = 0;; ++c) {
        const std::string header = ReadCell(sheet, 0, c);
        if (header.empty())
            break;
        names.push_back(JsonText(ColumnName(header)).toString());
    }
    // Data starts at row 1, and a row whose first cell is empty is skipped, so blank rows do not
    // become JSON objects.
    for (int r = 1; r < sheet.RowCount(); ++r) {
        if (ReadCell(sheet, r, 0).empty())
            continue;
        QJsonObject row;
        for (std::size_t c = 0; c < names.size(); ++c)
            row.insert(names[c], JsonText(ReadCell(sheet, r, static_cast<int>(c))));
        rows.append(row);
    }
    return true;
}

// Checks the options and the template, opens the record store, searches the adapter's segment if
// one is given, exports the sheet, then moves it to -o and prints its path or its rows as JSON.
int RunSheet(const std::vector<std::string>& args) {
    CliOptions options(
        kHelp, {{"template", "FILE.xml", "the configuration template"},
                {"adapter", "IFACE", "search on this adapter first (see adapters)"},
                {"broadcasts", "N", "discovery broadcasts, one a second (default 3)"},
                {"mac", "MAC",
                 "the devices (aa:bb:cc:dd:ee:ff, AA-BB-... or aabbcc..., repeatable)", true},
                {"all", nullptr, "every device that answers the search"},
                {"generate", "ITEMS", "fill the empty SSID, key and login password cells"},
                {"o,output", "FILE", "write the sheet to FILE (mode 0600) instead"},
                {"json", nullptr, "print the path and the rows as one JSON object"},
                {"q,quiet", nullptr, "no progress and no notices on stderr"}});
    if (int rc = options.Parse(args); rc >= 0)
        return rc;
    std::vector<std::string> words = options.Positional();
    // The first positional word must be export, and nothing may follow it.
    if (words.empty() || words[0] != "export")
        return options.UsageError(words.empty() ? "the sub-command export is required"
                                                : "unknown sub-command " + words[0]);
    if (words.size() > 1)
        return options.UsageError("unexpected argument " + words[1]);
    int broadcasts = 3;
    // --broadcasts is bounded to 1..kMaxBroadcasts, starting from 3; a failed Count ends the
    // command with kExitRefused.
    if (!options.Count("broadcasts", 1, kMaxBroadcasts, broadcasts))
        return kExitRefused;
    const std::string templatePath = options.Value("template");
    const std::string adapter = options.Value("adapter");
    const std::string outputPath = options.Value("output");
    const bool all = options.Has("all");
    std::vector<MacAddress> macs;
    // Each --mac is parsed first, and repeats are dropped by comparing the parsed addresses,
    // keeping the first one in the order given.
    for (const std::string& text : options.Values("mac")) {
        const std::optional<MacAddress> mac = MacAddress::Parse(text);
        if (!mac)
            return Refuse("sheet: --mac " + text + ": not a MAC address");
        if (std::find(macs.begin(), macs.end(), *mac) == macs.end())
            macs.push_back(*mac);
    }
    if (templatePath.empty())
        return options.UsageError("--template is required");
    // all == !macs.empty() holds when neither --all nor --mac is given and also when both are, so
    // exactly one of them must be present.
    if (all == !macs.empty())
        return options.UsageError("give either --mac MAC... or --all");
    if (all && adapter.empty())
        return options.UsageError("--all needs --adapter (the devices come from a search)");
    if (options.Has("output") && outputPath.empty())
        return options.UsageError("-o needs a file name");

    // Without --generate the recipe stays default-constructed, but it is still passed to
    // GenerateFitsTemplate and ExportParameterSheet.
    CredentialRecipe generate;
    if (options.Has("generate")) {
        std::string error;
        const std::optional<CredentialRecipe> recipe =
            ParseCredentialRecipe(options.Value("generate"), error);
        if (!recipe)
            return Refuse("sheet: --generate " + error);
        generate = *recipe;
    }

    DeviceParams templateParams{};
    // Template problems are refused before the record store is opened or any search starts.
    if (int rc = ReadTemplateFor("sheet", templatePath, templateParams); rc != kExitOk)
        return rc;
    if (!CheckTemplateValues(templateParams))
        return kExitRefused;
    if (std::string error; !GenerateFitsTemplate(generate, templateParams, error))
        return Refuse("sheet: --generate " + error);

    // A null store maps to exit 1, as the help lists.
    CSqlManagement* store = OpenStore("sheet");
    if (store == nullptr)
        return kExitFailed;

    if (!adapter.empty()) {
        // Stop signals are caught before the search; a false return from SearchSegment is treated
        // as a stop by signal.
        CatchStopSignals();
        DeviceLink& link = CurrentDeviceLink();
        if (int rc = SelectAdapterNamed(link, adapter, "sheet"); rc != kExitOk)
            return rc;
        CliProgress progress("sheet", options.Has("quiet"));
        const bool searched = SearchSegment(link, *store, broadcasts, &progress);
        // The link is stopped right after the search, whatever its result, before the failure
        // check.
        link.Stop();
        if (!searched) {
            progress.Finish();
            std::fprintf(stderr, "sheet: stopped by a signal\n");
            CSqlManagement::Shutdown();
            return kExitFailed;
        }
    }

    // Under --all the --mac list is empty because of the check above, so the devices are every MAC
    // the store holds after the search.
    std::vector<MacAddress> devices = macs;
    if (all) {
        devices = StoredDeviceMacs(*store);
        if (devices.empty()) {
            std::fprintf(stderr, "sheet: no device answered on %s\n", adapter.c_str());
            return kExitFailed;
        }
    }

    std::string sheetPath;
    // The format follows the -o name; an unrecognised result falls back to Xls, which the help
    // describes as "any other name gets an .xls workbook".
    SheetFormat format = SheetFormatOf(outputPath);
    if (format == SheetFormat::Unknown)
        format = SheetFormat::Xls;
    // The export chooses its own path and returns it in sheetPath; the same format is used later
    // to read the file back for --json.
    if (!ExportParameterSheet(templateParams, devices, sheetPath, *store,
                              QDateTime::currentDateTime(), format, generate)) {
        // The message box goes through ShowMessage as in the dialog path, and the stderr line
        // names the workbook template under the program directory.
        ShowMessage(TranslateText(std::string("Create excel fields Info error!")),
                    MessageIcon::Exclamation, kAppCaption);
        std::fprintf(stderr, "sheet: the sheet cannot be made from %sExcelTemplate/Template.xls\n",
                     GetProgramDirectory().c_str());
        return kExitFailed;
    }
    if (!outputPath.empty()) {
        // Up to 64 MiB is read back. The exported file is removed whether or not the -o write
        // succeeds, so after a failure neither copy is left.
        const std::optional<std::string> bytes = ReadWholeFile(sheetPath, 64u << 20);
        std::string error;
        const bool written = bytes && WriteOutputFile(outputPath, *bytes, error);
        std::error_code ec;
        std::filesystem::remove(sheetPath, ec);
        if (!written) {
            std::fprintf(stderr, "sheet: -o %s: %s\n", outputPath.c_str(),
                         bytes ? error.c_str() : "the sheet cannot be copied");
            return kExitFailed;
        }
        sheetPath = outputPath;
    }
    if (options.Has("json")) {
        QJsonArray rows;
        // --json reads the written file back instead of reusing the export's data, so the rows
        // show what the sheet holds, keyed by each header's ColumnName.
        if (!SheetRows(sheetPath, format, rows)) {
            std::fprintf(stderr, "sheet: %s cannot be read back\n", sheetPath.c_str());
            return kExitFailed;
        }
        QJsonObject out;
        out.insert(QStringLiteral("path"), JsonText(sheetPath));
        out.insert(QStringLiteral("rows"), rows);
        PrintJson(out);
    } else {
        std::printf("%s\n", sheetPath.c_str());
    }
    // stdout is flushed before the exit code is returned.
    std::fflush(stdout);
    return kExitOk;
}

} // namespace

QV_CLI_COMMAND("sheet", "export the parameter sheet of a batch (sheet export --help)", RunSheet)
