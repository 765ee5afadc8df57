#pragma once

#include <string>

class PayloadPlan;
class UnitSuccessHook;

// --labels and --label-dir of push and watch: each unit that succeeds gets
// its label (PDF and ZPL, named after its MAC) in the folder, or in
// Labels/<date>/ of the working folder on the day it succeeds; each file's
// path is named on stderr. Arms hook for plan's units; kExitOk, else the
// refusal ("<command>: ...") was printed and its exit code is returned.
int ArmCliLabels(const char* command, const PayloadPlan& plan, const std::string& folder,
                 UnitSuccessHook& hook);
