/*
 * Opens the station's history.db in the program folder, named after the station options, and
 * installs it as the current station history while the object lives. The destructor puts the
 * previous history back. A history that cannot be opened is reported on stderr and never
 * installed.
 */
#include "app/cli/CliHistory.h"

#include "base/ProgramDirectory.h"
#include "base/Settings.h"
#include "history/StationIdentity.h"
#include "station/StationHistory.h"

#include <cstdio>

// A function-local static, so the options parsed before the command and the history opened later
// share one instance.
StationOptions& CliStationOptions() {
    static StationOptions options;
    return options;
}

CliHistory::CliHistory(const char* command) {
    const std::string dir = GetProgramDirectory();
    const StationOptions& o = CliStationOptions();
    StationHistory::Identity who{StationName(o.station, dir), OperatorName(o.operatorName),
                                 BuildVersionText()};
    auto history =
        std::make_unique<StationHistory>(dir, std::move(who), SharedHistoryUrl(o.historyUrl, dir));
    if (!history->IsOpen()) {
        std::fprintf(stderr, "%s: the history %shistory.db cannot be opened: %s\n", command,
                     dir.c_str(), history->OpenError().c_str());
        return;
    }
    history_ = std::move(history);
    previous_ = SetStationHistory(history_.get());
}

CliHistory::~CliHistory() {
    // Only an installed history gives previous_ back; after a failed open nothing was replaced.
    if (history_)
        SetStationHistory(previous_);
}
