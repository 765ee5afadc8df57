/*
 * Arms the unit success hook so that each unit of the plan that succeeds gets its label files
 * written. It first starts the offscreen GUI application that drawing needs. The callback runs
 * later, once per successful unit, and names every written path and any failure on stderr.
 */
#include "app/cli/CliLabels.h"

#include "app/cli/CliCommand.h"
#include "app/cli/CliSupport.h"
#include "base/ProgramDirectory.h"
#include "payload/LabelLayout.h"
#include "payload/UnitLabel.h"
#include "station/UnitSuccessHook.h"

#include <QDate>
#include <cstdio>
#include <vector>

int ArmCliLabels(const char* command, const PayloadPlan& plan, const std::string& folder,
                 UnitSuccessHook& hook) {
    StartLabelDrawing();
    // Copied into a string so the lambda owns the command name after this function returns.
    const std::string name = command;
    std::string error;
    const bool armed = hook.Arm(
        plan,
        [name, folder](const LabelRow& row) {
            // The folder is worked out at each call, not once, so a run that crosses midnight puts
            // later labels under the new day's folder.
            const std::string dir =
                folder.empty() ? DefaultLabelFolder(GetProgramDirectory(), QDate::currentDate())
                               : folder;
            // The file stem is the MAC text without its colons, e.g. AA:BB:CC:DD:EE:FF gives
            // AABBCCDDEEFF.
            std::string stem = row.mac.Text();
            std::erase(stem, ':');
            std::vector<std::string> written;
            std::string why;
            const bool ok = WriteLabelFiles(dir, stem, LoadLabelLayout(GetProgramDirectory()),
                                            {row}, LabelFormat::Both, written, why);
            for (const std::string& path : written)
                std::fprintf(stderr, "%s: %s: label %s\n", name.c_str(), row.mac.Text().c_str(),
                             path.c_str());
            if (!ok)
                std::fprintf(stderr, "%s: %s: %s\n", name.c_str(), row.mac.Text().c_str(),
                             why.c_str());
        },
        error);
    if (!armed)
        return Refuse(name + ": --labels " + error);
    return kExitOk;
}
