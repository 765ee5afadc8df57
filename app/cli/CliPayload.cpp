/*
 * Holds the stderr message sink that push and watch install, the printing of refused plans, and
 * the copying of the payload options into a plan.
 */
#include "app/cli/CliPayload.h"

#include "app/cli/CliCommand.h"
#include "app/cli/CliOptions.h"
#include "station/PayloadPlan.h"

#include <cstdio>

MessageAnswer PushMessageSink::Show(const std::string& text, MessageIcon icon,
                                    const std::string& caption) {
    // A question is answered Ok without printing anything, so no prompt ever waits for input.
    if (icon == MessageIcon::Question)
        return MessageAnswer::Ok;
    if (caption.empty())
        std::fprintf(stderr, "%s\n", text.c_str());
    else
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return MessageAnswer::Ok;
}

int RefusePlan(const char* command, const PlanRefusal& refusal) {
    // A refusal already shown through the message sink is not printed twice, yet it still gives
    // kExitRefused.
    if (!refusal.shown)
        std::fprintf(stderr, "%s: %s\n", command, refusal.Text().c_str());
    return kExitRefused;
}

void TakePayloadOptions(const CliOptions& options, PayloadPlan& plan) {
    plan.config = options.Value("config");
    plan.logo = options.Value("logo");
    plan.sheet = options.Value("sheet");
    plan.pool = options.Value("pool");
    plan.reuseAccounts = options.Has("reuse-accounts");
}
