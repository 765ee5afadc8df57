#pragma once

#include "history/HistoryRecord.h"

#include <memory>
#include <string>
#include <vector>

class SharedHistory;
class StationHistory;

// What the window's history page shows, without a widget: the search an
// operator's filter text makes, the attempts it finds (in the shared history
// when one is set, else in this station's history.db), their columns and
// their CSV. Main thread only.
class HistoryView {
public:
    static constexpr int kLimit = 1000;

    HistoryView();
    ~HistoryView();
    HistoryView(const HistoryView&) = delete;
    HistoryView& operator=(const HistoryView&) = delete;

    // A text that reads as a MAC address searches that device; any other
    // non-blank text a PPPoE user, LOID or SSID equal to it; blank, everything.
    // Blanks around the text do not count.
    static HistoryQuery QueryFor(const std::string& filter, int limit = kLimit);

    struct Listing {
        std::vector<HistoryRecord> records; // newest first
        bool shared = false;                // read from the shared history
        // The shared history was set but could not be read: why (without its
        // password); the records are this station's then.
        std::string sharedError;
    };
    // The attempts matching filter in history (null: none installed, an
    // empty listing). With a shared database the connection is kept for the
    // next call; reconnect tries again a shared database that failed before,
    // otherwise a failed one is not waited for again.
    Listing List(StationHistory* history, const std::string& filter, bool reconnect);

    // The column names and one record's columns: start (local time),
    // station, operator, MAC, outcome, LOID, first PPPoE user, files sent.
    static const std::vector<std::string>& Header();
    static std::vector<std::string> Columns(const HistoryRecord& record);
    // One CSV line: every field quoted, ending CR LF.
    static std::string CsvLine(const std::vector<std::string>& fields);
    // UTF-8 with a byte-order mark, the header then one line per record,
    // every field quoted, lines ending CR LF.
    static std::string Csv(const std::vector<HistoryRecord>& records);
    // Csv(records) as the whole of path (created 0600, never through a
    // symbolic link). False when it cannot be written.
    static bool WriteCsv(const std::string& path, const std::vector<HistoryRecord>& records);

private:
    std::unique_ptr<SharedHistory> shared_;
    std::string sharedUrl_;
    std::string sharedError_;
};
