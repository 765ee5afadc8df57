// quorvantix-cli validate: the parameter rules on JSON records or on an
// edited parameter sheet, against the template's record, without sending.

#include "app/cli/CliCommand.h"
#include "app/cli/CliOptions.h"
#include "app/cli/CliSupport.h"
#include "base/Language.h"
#include "base/MessageSeam.h"
#include "payload/ConfigXml.h"
#include "payload/DeviceParamsJson.h"
#include "payload/ParameterRules.h"
#include "payload/ParameterSheet.h"

#include <QJsonArray>
#include <QJsonObject>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const CliHelp kHelp{
    "validate", "--template FILE.xml (--sheet FILE.xls | --params FILE.json [--wlan]) [--json]",
    "Checks every row of an edited parameter sheet, or every record of a JSON file, against\n"
    "the rules a push applies, for the WAN fields the template uses. Nothing is sent.\n"
    "A sheet's radio columns are checked when its header has them; JSON records' radio\n"
    "fields only with --wlan. JSON keys are the sheet's column names (mac, WanName1, vid1,\n"
    "pppUser1, pppPassword1, ..., ssid_5g, wlanPsk_5g, ssid_2.4g, wlanPsk_2.4g, loid,\n"
    "loidPassword, ploamPassword, loginPassword; wanCount optional); one object or an array.",
    "one line per failing row or record, in order, fields separated by tabs:\n"
    "  MAC  column  the rule's message\n"
    "nothing when every row passes\n"
    "--json: [{\"mac\":..,\"column\":\"vid1\",\"rule\":\"The MAC:... is invalid. ...\"}]",
    "0  every row passes\n"
    "1  at least one row breaks a rule\n"
    "2  usage error or refused input (a file that cannot be read, an unknown JSON key)"};

// Reads the command's options, loads the template's record, reads the records to check from either
// a JSON file or a parameter sheet, and runs FindParameterRuleFailures on them. Each failure is
// printed at once as a tab line, or collected into one JSON array with --json. The exit code
// depends only on whether any failure was found.
int RunValidate(const std::vector<std::string>& args) {
    CliOptions options(kHelp,
                       {{"template", "FILE.xml", "the configuration template"},
                        {"sheet", "FILE.xls", "the parameter sheet (as sheet export wrote it)"},
                        {"params", "FILE.json", "parameter records in JSON"},
                        {"wlan", nullptr, "JSON records: check the radio fields too"},
                        {"json", nullptr, "print one JSON array instead of lines"}});
    // A non-negative code from Parse ends the command with that code (help shown or a bad option);
    // -1 means parsing succeeded and the command goes on.
    if (int rc = options.Parse(args); rc >= 0)
        return rc;
    if (!options.Positional().empty())
        return options.UsageError("unexpected argument " + options.Positional().front());
    const std::string templatePath = options.Value("template");
    const std::string sheetPath = options.Value("sheet");
    const std::string paramsPath = options.Value("params");
    if (templatePath.empty())
        return options.UsageError("--template is required");
    // Equal emptiness means both were given or neither was, so this one test demands exactly one
    // of --sheet and --params.
    if (sheetPath.empty() == paramsPath.empty())
        return options.UsageError("give either --sheet FILE.xls or --params FILE.json");
    // A sheet's own header decides whether its radio columns are checked (see the assignment of
    // wlan below), so --wlan with a sheet is refused instead of being ignored.
    if (!sheetPath.empty() && options.Has("wlan"))
        return options.UsageError("--wlan is for --params; a sheet's header decides");

    // Value-initialised, then filled from the template; it is both the record the sheet's rows are
    // read against and the reference the rules compare each record with.
    DeviceParams templateParams{};
    if (int rc = ReadTemplateFor("validate", templatePath, templateParams); rc != kExitOk)
        return rc;

    std::vector<DeviceParams> records;
    // Kept only on the JSON path; the sheet path overwrites it after reading.
    bool wlan = options.Has("wlan");
    if (!paramsPath.empty()) {
        std::string error;
        // The reader fills error with the reason, and the command refuses the file without
        // checking any record.
        if (!ReadDeviceParamsFile(paramsPath, records, error))
            return Refuse("validate: --params " + error);
    } else {
        if (int rc = CheckInputFile("validate", "--sheet", sheetPath, nullptr, std::string());
            rc != kExitOk)
            return rc;
        std::vector<MacAddress> macs;
        // The sheet's MACs are read first, and the rows are then read by MAC for exactly those
        // addresses.
        if (int rc = ReadSheetMacs("validate", sheetPath, macs); rc != kExitOk)
            return rc;
        if (!ReadParameterSheetByMac(sheetPath, templateParams, macs, records, true))
            return Refuse("validate: --sheet " + sheetPath +
                          ": the rows cannot be read for this template");
        // Taken only after the sheet has been read, because the sheet's header decides whether its
        // radio columns are checked.
        wlan = WlanColumns();
    }

    const std::vector<ParameterRuleFailure> failures =
        FindParameterRuleFailures(records, templateParams, wlan);
    // Filled only with --json; without it each failure goes straight to stdout inside the loop.
    QJsonArray array;
    for (const ParameterRuleFailure& f : failures) {
        if (options.Has("json")) {
            QJsonObject item;
            item.insert(QStringLiteral("mac"), JsonText(f.mac));
            item.insert(QStringLiteral("column"), JsonText(f.column));
            item.insert(QStringLiteral("rule"), JsonText(f.message));
            array.append(item);
        } else {
            std::printf("%s\t%s\t%s\n", TsvField(f.mac).c_str(), TsvField(f.column).c_str(),
                        TsvField(f.message).c_str());
        }
    }
    if (options.Has("json"))
        PrintJson(array);
    // Flushed before returning so a pipe reading the output has it all when the exit code arrives.
    std::fflush(stdout);
    // Any single failure, in any record, turns the exit code into kExitFailed.
    return failures.empty() ? kExitOk : kExitFailed;
}

} // namespace

QV_CLI_COMMAND("validate", "check a parameter sheet or JSON records without sending", RunValidate)
