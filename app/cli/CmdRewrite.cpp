// quorvantix-cli rewrite: one device's configuration copy, as a submission
// writes it, so the rewriting can be checked from outside.

#include "app/cli/CliCommand.h"
#include "app/cli/CliOptions.h"
#include "app/cli/CliSupport.h"
#include "base/FileUtil.h"
#include "payload/ConfigXml.h"
#include "payload/DeviceParamsJson.h"
#include "payload/Submission.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The help and exit-code text here is what --help prints, so any new return path below should also
// appear in its last string.
const CliHelp kHelp{
    "rewrite", "--template FILE.xml --mac MAC [--params FILE.json] [-o FILE]",
    "Writes the configuration copy a push would send to the device: the template with the\n"
    "record's values, or unchanged without --params. The record is the file's only one, or\n"
    "the one whose \"mac\" is the device's. JSON keys are the parameter sheet's column names\n"
    "(see validate --help). The copy goes to ModifyXml/<MAC>.xml, or with -o to FILE instead.",
    "the path of the copy written, one line",
    "0  the copy was written\n"
    "2  usage error or refused input (nothing written)"};

// Picks the device's record, builds the copy with BuildDeviceXml, moves it to the -o file if one
// is given, and prints the final path.
int RunRewrite(const std::vector<std::string>& args) {
    CliOptions options(kHelp,
                       {{"template", "FILE.xml", "the configuration template"},
                        {"mac", "MAC", "the device (aa:bb:cc:dd:ee:ff, AA-BB-... or aabbcc...)"},
                        {"params", "FILE.json", "the device's record (an object or an array)"},
                        {"o,output", "FILE", "write the copy to FILE (mode 0600) instead"}});
    // A non-negative result from Parse ends the command with that code; only a negative one lets
    // it go on.
    if (int rc = options.Parse(args); rc >= 0)
        return rc;
    if (!options.Positional().empty())
        return options.UsageError("unexpected argument " + options.Positional().front());
    const std::string templatePath = options.Value("template");
    const std::string paramsPath = options.Value("params");
    const std::string outputPath = options.Value("output");
    // The template is checked by its value and the MAC only by its presence; MacAddress::Parse
    // below judges the MAC text itself.
    if (templatePath.empty() || !options.Has("mac"))
        return options.UsageError("--template and --mac are required");
    // Without this check an empty -o value would fall through to the default path, because an
    // empty outputPath is what selects that path later.
    if (options.Has("output") && outputPath.empty())
        return options.UsageError("-o needs a file name");
    const std::optional<MacAddress> device = MacAddress::Parse(options.Value("mac"));
    if (!device)
        return Refuse("rewrite: --mac " + options.Value("mac") + ": not a MAC address");
    // The Text() form, not the typed spelling, goes to BuildDeviceXml and into every later
    // message.
    const std::string mac = device->Text();
    if (int rc = CheckInputFile("rewrite", "--template", templatePath, CheckTemplateFile,
                                "the template is refused");
        rc != kExitOk)
        return rc;

    DeviceParams params{};
    const bool haveParams = !paramsPath.empty();
    if (haveParams) {
        std::vector<DeviceParams> records;
        std::string error;
        if (!ReadDeviceParamsFile(paramsPath, records, error))
            return Refuse("rewrite: --params " + error);
        // A file with exactly one record uses it whatever its mac. Otherwise the first record
        // whose mac parses to the same address wins, and later duplicates are ignored.
        const DeviceParams* chosen = records.size() == 1 ? &records.front() : nullptr;
        for (const DeviceParams& r : records) {
            // A record whose mac does not parse gives an empty optional, which never equals the
            // parsed device.
            if (!chosen && MacAddress::Parse(FieldText(r.mac)) == device)
                chosen = &r;
        }
        if (!chosen)
            return Refuse("rewrite: --params " + paramsPath + ": no record has \"mac\": \"" + mac +
                          "\"");
        params = *chosen;
    }
    // The template is parsed again here only for its dualBand flag, which BuildDeviceXml needs
    // whether or not --params was given.
    DeviceParams templateParams;
    ParseTemplateXml(templatePath, templateParams);

    std::string output;
    // With haveParams false, params stays value-initialised and the copy is the template
    // unchanged. output is used in the message even when the build fails.
    if (!BuildDeviceXml(templatePath, haveParams, params, mac, templateParams.dualBand, output))
        return Refuse("rewrite: the copy for " + mac + " cannot be written to " + output);
    std::error_code ec;
    // After a true return, the path must also name a regular file before it is reported or copied.
    if (!std::filesystem::is_regular_file(output, ec))
        return Refuse("rewrite: the copy for " + mac + " cannot be written to " + output);
    if (!outputPath.empty()) {
        // The copy is read with a 16 MiB limit (16 << 20 bytes); an empty result is reported as
        // "cannot copy".
        const std::optional<std::string> bytes = ReadWholeFile(output, 16u << 20);
        std::string error;
        const bool written = bytes && WriteOutputFile(outputPath, *bytes, error);
        // The working copy holds the device's secrets; only the chosen file keeps them.
        std::filesystem::remove(output, ec);
        // The working copy is already gone at this point, so after a failed -o write no copy is
        // left.
        if (!written)
            return Refuse("rewrite: -o " + outputPath + ": " + (bytes ? error : "cannot copy"));
        output = outputPath;
    }
    // Exactly one line goes to stdout: the path where the copy now lives.
    std::printf("%s\n", output.c_str());
    return kExitOk;
}

} // namespace

QV_CLI_COMMAND("rewrite", "write one device's configuration copy", RunRewrite)
