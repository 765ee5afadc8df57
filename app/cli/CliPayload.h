#pragma once

#include "base/MessageSeam.h"

#include <string>

class CliOptions;
class PayloadPlan;
struct PlanRefusal;

// The message steps of the commands that send files (push, watch).

// Messages to stderr as the other commands show them; the command line
// itself is the operator's confirmation, so questions are answered OK.
class PushMessageSink : public MessageSink {
public:
    MessageAnswer Show(const std::string& text, MessageIcon icon,
                       const std::string& caption) override;
};

// Puts a sink in place for the scope and restores the previous one.
class ScopedSink {
public:
    explicit ScopedSink(MessageSink* sink) : previous_(SetMessageSink(sink)) {}
    ~ScopedSink() { SetMessageSink(previous_); }
    ScopedSink(const ScopedSink&) = delete;
    ScopedSink& operator=(const ScopedSink&) = delete;

private:
    MessageSink* previous_;
};

// A refused payload: "<command>: <refusal>" on stderr, unless the program's
// own message already said it all. Gives kExitRefused.
int RefusePlan(const char* command, const PlanRefusal& refusal);

// The payload a command line chose: --config, --logo, --sheet, --pool and
// --reuse-accounts (every command that calls it declares them).
void TakePayloadOptions(const CliOptions& options, PayloadPlan& plan);
