// quorvantix-cli pool: account pools kept beside the history. import stores
// the rows of a sheet or parameter file (validated with every rule and the
// duplicate guard) as a named pool; list, show and release look after them.
// push --pool and watch --pool give each unit the next free row.

#include "app/cli/CliCommand.h"
#include "app/cli/CliHistory.h"
#include "app/cli/CliOptions.h"
#include "app/cli/CliSupport.h"
#include "history/AccountPools.h"
#include "history/LocalHistory.h"
#include "history/SharedHistory.h"
#include "payload/CredentialGenerator.h"
#include "payload/DeviceParamsJson.h"
#include "payload/ParameterSheet.h"
#include "station/StationAccounts.h"
#include "station/StationHistory.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Runs the pool command: RunPool parses the options and dispatches on the first positional word to
// Import, List, Show or Release, each returning an exit code. Import reads rows from a JSON
// parameter file or from a sheet checked against a template, can first fill empty credentials from
// a recipe, and hands everything to ImportAccountPool, which returns the problems and whether it
// stored the rows. List, Show and Release each open their own CliHistory and reach the
// AccountPools through Pools(). Release checks the local and shared history for a succeeded send
// of the row before asking the pools to free it.
const CliHelp kHelp{
    "pool",
    "import --name NAME --template FILE.xml (SHEET | PARAMS.json) [--generate ITEMS] "
    "[--reuse-accounts] | list | "
    "show NAME | release NAME --row N",
    "Account pools hand each unit the next free row of values that are not tied to any unit\n"
    "(PPPoE accounts, LOIDs, radio names and keys, ...): push --pool NAME and watch --pool NAME\n"
    "give every device the row it already holds in the pool, else the next free row in import\n"
    "order, taken before anything is sent. Pools are kept beside the history: in history.db, or\n"
    "in the shared database (--history-url before the command, QUORVANTIX_HISTORY_URL or\n"
    "[History] Url= in Setting.ini), where every station draws from the same pools and no\n"
    "two take the same row.\n"
    "pool import reads the rows of a parameter sheet of the template's columns (the mac\n"
    "column empty) or of a JSON parameter file (keys as for validate --params), checks every\n"
    "rule, that no two rows share a PPPoE user name or LOID, that no row of any pool holds\n"
    "one of them, and that the history never gave one to a unit (unless --reuse-accounts);\n"
    "every problem is listed and nothing is stored unless all pass. --generate ITEMS fills the\n"
    "rows' empty SSID, key and login password cells first, as sheet export --generate does\n"
    "({n} in a pattern is the row's number in the pool).\n"
    "pool list shows each pool's rows, free and taken rows; pool show NAME each row's\n"
    "identifying values and the unit that took it (never a password or key); pool release\n"
    "NAME --row N gives back a row whose unit never got its configuration.",
    "import: \"pool NAME: N rows imported\" on stdout; each problem on stderr\n"
    "list: one line per pool, fields separated by tabs:\n"
    "  NAME  ROWS  FREE  TAKEN  SOURCE  CREATED\n"
    "show: one line per row, fields separated by tabs:\n"
    "  ROW  PPPOE-USERS  LOID  MAC  TAKEN  STATION  OUTCOME\n"
    "  (PPPOE-USERS comma-separated; MAC, TAKEN and STATION empty while the row is free)\n"
    "--json: the same as one JSON array\n"
    "release: \"pool NAME: row N released\" on stdout",
    "0  done\n"
    "1  the pools could not be reached or written\n"
    "2  usage error or refused input (rows that break a rule or repeat an account, a row\n"
    "   whose unit got its configuration, no such pool or row)"};

// Formats a millisecond epoch time in local time. Zero or a negative value means no time and gives
// an empty string, so a pool with createdMs 0 shows an empty CREATED field.
std::string LocalTime(std::int64_t ms) {
    if (ms <= 0)
        return {};
    return QDateTime::fromMSecsSinceEpoch(ms)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
        .toStdString();
}

// Returns the history's AccountPools, or null after printing the reason. A history that did not
// open gives null without a message from this function.
AccountPools* Pools(CliHistory& history) {
    if (history.Get() == nullptr)
        return nullptr;
    std::string error;
    AccountPools* pools = history.Get()->Pools(error);
    if (!pools)
        std::fprintf(stderr, "pool: the pools cannot be reached: %s\n", error.c_str());
    return pools;
}

// True if any of the four radio fields has text. Import uses it to learn whether JSON rows carry
// radio values; the sheet reader sets that flag itself.
bool HasRadioValues(const DeviceParams& p) {
    return !FieldText(p.ssid24g).empty() || !FieldText(p.wlanPsk24g).empty() ||
           !FieldText(p.ssid5g).empty() || !FieldText(p.wlanPsk5g).empty();
}

int Import(const CliOptions& options, const std::vector<std::string>& words) {
    // words[0] is the verb and words[1] the input. With two inputs, words[2] is named as the
    // unexpected argument.
    if (words.size() != 2)
        return options.UsageError(words.size() < 2 ? "give the SHEET or PARAMS.json to import"
                                                   : "unexpected argument " + words[2]);
    const std::string name = options.Value("name");
    const std::string templatePath = options.Value("template");
    if (name.empty())
        return options.UsageError("--name is required");
    if (templatePath.empty())
        return options.UsageError("--template is required");
    const std::string path = words[1];
    DeviceParams templateParams{};
    // The template's values are the base the sheet's rows are read against, and its dualBand
    // decides whether --generate may fill 5 GHz fields.
    if (int rc = ReadTemplateFor("pool", templatePath, templateParams); rc != kExitOk)
        return rc;
    std::vector<DeviceParams> records;
    bool wlan = false;
    // Only a path ending in lower-case .json of at least five characters is read as a parameter
    // file. Anything else, e.g. rows.JSON, is read as a sheet.
    if (path.size() >= 5 && path.compare(path.size() - 5, 5, ".json") == 0) {
        std::string error;
        if (!ReadDeviceParamsFile(path, records, error))
            return Refuse("pool: " + error);
        for (const DeviceParams& r : records)
            wlan = wlan || HasRadioValues(r);
    } else {
        // The input-file check runs only for the sheet path, before the sheet is read.
        if (int rc = CheckInputFile("pool", "import", path, nullptr, std::string()); rc != kExitOk)
            return rc;
        std::string error;
        // The sheet reader reports through wlan whether the rows carry radio columns.
        if (!ReadParameterSheetRows(path, templateParams, records, wlan, error))
            return Refuse("pool: import " + path + ": " + error);
    }
    if (options.Has("generate")) {
        std::string error;
        const std::optional<CredentialRecipe> recipe =
            ParseCredentialRecipe(options.Value("generate"), error);
        if (!recipe)
            return Refuse("pool: --generate " + error);
        // Refuses 5 GHz items unless dualBand is exactly 1, since a one-radio template has no
        // ssid5 or key5 column to fill.
        if (recipe->FiveGhz() && templateParams.dualBand != 1)
            return Refuse("pool: --generate: the template has one radio: ssid5 and key5 have no "
                          "column");
        // Copies each record's current credential texts into a CredentialRow, numbered from 1 in
        // import order, so {n} is 1 for records[0] and 3 for records[2].
        std::vector<CredentialRow> rows(records.size());
        for (std::size_t k = 0; k < records.size(); ++k) {
            const DeviceParams& r = records[k];
            rows[k].number = static_cast<int>(k) + 1;
            rows[k].ssid24g = FieldText(r.ssid24g);
            rows[k].wlanPsk24g = FieldText(r.wlanPsk24g);
            rows[k].ssid5g = FieldText(r.ssid5g);
            rows[k].wlanPsk5g = FieldText(r.wlanPsk5g);
            rows[k].loginPassword = FieldText(r.loginPassword);
        }
        // If filling fails, nothing is written back and the records stay as they were read.
        if (!FillCredentials(*recipe, rows, error))
            return Refuse("pool: --generate: " + error);
        // Writes all five texts back to every record, including ones the recipe left as they were.
        for (std::size_t k = 0; k < records.size(); ++k) {
            DeviceParams& r = records[k];
            SetField(r.ssid24g, r.overflow.ssid24g, rows[k].ssid24g);
            SetField(r.wlanPsk24g, r.overflow.wlanPsk24g, rows[k].wlanPsk24g);
            SetField(r.ssid5g, r.overflow.ssid5g, rows[k].ssid5g);
            SetField(r.wlanPsk5g, r.overflow.wlanPsk5g, rows[k].wlanPsk5g);
            SetField(r.loginPassword, r.overflow.loginPassword, rows[k].loginPassword);
        }
        // Generated radio values mark the rows as carrying radio values even if no record had any
        // before.
        wlan = wlan || recipe->Radio();
    }
    // The history is opened only after every local check, so refused input never reaches the
    // store.
    CliHistory history("pool");
    if (history.Get() == nullptr)
        return kExitFailed;
    // Only the file name after the last '/' is passed as the pool's source: /tmp/a/rows.xls gives
    // rows.xls, and a path without '/' is passed whole.
    const std::size_t slash = path.rfind('/');
    const PoolImportResult result =
        ImportAccountPool(name, slash == std::string::npos ? path : path.substr(slash + 1),
                          templateParams, wlan, records, options.Has("reuse-accounts"));
    // Problems are printed whether or not the rows were stored, each passed through TsvField.
    for (const std::string& problem : result.problems)
        std::fprintf(stderr, "pool: %s\n", TsvField(problem).c_str());
    if (!result.imported) {
        // A store that failed is not the rows' fault.
        std::string error;
        // Asking for the pools again tells the two cases apart. If they cannot be reached, the
        // exit code is failure; if they can, the rows were refused.
        return history.Get()->Pools(error) == nullptr ? kExitFailed : kExitRefused;
    }
    // Reports the number of records that were read and passed to the import.
    std::printf("pool %s: %zu rows imported\n", TsvField(name).c_str(), records.size());
    std::fflush(stdout);
    return kExitOk;
}

// Prints each pool as one tab-separated line, or collects one JSON object per pool into an array
// printed once at the end. Only the JSON form carries the station.
int List(const CliOptions& options) {
    CliHistory history("pool");
    AccountPools* pools = Pools(history);
    if (!pools)
        return kExitFailed;
    // An empty optional means the read failed, with the reason in pools->Error().
    const std::optional<std::vector<PoolSummary>> list = pools->List();
    if (!list) {
        std::fprintf(stderr, "pool: the pools cannot be read: %s\n", pools->Error().c_str());
        return kExitFailed;
    }
    QJsonArray array;
    for (const PoolSummary& p : *list) {
        if (options.Has("json")) {
            QJsonObject o;
            o.insert(QStringLiteral("name"), JsonText(p.name));
            o.insert(QStringLiteral("rows"), p.rows);
            o.insert(QStringLiteral("free"), p.Free());
            o.insert(QStringLiteral("taken"), p.taken);
            o.insert(QStringLiteral("source"), JsonText(p.source));
            o.insert(QStringLiteral("created"), JsonText(LocalTime(p.createdMs)));
            o.insert(QStringLiteral("station"), JsonText(p.station));
            array.append(o);
        } else {
            std::printf("%s\t%d\t%d\t%d\t%s\t%s\n", TsvField(p.name).c_str(), p.rows, p.Free(),
                        p.taken, TsvField(p.source).c_str(), LocalTime(p.createdMs).c_str());
        }
    }
    if (options.Has("json"))
        PrintJson(array);
    std::fflush(stdout);
    return kExitOk;
}

int Show(const CliOptions& options, const std::string& name) {
    CliHistory history("pool");
    AccountPools* pools = Pools(history);
    if (!pools)
        return kExitFailed;
    // A false Find is either a missing pool or a failed lookup. A non-empty Error() marks the
    // failure (exit 1); otherwise the pool does not exist (refused).
    if (!pools->Find(name)) {
        if (!pools->Error().empty()) {
            std::fprintf(stderr, "pool: %s\n", pools->Error().c_str());
            return kExitFailed;
        }
        return Refuse("pool: show " + name + ": no such pool");
    }
    const std::optional<std::vector<PoolRow>> rows = pools->Rows(name);
    if (!rows) {
        std::fprintf(stderr, "pool: the pool cannot be read: %s\n", pools->Error().c_str());
        return kExitFailed;
    }
    QJsonArray array;
    for (const PoolRow& r : *rows) {
        // Joins the user names with commas: {a, b} gives "a,b", and no users gives an empty field.
        std::string users;
        for (const std::string& u : r.pppoeUsers)
            users += (users.empty() ? "" : ",") + u;
        // A row without a MAC is free: its MAC, taken time, station and outcome are empty in the
        // tab-separated output and null in JSON.
        const std::string mac = r.mac ? r.mac->Text() : std::string();
        const std::string outcome = r.mac ? OutcomeName(r.outcome) : "";
        if (options.Has("json")) {
            QJsonObject o;
            o.insert(QStringLiteral("row"), r.row);
            QJsonArray list;
            for (const std::string& u : r.pppoeUsers)
                list.append(JsonText(u));
            o.insert(QStringLiteral("pppoeUsers"), list);
            o.insert(QStringLiteral("loid"), JsonText(r.loid));
            o.insert(QStringLiteral("mac"), r.mac ? JsonText(mac) : QJsonValue());
            o.insert(QStringLiteral("taken"),
                     r.mac ? JsonText(LocalTime(r.takenMs)) : QJsonValue());
            o.insert(QStringLiteral("station"), r.mac ? JsonText(r.station) : QJsonValue());
            o.insert(QStringLiteral("outcome"), r.mac ? JsonText(outcome) : QJsonValue());
            array.append(o);
        } else {
            std::printf("%d\t%s\t%s\t%s\t%s\t%s\t%s\n", r.row, TsvField(users).c_str(),
                        TsvField(r.loid).c_str(), mac.c_str(),
                        r.mac ? LocalTime(r.takenMs).c_str() : "", TsvField(r.station).c_str(),
                        outcome.c_str());
        }
    }
    if (options.Has("json"))
        PrintJson(array);
    std::fflush(stdout);
    return kExitOk;
}

// Whether the history records a succeeded attempt that sent row of pool to
// mac: the pool row's own mark may be missing when its station was stopped
// before it could write it.
bool HistoryShowsSent(StationHistory& history, const std::string& pool, int row,
                      const MacAddress& mac, std::string& error) {
    // Searches up to 1000 succeeded attempts for this MAC. The local history is asked first; the
    // shared one is asked only when the local history has no match and a shared URL is set.
    HistoryQuery query;
    query.mac = mac;
    query.outcome = AttemptOutcome::Succeeded;
    query.limit = 1000;
    const auto sent = [&](const std::vector<HistoryRecord>& records) {
        for (const HistoryRecord& r : records)
            if (r.sheetName == "pool " + pool && r.sheetRow == row)
                return true;
        return false;
    };
    if (sent(history.Local().Find(query)))
        return true;
    // Without a shared URL, a local miss is the answer and error stays empty.
    if (history.SharedUrl().empty())
        return false;
    SharedHistory shared;
    if (!shared.Connect(history.SharedUrl())) {
        error = shared.Error();
        return false;
    }
    const std::vector<HistoryRecord> records = shared.Find(query);
    // A non-empty Error() after Find makes the result unusable. It is reported through error
    // rather than read as "not sent".
    if (!shared.Error().empty()) {
        error = shared.Error();
        return false;
    }
    return sent(records);
}

int Release(const CliOptions& options, const std::string& name) {
    int row = 0;
    if (!options.Has("row"))
        return options.UsageError("--row is required");
    // The row must lie in 1..1000000; outside that range the command ends with the refused code.
    if (!options.Count("row", 1, 1000000, row))
        return kExitRefused;
    CliHistory history("pool");
    AccountPools* pools = Pools(history);
    if (!pools)
        return kExitFailed;
    const std::optional<std::vector<PoolRow>> rows = pools->Rows(name);
    if (!rows) {
        std::fprintf(stderr, "pool: the pool cannot be read: %s\n", pools->Error().c_str());
        return kExitFailed;
    }
    // Only a taken row with this number is checked against the history. A free or unknown row
    // falls through to Release, which answers NotTaken or NoRow.
    for (const PoolRow& r : *rows) {
        if (r.row != row || !r.mac)
            continue;
        std::string error;
        // Refuses when the history shows the row's configuration reached its unit, even if the
        // pool row itself is not marked as succeeded.
        if (HistoryShowsSent(*history.Get(), name, row, *r.mac, error))
            return Refuse("pool: release " + name + " --row " + std::to_string(row) + ": the MAC " +
                          r.mac->Text() + " got this row's configuration");
        // If the shared history could not be asked, the release stops with a failure rather than
        // freeing a row that may have been sent.
        if (!error.empty()) {
            std::fprintf(stderr,
                         "pool: the shared history cannot be asked whether the row was sent: %s\n",
                         error.c_str());
            return kExitFailed;
        }
    }
    const std::string what = "pool: release " + name + " --row " + std::to_string(row) + ": ";
    // Maps each Released result to its message. Only Failed reaches the store's error message
    // below.
    switch (pools->Release(name, row)) {
    case AccountPools::Released::Released:
        std::printf("pool %s: row %d released\n", TsvField(name).c_str(), row);
        std::fflush(stdout);
        return kExitOk;
    case AccountPools::Released::NoPool:
        return Refuse(what + "no such pool");
    case AccountPools::Released::NoRow:
        return Refuse(what + "no such row");
    case AccountPools::Released::NotTaken:
        return Refuse(what + "the row is free");
    case AccountPools::Released::Succeeded:
        return Refuse(what + "its unit got this row's configuration");
    case AccountPools::Released::Failed:
        break;
    }
    std::fprintf(stderr, "%s%s\n", what.c_str(), pools->Error().c_str());
    return kExitFailed;
}

int RunPool(const std::vector<std::string>& args) {
    // One options table serves every verb, and nothing rejects an option meant for another verb,
    // so list --row 3 runs as plain list.
    CliOptions options(
        kHelp,
        {{"name", "NAME", "import: the new pool's name"},
         {"template", "FILE.xml", "import: the template whose columns the rows have"},
         {"generate", "ITEMS",
          "import: fill empty ssid=PATTERN,ssid5=PATTERN,key=N,key5=N,password=N"},
         {"reuse-accounts", nullptr, "import: accept accounts the history gave to units before"},
         {"row", "N", "release: the row to give back"},
         {"json", nullptr, "list, show: print one JSON array instead of lines"}});
    if (int rc = options.Parse(args); rc >= 0)
        return rc;
    const std::vector<std::string> words = options.Positional();
    if (words.empty())
        return options.UsageError("give import, list, show or release");
    const std::string& verb = words[0];
    if (verb == "import")
        return Import(options, words);
    if (verb == "list") {
        if (words.size() > 1)
            return options.UsageError("unexpected argument " + words[1]);
        return List(options);
    }
    // show and release take exactly one word after the verb: the pool's name.
    if (verb == "show" || verb == "release") {
        if (words.size() != 2)
            return options.UsageError(words.size() < 2 ? verb + " needs the pool's NAME"
                                                       : "unexpected argument " + words[2]);
        return verb == "show" ? Show(options, words[1]) : Release(options, words[1]);
    }
    return options.UsageError("unknown sub-command " + verb);
}

} // namespace

// Registers RunPool as the "pool" command with its one-line summary.
QV_CLI_COMMAND("pool", "account pools: import, list, show and release rows (pool --help)", RunPool)
