// quorvantix-cli history: the provisioning history, every attempt of every
// run, from this station's history.db or, with a shared database, from all
// stations; `history sync` forwards this station's records now.

#include "app/cli/CliCommand.h"
#include "app/cli/CliHistory.h"
#include "app/cli/CliOptions.h"
#include "app/cli/CliSupport.h"
#include "history/HistoryForwarder.h"
#include "history/LocalHistory.h"
#include "history/SharedHistory.h"
#include "station/HistoryView.h"
#include "station/StationHistory.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The help text of both forms, the listing and sync, with their outputs and exit codes.
const CliHelp kHelp{
    "history",
    "[--mac MAC] [--value TEXT] [--since DATE] [--until DATE] "
    "[--outcome succeeded|failed|unfinished] [--station NAME] [--local] [--json|--csv] "
    "[-o FILE] | sync",
    "Lists the provisioning attempts the history holds, newest first: every attempt of\n"
    "push, watch and the window, each first try and each retry a line of its own. With a\n"
    "shared database (--history-url before the command, QUORVANTIX_HISTORY_URL, or\n"
    "[History] Url= in Setting.ini) the attempts of every station are listed; --local\n"
    "lists this station's history.db only. --value matches a PPPoE user name, a LOID or an\n"
    "SSID. DATE is YYYY-MM-DD or YYYY-MM-DD HH:MM (local time); --until takes the whole\n"
    "day of a date. No password or key is ever kept in the history.\n"
    "history sync forwards this station's records to the shared database now.",
    "one line per attempt, fields separated by tabs:\n"
    "  START  STATION  OPERATOR  MAC  OUTCOME  ATTEMPT  LOID  PPPOE-USER  FILES\n"
    "START is local time; FILES the names of the files sent; texts are escaped as discover\n"
    "escapes them\n"
    "--json: one object per line with every field of the record\n"
    "--csv: the same columns, UTF-8 with a byte-order mark, every field quoted\n"
    "sync: \"history: N records sent, M waiting\" on stdout",
    "0  the history was read (an empty list included), or sync sent everything\n"
    "1  the history or the shared database could not be read, the output could not be\n"
    "   written, or sync left records waiting\n"
    "2  usage error or refused input"};

// Tries a timestamp with seconds, then one with minutes, then a bare date; the timestamps are read
// as local time. endOfDay applies only to a bare date, which becomes 23:59:59.999 of that day for
// --until and 00:00 for --since. A timestamp is used exactly as given.
std::optional<std::int64_t> ParseDate(const std::string& text, bool endOfDay) {
    const QString t = QString::fromStdString(text);
    QDateTime when = QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!when.isValid())
        when = QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd HH:mm"));
    if (!when.isValid()) {
        const QDate day = QDate::fromString(t, QStringLiteral("yyyy-MM-dd"));
        if (!day.isValid())
            return std::nullopt;
        when = endOfDay ? QDateTime(day, QTime(23, 59, 59, 999)) : QDateTime(day, QTime(0, 0));
    }
    // Milliseconds since the epoch, the same unit as the record times startMs and endMs.
    return when.toMSecsSinceEpoch();
}

// The window's columns, with the attempt's number after its outcome.
std::vector<std::string> Columns(const HistoryRecord& r) {
    // HistoryView's outcome is at index 4, so inserting at index 5 gives the help's order START
    // STATION OPERATOR MAC OUTCOME ATTEMPT.
    std::vector<std::string> columns = HistoryView::Columns(r);
    columns.insert(columns.begin() + 5, std::to_string(r.attempt));
    return columns;
}

QJsonArray List(const std::vector<std::string>& values) {
    QJsonArray array;
    for (const std::string& v : values)
        array.append(JsonText(v));
    return array;
}

QJsonObject FileJson(const SentFile& f) {
    QJsonObject o;
    o.insert(QStringLiteral("name"), JsonText(f.name));
    // JSON numbers are doubles; whole numbers up to 2^53 convert exactly.
    o.insert(QStringLiteral("size"), static_cast<double>(f.size));
    o.insert(QStringLiteral("sha256"), JsonText(f.sha256));
    return o;
}

QJsonObject RecordJson(const HistoryRecord& r) {
    QJsonObject o;
    o.insert(QStringLiteral("id"), JsonText(r.id));
    o.insert(QStringLiteral("station"), JsonText(r.station));
    o.insert(QStringLiteral("operator"), JsonText(r.operatorName));
    o.insert(QStringLiteral("version"), JsonText(r.programVersion));
    o.insert(QStringLiteral("adapter"), JsonText(r.adapter));
    o.insert(QStringLiteral("batch"), JsonText(r.batchId));
    o.insert(QStringLiteral("attempt"), r.attempt);
    o.insert(QStringLiteral("mac"), JsonText(r.mac.Text()));
    o.insert(QStringLiteral("ssid2"), JsonText(r.ssid2));
    o.insert(QStringLiteral("ssid5"), JsonText(r.ssid5));
    o.insert(QStringLiteral("template"), JsonText(r.templateName));
    o.insert(QStringLiteral("templateSha256"), JsonText(r.templateSha256));
    o.insert(QStringLiteral("sheet"), JsonText(r.sheetName));
    o.insert(QStringLiteral("sheetSha256"), JsonText(r.sheetSha256));
    o.insert(QStringLiteral("sheetRow"), r.sheetRow);
    // config and logo appear only when a file of that kind was recorded, that is when its name is
    // not empty.
    if (!r.configFile.name.empty())
        o.insert(QStringLiteral("config"), FileJson(r.configFile));
    if (!r.logoFile.name.empty())
        o.insert(QStringLiteral("logo"), FileJson(r.logoFile));
    o.insert(QStringLiteral("wanNames"), List(r.wanNames));
    o.insert(QStringLiteral("vlanIds"), List(r.vlanIds));
    o.insert(QStringLiteral("pppoeUsers"), List(r.pppoeUsers));
    o.insert(QStringLiteral("loid"), JsonText(r.loid));
    // The millisecond times go in as doubles, exact up to 2^53 ms.
    o.insert(QStringLiteral("startMs"), static_cast<double>(r.startMs));
    o.insert(QStringLiteral("endMs"), static_cast<double>(r.endMs));
    o.insert(QStringLiteral("logoStatus"), r.logoStatus);
    o.insert(QStringLiteral("configStatus"), r.configStatus);
    // OutcomeName's text is inserted as Latin-1, not decoded as UTF-8.
    o.insert(QStringLiteral("outcome"), QLatin1String(OutcomeName(r.outcome)));
    o.insert(QStringLiteral("logoVerdict"), JsonText(r.logoVerdict));
    o.insert(QStringLiteral("configVerdict"), JsonText(r.configVerdict));
    o.insert(QStringLiteral("transmissions"), r.transmissions);
    o.insert(QStringLiteral("retransmissions"), r.retransmissions);
    return o;
}

std::string Render(const std::vector<HistoryRecord>& records, bool json, bool csv) {
    std::string out;
    if (csv) {
        // The UTF-8 byte-order mark comes first so that readers which guess the encoding take the
        // file as UTF-8. The header row follows it, and only in CSV.
        out = "\xEF\xBB\xBF";
        out += HistoryView::CsvLine({"start", "station", "operator", "mac", "outcome", "attempt",
                                     "loid", "pppoeUser", "files"});
    }
    for (const HistoryRecord& r : records) {
        // JSON is checked first; json and csv together are refused before Render is ever called.
        if (json) {
            // One compact object per line rather than one array, so the output can be read line by
            // line.
            out += QJsonDocument(RecordJson(r)).toJson(QJsonDocument::Compact).toStdString();
            out += '\n';
            continue;
        }
        const std::vector<std::string> columns = Columns(r);
        if (csv) {
            out += HistoryView::CsvLine(columns);
            continue;
        }
        for (std::size_t k = 0; k < columns.size(); ++k)
            out += (k ? "\t" : "") + TsvField(columns[k]);
        out += '\n';
    }
    return out;
}

int Sync() {
    // The history must open before a forwarder exists; its open failure was already printed.
    CliHistory history("history");
    if (history.Get() == nullptr)
        return kExitFailed;
    HistoryForwarder* forwarder = history.Get()->Forwarder();
    // There is no forwarder when no shared database is set.
    if (forwarder == nullptr)
        return Refuse("history: sync needs a shared history (--history-url, "
                      "QUORVANTIX_HISTORY_URL or [History] Url= in Setting.ini)");
    const HistoryForwarder::SyncResult result = forwarder->SyncNow();
    // The forwarder's own thread may have sent some before SyncNow took over:
    // they count as sent by this command too.
    std::printf("history: %zu records sent, %zu waiting\n", forwarder->ForwardedCount(),
                result.waiting);
    std::fflush(stdout);
    // An unreachable shared database is explained on stderr after the counts.
    if (!result.reached)
        std::fprintf(stderr, "history: %s\n", forwarder->LastError().c_str());
    // Success needs both: the database was reached and nothing is left waiting.
    return result.waiting == 0 && result.reached ? kExitOk : kExitFailed;
}

int RunHistory(const std::vector<std::string>& args) {
    CliOptions options(
        kHelp, {{"mac", "MAC", "this device's attempts"},
                {"value", "TEXT", "attempts whose PPPoE user, LOID or SSID is TEXT"},
                {"since", "DATE", "attempts started at or after DATE"},
                {"until", "DATE", "attempts started at or before DATE (a date: its whole day)"},
                {"outcome", "OUTCOME", "succeeded, failed or unfinished"},
                {"station", "NAME", "this station's attempts"},
                {"local", nullptr, "this station's history.db only, even with a shared one"},
                {"limit", "N", "at most N attempts (default 1000)"},
                {"json", nullptr, "one JSON object per line"},
                {"csv", nullptr, "CSV with a header"},
                {"o,output", "FILE", "write the list into FILE (made 0600) instead of stdout"}});
    if (int rc = options.Parse(args); rc >= 0)
        return rc;
    const std::vector<std::string> words = options.Positional();
    if (!words.empty()) {
        // sync is accepted only on its own. Any other word, a second word, or any option alongside
        // it (args then has more than one entry) is a usage error.
        if (words[0] != "sync" || words.size() > 1 || args.size() > 1)
            return options.UsageError(words[0] == "sync" ? "sync takes no options"
                                                         : "unexpected argument " + words[0]);
        return Sync();
    }
    HistoryQuery query;
    // The default of 1000, which Count keeps when --limit is absent.
    query.limit = 1000;
    if (!options.Count("limit", 1, 1000000, query.limit))
        return kExitRefused;
    if (options.Has("mac")) {
        const std::optional<MacAddress> mac = MacAddress::Parse(options.Value("mac"));
        // A MAC that does not parse is refused before any history is opened.
        if (!mac)
            return Refuse("history: --mac " + options.Value("mac") + ": not a MAC address");
        query.mac = *mac;
    }
    query.value = options.Value("value");
    query.station = options.Value("station");
    // One loop handles both bounds: the same flag picks the start or the end of a bare day and
    // chooses sinceMs or untilMs.
    for (const auto& [name, endOfDay] : {std::pair{"since", false}, std::pair{"until", true}}) {
        if (!options.Has(name))
            continue;
        const std::optional<std::int64_t> ms = ParseDate(options.Value(name), endOfDay);
        if (!ms)
            return Refuse(std::string("history: --") + name + " " + options.Value(name) +
                          ": not a date (YYYY-MM-DD or YYYY-MM-DD HH:MM)");
        (endOfDay ? query.untilMs : query.sinceMs) = ms;
    }
    if (options.Has("outcome")) {
        // Any word other than the three outcomes gives nothing and is refused.
        query.outcome = ParseOutcome(options.Value("outcome"));
        if (!query.outcome)
            return Refuse("history: --outcome " + options.Value("outcome") +
                          ": give succeeded, failed or unfinished");
    }
    const bool json = options.Has("json");
    const bool csv = options.Has("csv");
    if (json && csv)
        return options.UsageError("give --json or --csv, not both");
    // -o with an empty value is a usage error, caught before the history is opened.
    if (options.Has("output") && options.Value("output").empty())
        return options.UsageError("-o needs a file name");

    // Opened even for a shared listing, because the shared URL comes from it. A history.db that
    // cannot be opened exits 1 without listing anything.
    CliHistory history("history");
    if (history.Get() == nullptr)
        return kExitFailed;
    std::vector<HistoryRecord> records;
    const std::string& url = history.Get()->SharedUrl();
    // The shared database is read only when a URL is set and --local is absent; otherwise this
    // station's history.db is read.
    if (!url.empty() && !options.Has("local")) {
        SharedHistory shared;
        // Find runs only after a successful Connect; any error text left by either step fails the
        // command instead of printing a partial list.
        if (shared.Connect(url))
            records = shared.Find(query);
        if (!shared.Error().empty()) {
            std::fprintf(stderr,
                         "history: the shared history cannot be read: %s (--local reads this "
                         "station's)\n",
                         shared.Error().c_str());
            return kExitFailed;
        }
    } else {
        records = history.Get()->Local().Find(query);
    }
    // The whole output is built first so that -o can write it as one replacement of the file.
    const std::string text = Render(records, json, csv);
    if (options.Has("output")) {
        std::string error;
        // WriteOutputFile writes a new 0600 file and renames it over the target, which is where
        // the help's "made 0600" comes from.
        if (!WriteOutputFile(options.Value("output"), text, error)) {
            std::fprintf(stderr, "history: -o %s: %s\n", options.Value("output").c_str(),
                         error.c_str());
            return kExitFailed;
        }
        // With -o nothing goes to stdout.
        return kExitOk;
    }
    // fwrite with the size writes the text byte for byte, including any NUL bytes.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return kExitOk;
}

} // namespace

// Binds RunHistory to the name "history" with the summary shown in the command list.
QV_CLI_COMMAND("history", "list the provisioning attempts of this station or of all stations",
               RunHistory)
