/*
 * Checks, reads and prepares the files of a provisioning plan, and turns every refusal into a
 * PlanRefusal that names the command-line option, the file and the reason. CheckFiles checks the
 * template, then the logo, then the sheet, and stops at the first refusal. ReadSheetRows fills
 * sheetRows, and ReadTemplateValues fills templateParams, which Input passes on. Prepare hands the
 * plan's input to a CParameterSubmission and maps any refusal through RefusalOf. It then asks the
 * history whether any prepared account went to another device before, and either asks the operator
 * or refuses.
 */
#include "station/PayloadPlan.h"

#include "base/FileUtil.h"
#include "base/Language.h"
#include "base/MessageSeam.h"
#include "base/PrintableText.h"
#include "payload/ConfigXml.h"
#include "payload/LogoImage.h"
#include "station/StationAccounts.h"

// Without an option the reason stands alone; otherwise option "--logo", file "a.jpg" and reason
// "no such file" give "--logo a.jpg: no such file".
std::string PlanRefusal::Text() const {
    if (option.empty())
        return reason;
    return option + " " + file + ": " + reason;
}

// A missing file is refused before check runs. Otherwise check runs even when InputFileProblem
// found a problem, and a failed check reports that problem in preference to whenRefused. A problem
// still refuses when check passes or is absent.
std::optional<PlanRefusal> CheckChosenFile(const std::string& option, const std::string& path,
                                           const std::function<bool(const std::string&)>& check,
                                           const std::string& whenRefused) {
    const std::string problem = InputFileProblem(path);
    if (problem == "no such file")
        return PlanRefusal{option, path, problem};
    if (check && !check(path))
        return PlanRefusal{option, path, problem.empty() ? whenRefused : problem};
    if (!problem.empty())
        return PlanRefusal{option, path, problem};
    return std::nullopt;
}

// Copies the plan's paths, pool and template parameters into a submission input for these devices;
// sheetRows is not copied.
SubmissionInput PayloadPlan::Input(const std::vector<MacAddress>& forDevices) const {
    SubmissionInput input;
    input.devices = forDevices;
    input.picturePath = logo;
    input.templatePath = config;
    input.sheetPath = sheet;
    input.pool = pool;
    input.templateParams = templateParams;
    return input;
}

// Describes the config before the logo and skips empty paths, so the result has zero, one or two
// entries.
std::vector<BatchFile> PayloadPlan::DescribeFiles() const {
    std::vector<BatchFile> files;
    for (const std::string* path : {&config, &logo})
        if (!path->empty())
            files.push_back(BatchReport::DescribeFile(*path));
    return files;
}

std::optional<PlanRefusal> PayloadPlan::CheckFiles() const {
    if (!config.empty()) {
        if (auto refusal =
                CheckChosenFile("--config", config, CheckTemplateFile, "the template is refused"))
            return refusal;
    }
    if (!logo.empty()) {
        // The logo must pass both the size check and the picture check; the decoded picture is
        // thrown away.
        const auto picture = [](const std::string& path) {
            LogoPicture accepted;
            return CheckLogoFileSize(path) && CheckLogoPicture(path, accepted);
        };
        if (auto refusal = CheckChosenFile("--logo", logo, picture, "the picture is refused"))
            return refusal;
    }
    // The sheet gets no content check here, so only InputFileProblem can refuse it.
    if (!sheet.empty())
        return CheckChosenFile("--sheet", sheet, nullptr, std::string());
    return std::nullopt;
}

// Without a sheet there is no refusal, and sheetRows is left as it was.
std::optional<PlanRefusal> PayloadPlan::ReadSheetRows() {
    if (sheet.empty())
        return std::nullopt;
    int badRow = 0;
    std::string badText;
    std::string why;
    std::vector<MacAddress> rows;
    const SheetMacsOutcome outcome = ReadParameterSheetMacs(sheet, rows, &badRow, &badText, &why);
    if (outcome == SheetMacsOutcome::Unreadable) {
        ShowMessage(TranslateText(std::string("Obtaining excel format information is incorrect!")),
                    MessageIcon::Exclamation, std::string());
        // An .xls keeps its one reason; the other formats say what is wrong.
        const SheetFormat format = SheetFormatOf(sheet);
        return PlanRefusal{"--sheet", sheet,
                           format == SheetFormat::Xls || format == SheetFormat::Unknown
                               ? "not a parameter sheet (.xls) that can be read"
                               : why};
    }
    // The row number is the one ReadParameterSheetMacs reported for the first MAC it could not
    // accept.
    if (outcome == SheetMacsOutcome::BadRow)
        return PlanRefusal{
            "--sheet", sheet,
            "row " + std::to_string(badRow) +
                ": not a MAC address as exported (AA:BB:CC:DD:EE:FF): " + TsvField(badText)};
    // A readable sheet with zero MAC rows is still refused, and sheetRows keeps its earlier value.
    if (rows.empty())
        return PlanRefusal{"--sheet", sheet, "the sheet has no MAC rows"};
    sheetRows = std::move(rows);
    return std::nullopt;
}

// The template is parsed only when a sheet or pool will need its values and a template was chosen;
// otherwise nothing is read and nothing is refused.
std::optional<PlanRefusal> PayloadPlan::ReadTemplateValues() {
    if ((sheet.empty() && pool.empty()) || config.empty() ||
        ParseTemplateXml(config, templateParams))
        return std::nullopt;
    return PlanRefusal{"--config", config, "the template cannot be read"};
}

std::optional<PlanRefusal> PayloadPlan::Prepare(CParameterSubmission& submission,
                                                const std::vector<MacAddress>& forDevices,
                                                bool askToSend, const std::string& command) const {
    // A refusal from the submission is mapped by RefusalOf to an option, a file and a reason.
    if (!submission.Prepare(Input(forDevices), askToSend))
        return RefusalOf(submission.LastRefusal(), command);
    // A pool's rows were checked against the history when imported.
    if (reuseAccounts || !pool.empty() || submission.PreparedRecords().empty())
        return std::nullopt;
    // The history check runs only without reuseAccounts, without a pool, and when the submission
    // prepared at least one record.
    std::string error;
    const std::optional<std::vector<AccountGivenBefore>> given =
        FindAccountsGivenBefore(submission.PreparedRecords(), templateParams, error);
    // If the history cannot be asked, the batch is refused rather than sent unchecked.
    if (!given)
        return PlanRefusal{"--sheet", sheet,
                           "the history cannot be asked whether its accounts were given before: " +
                               error + " (--reuse-accounts sends them anyway)"};
    // When no account was given before, the batch goes on.
    if (given->empty())
        return std::nullopt;
    std::string list;
    for (const AccountGivenBefore& g : *given)
        list += (list.empty() ? "" : "\n") + g.Text();
    // With askToSend the operator decides: Ok sends the batch, and any other answer gives a
    // "cancelled" refusal with no option or file.
    if (askToSend) {
        const std::string question =
            TranslateText(std::string("These accounts were given to other devices before:")) +
            "\n" + list + "\n" + TranslateText(std::string("Send them again?"));
        if (ShowMessage(question, MessageIcon::Question, std::string()) == MessageAnswer::Ok)
            return std::nullopt;
        return PlanRefusal{{}, {}, "cancelled", true};
    }
    // Unattended, the accounts go into the refusal's reason, one per line.
    return PlanRefusal{"--sheet", sheet,
                       "accounts given to other devices before (--reuse-accounts sends them "
                       "anyway):\n" +
                           list};
}

// command appears only in the SheetRules message; for example, "cmd" gives "correct the row above
// in the sheet and cmd again".
PlanRefusal PayloadPlan::RefusalOf(PrepareRefusal why, const std::string& command) const {
    switch (why) {
    case PrepareRefusal::LogoName:
        return {"--logo", logo, "the name must end in .jpg"};
    case PrepareRefusal::TemplateName:
        return {"--config", config, "the name must end in .xml"};
    case PrepareRefusal::SheetName:
        return {"--sheet", sheet, "the name must end in .xls, .xlsx, .ods or .csv"};
    case PrepareRefusal::NothingChosen:
        return {{}, {}, "give --config FILE.xml, --logo FILE.jpg or both"};
    case PrepareRefusal::Cancelled:
        return {{}, {}, "cancelled", true};
    case PrepareRefusal::LogoPath:
        return {"--logo", logo, "the path does not fit a transfer job", true};
    case PrepareRefusal::CopyPath:
        return {"--config", config, "the copies' paths do not fit a transfer job", true};
    case PrepareRefusal::TemplateValues:
        return {"--config", config, "a value the sheet was exported from was cut", true};
    case PrepareRefusal::SheetUnreadable:
        // With a pool, unreadable rows and rule breaks are blamed on the pool rather than on the
        // sheet.
        if (!pool.empty())
            return {"--pool", pool, "the rows cannot be read for this batch"};
        return {"--sheet", sheet, "the rows cannot be read for this batch"};
    case PrepareRefusal::SheetRules:
        if (!pool.empty())
            return {"--pool", pool, "a row breaks a rule", true};
        return {"--sheet", sheet, "correct the row above in the sheet and " + command + " again"};
    case PrepareRefusal::None:
        break;
    }
    // None, and any value not listed above, falls through to a generic "refused" with no option or
    // file.
    return {{}, {}, "refused", true};
}
