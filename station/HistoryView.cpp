/*
 * Turns an operator's filter into a history search, fetches the matching attempts, and renders
 * them as columns and CSV. List reads from the shared history when the station has a shared URL
 * and it answers, and otherwise from the station's local history. List also keeps the shared
 * connection across calls: it is rebuilt when the URL changes, retried only when asked or when no
 * earlier failure is remembered, and dropped after a failed query so the next call starts clean.
 * Header, Columns and CsvLine feed Csv, and WriteCsv writes its result as a whole file.
 */
#include "station/HistoryView.h"

#include "base/SafeFile.h"
#include "history/LocalHistory.h"
#include "history/SharedHistory.h"
#include "station/StationHistory.h"

#include <QDateTime>

namespace {

// Only space, tab, CR and LF count as blanks; all-blank text gives an empty string, and "  ab \n"
// gives "ab".
std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// A start time of zero shows as an empty cell rather than as the epoch.
std::string LocalTime(std::int64_t ms) {
    if (ms == 0)
        return {};
    return QDateTime::fromMSecsSinceEpoch(ms)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        .toStdString();
}

// Gives the config file's name and then the logo file's name, separated by a space, skipping any
// whose name is empty.
std::string Files(const HistoryRecord& r) {
    std::string files;
    for (const SentFile* f : {&r.configFile, &r.logoFile}) {
        if (f->name.empty())
            continue;
        files += (files.empty() ? "" : " ") + f->name;
    }
    return files;
}

} // namespace

std::string HistoryView::CsvLine(const std::vector<std::string>& fields) {
    std::string line;
    for (std::size_t k = 0; k < fields.size(); ++k) {
        // Embedded double quotes are doubled inside the quoted field, so a"b becomes "a""b".
        line += k ? ",\"" : "\"";
        for (char c : fields[k])
            line += c == '"' ? std::string("\"\"") : std::string(1, c);
        line += '"';
    }
    return line + "\r\n";
}

HistoryView::HistoryView() = default;
HistoryView::~HistoryView() = default;

HistoryQuery HistoryView::QueryFor(const std::string& filter, int limit) {
    HistoryQuery query;
    query.limit = limit;
    const std::string text = Trimmed(filter);
    if (text.empty())
        return query;
    if (const std::optional<MacAddress> mac = MacAddress::Parse(text))
        query.mac = *mac;
    else
        query.value = text;
    return query;
}

HistoryView::Listing HistoryView::List(StationHistory* history, const std::string& filter,
                                       bool reconnect) {
    Listing listing;
    if (history == nullptr)
        return listing;
    const HistoryQuery query = QueryFor(filter);
    const std::string& url = history->SharedUrl();
    // A changed URL, including a change to empty, drops the old connection and its remembered
    // error and forces a connect attempt below.
    if (url != sharedUrl_) {
        shared_.reset();
        sharedUrl_ = url;
        sharedError_.clear();
        reconnect = true;
    }
    if (!url.empty()) {
        if (!shared_)
            shared_ = std::make_unique<SharedHistory>();
        // Once an error is remembered, no new connection is tried unless reconnect is set, so a
        // failing database is not waited on at every call.
        if (!shared_->IsConnected() && (reconnect || sharedError_.empty())) {
            if (!shared_->Connect(url))
                sharedError_ = shared_->Error();
        }
        if (shared_->IsConnected()) {
            listing.records = shared_->Find(query);
            // A query error is remembered and the connection closed; the shared records taken
            // above are then replaced by local ones.
            if (shared_->Error().empty()) {
                sharedError_.clear();
                listing.shared = true;
                return listing;
            }
            sharedError_ = shared_->Error();
            shared_->Disconnect();
        }
        // This is reached only when the shared history was not used, so the caller sees why the
        // records are local.
        listing.sharedError = sharedError_;
    }
    listing.records = history->Local().Find(query);
    return listing;
}

const std::vector<std::string>& HistoryView::Header() {
    static const std::vector<std::string> header = {"time",    "station", "operator",  "mac",
                                                    "outcome", "loid",    "pppoeUser", "files"};
    return header;
}

std::vector<std::string> HistoryView::Columns(const HistoryRecord& r) {
    // The fields follow the order of Header; only the first PPPoE user is shown.
    return {LocalTime(r.startMs),
            r.station,
            r.operatorName,
            r.mac.Text(),
            OutcomeName(r.outcome),
            r.loid,
            r.pppoeUsers.empty() ? std::string() : r.pppoeUsers.front(),
            Files(r)};
}

std::string HistoryView::Csv(const std::vector<HistoryRecord>& records) {
    // The byte-order mark comes once, before the header line.
    std::string out = "\xEF\xBB\xBF" + CsvLine(Header());
    for (const HistoryRecord& r : records)
        out += CsvLine(Columns(r));
    return out;
}

bool HistoryView::WriteCsv(const std::string& path, const std::vector<HistoryRecord>& records) {
    // An empty path is refused without touching the file system.
    return !path.empty() && WriteWholeFile(path, Csv(records));
}
