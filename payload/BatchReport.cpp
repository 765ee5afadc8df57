/*
 * Builds and stores the per-device record of one batch. Rows are added with descriptions of their
 * files and values from the sheet. Update refreshes each row's statuses, counters and times from
 * the store and takes in configuration copies written since. CsvText and JsonText render the same
 * rows, and Write stores them as a pair of files or into a reserved report. ReadJson parses a JSON
 * report back into rows, so that FailedRows can pick the devices to send again. Pending copies are
 * taken again just before each write, so a copy finished after the last Update still appears.
 */
#include "payload/BatchReport.h"

#include "base/FileUtil.h"
#include "base/SafeFile.h"
#include "payload/ReservedReport.h"
#include "records/CSqlManagement.h"
#include "records/DeviceRecord.h"
#include "records/TransferStatus.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QString>
#include <QUuid>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <system_error>

namespace {

// Files a batch sends are small (a logo, a configuration copy); anything
// larger is described as unreadable rather than read whole.
constexpr std::size_t kMaxDescribedBytes = 64u << 20;
// A 64 MiB (64 << 20) bound on the bytes ReadJson reads from one report file.
constexpr std::size_t kMaxReportBytes = 64u << 20;
// ReadJson refuses any document whose format and version differ from these two values, so changing
// either makes earlier reports unreadable here.
constexpr const char* kFormatName = "quorvantix-batch-report";
constexpr int kFormatVersion = 1;

// Only these two codes make Failed() true; a status that is still open does not count.
bool IsFailStatus(int status) {
    return status == OperateFail || status == TransmitFail;
}

// Zero or negative means not known yet and gives an empty text; otherwise the local time with
// milliseconds.
std::string TimeText(std::int64_t ms) {
    if (ms <= 0)
        return {};
    return QDateTime::fromMSecsSinceEpoch(ms)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
        .toStdString();
}

std::string DurationText(const BatchRow& row) {
    // Empty while the start is unknown or the end comes before it (endMs stays 0 until the row is
    // final); e.g. startMs 1000 and endMs 3500 give "2.500".
    if (row.startMs <= 0 || row.endMs < row.startMs)
        return {};
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(row.endMs - row.startMs) / 1000.0);
    return text;
}

// Puts a list into one CSV cell: {"a","b"} becomes "a; b", and an empty list gives an empty cell.
std::string Join(const std::vector<std::string>& values) {
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
            out += "; ";
        out += values[i];
    }
    return out;
}

// A quoted CSV field. A text a spreadsheet would take for a formula (a
// subscriber's value from the sheet may start with '=') gets a leading
// apostrophe, so opening a report never evaluates anything.
std::string CsvField(const std::string& value) {
    std::string out = "\"";
    // Only the first character is tested, so e.g. "-5" becomes "'-5": a negative number from the
    // sheet also gains the apostrophe.
    if (!value.empty() && std::string_view("=+-@\t\r").find(value.front()) != std::string::npos)
        out += '\'';
    for (char c : value) {
        // A quote inside the value is doubled, as CSV needs within a quoted field: a"b is written
        // as "a""b".
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

QJsonArray ToArray(const std::vector<std::string>& values) {
    QJsonArray array;
    for (const std::string& v : values)
        array.append(QString::fromStdString(v));
    return array;
}

// A value that is not an array gives an empty list, and an element that is not a string gives an
// empty string, as Qt's toArray and toString return empty defaults.
std::vector<std::string> FromArray(const QJsonValue& value) {
    std::vector<std::string> out;
    for (const QJsonValue& v : value.toArray())
        out.push_back(v.toString().toStdString());
    return out;
}

std::string Text(const QJsonObject& o, const char* key) {
    return o.value(QLatin1String(key)).toString().toStdString();
}

// JSON numbers are doubles; a missing or non-numeric key reads as 0, which the row fields take as
// unknown.
std::int64_t Integer(const QJsonObject& o, const char* key) {
    return static_cast<std::int64_t>(o.value(QLatin1String(key)).toDouble());
}

// A file the row does not send is written as JSON null rather than a status name.
QJsonValue StatusValue(bool sent, int code) {
    return sent ? QJsonValue(QString::fromLatin1(StatusName(code))) : QJsonValue();
}

// The inverse of StatusValue: it searches codes 0 to 5 for the name, and null or an unmatched text
// reads back as WaitOperate.
int StatusCode(const QJsonValue& value) {
    const QString text = value.toString();
    for (int code = 0; code <= 5; ++code)
        if (text == QLatin1String(StatusName(code)))
            return code;
    return WaitOperate;
}

} // namespace

// A file the kind does not send is ignored, so only the files actually sent must be final.
bool BatchRow::Final() const {
    return (!SendsLogo() || IsFinalStatus(logoStatus)) &&
           (!SendsConfig() || IsFinalStatus(configStatus));
}

bool BatchRow::Succeeded() const {
    return (!SendsLogo() || logoStatus == OperateSuccess) &&
           (!SendsConfig() || configStatus == OperateSuccess);
}

// Unlike !Succeeded(), this is false for a row still in transfer with no failed file.
bool BatchRow::Failed() const {
    return (SendsLogo() && IsFailStatus(logoStatus)) ||
           (SendsConfig() && IsFailStatus(configStatus));
}

namespace {

std::string NewId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

} // namespace

BatchReport::BatchReport() : BatchReport(std::chrono::system_clock::now()) {}

BatchReport::BatchReport(std::chrono::system_clock::time_point started)
    : started_(started), id_(NewId()) {}

// Rows read back by ReadJson also arrive here without an id, since the JSON holds none, so each
// gets a fresh one.
void BatchReport::AddRow(BatchRow row) {
    if (row.attemptId.empty())
        row.attemptId = NewId();
    rows_.push_back(std::move(row));
}

// Copies the start, id and sources but not the rows or the written flag, so the copy starts empty
// and unwritten.
BatchReport BatchReport::EmptyCopy() const {
    BatchReport copy(started_);
    copy.id_ = id_;
    copy.templateFile_ = templateFile_;
    copy.sheetFile_ = sheetFile_;
    return copy;
}

void BatchReport::SetSources(BatchFile templateFile, BatchFile sheetFile) {
    templateFile_ = std::move(templateFile);
    sheetFile_ = std::move(sheetFile);
}

// bytes -1 marks a file that could not be read within the 64 MiB bound and leaves sha256 empty;
// otherwise the hash covers the whole content as read.
BatchFile BatchReport::DescribeFile(const std::string& path) {
    BatchFile file;
    file.path = path;
    const std::optional<std::string> bytes = ReadWholeFile(path, kMaxDescribedBytes);
    if (!bytes) {
        file.bytes = -1;
        return file;
    }
    file.bytes = static_cast<std::int64_t>(bytes->size());
    file.sha256 =
        QCryptographicHash::hash(QByteArray::fromStdString(*bytes), QCryptographicHash::Sha256)
            .toHex()
            .toStdString();
    return file;
}

void BatchReport::TakeIdentifyingValues(const DeviceParams& params, BatchRow& row) {
    // WAN connections up to the last one that carries a value, so positions stay.
    int used = 0;
    for (int i = 0; i < 10; ++i) {
        if (!FieldText(params.wanName[i]).empty() || !FieldText(params.vid[i]).empty() ||
            !FieldText(params.pppUser[i]).empty())
            used = i + 1;
    }
    row.wanNames.clear();
    row.vlanIds.clear();
    row.pppoeUsers.clear();
    for (int i = 0; i < used; ++i) {
        row.wanNames.emplace_back(FieldText(params.wanName[i]));
        row.vlanIds.emplace_back(FieldText(params.vid[i]));
        row.pppoeUsers.emplace_back(FieldText(params.pppUser[i]));
    }
    row.loid = std::string(FieldText(params.loid));
    row.sheetRow = params.row;
}

// Works under the copy's lock. While the job has not marked the copy done, the row keeps its
// unread description and false is returned. Once done, the description is copied and the shared
// state released, so later calls return true at once.
bool BatchRow::TakePendingCopy() {
    if (!pendingConfig)
        return true;
    std::lock_guard<std::mutex> guard(pendingConfig->lock);
    if (!pendingConfig->done)
        return false;
    config = pendingConfig->file;
    pendingConfig.reset();
    return true;
}

// Results are ignored: a copy still being written stays pending for the next Update or Write.
void BatchReport::TakePendingCopies() {
    for (BatchRow& row : rows_)
        row.TakePendingCopy();
}

void BatchReport::Update(CSqlManagement& store) {
    for (BatchRow& row : rows_) {
        // A row has at most two files, logo then config, in the order the kind sends them.
        TransferProgress files[2];
        int count = 0;
        if (row.SendsLogo()) {
            row.logoStatus = store.GetLogStatus(row.mac);
            files[count++] = store.GetProgress(row.mac, TransferFile::Logo);
        }
        if (row.SendsConfig()) {
            row.configStatus = store.GetParaStatus(row.mac);
            files[count++] = store.GetProgress(row.mac, TransferFile::Config);
        }
        // Counters are summed afresh from the store on each Update, not added to earlier values.
        row.transmissions = row.retransmissions = 0;
        std::int64_t start = 0, end = 0;
        for (int i = 0; i < count; ++i) {
            row.transmissions += files[i].transmissions;
            row.retransmissions += files[i].retransmissions;
            // The earliest known start among the files; a file not started yet (0) is skipped.
            // E.g. a logo start of 5000 and a config start of 0 give 5000.
            if (files[i].startMs > 0 && (start == 0 || files[i].startMs < start))
                start = files[i].startMs;
            if (files[i].endMs > end)
                end = files[i].endMs;
        }
        // A start once seen is kept, even when the store later reports none.
        if (start > 0)
            row.startMs = start;
        // The end is known once every file of the job is final.
        row.endMs = row.Final() ? end : 0;
    }
    // After the statuses: a copy is written before its job's status moves,
    // so a row read final has its copy's description.
    TakePendingCopies();
}

bool BatchReport::AllFinal() const {
    // An empty report counts as all final.
    for (const BatchRow& row : rows_)
        if (!row.Final())
            return false;
    return true;
}

int BatchReport::SucceededCount() const {
    int n = 0;
    for (const BatchRow& row : rows_)
        n += row.Succeeded() ? 1 : 0;
    return n;
}

int BatchReport::FailedCount() const {
    // Counts rows, not devices: a device with two attempt rows contributes two, and rows still in
    // transfer count as not succeeded.
    return static_cast<int>(rows_.size()) - SucceededCount();
}

std::vector<BatchRow> BatchReport::LastRowsWhere(bool (*retry)(const BatchRow&)) const {
    // A device's later attempt decides: one that failed and then succeeded
    // is done, one that succeeded and then failed is not.
    std::map<MacAddress, std::size_t> last;
    // Maps each MAC to the index of its last row. E.g. rows A failed, B succeeded, A succeeded
    // give last[A] = 2, so only A's third row is tested and FailedRows leaves A out.
    for (std::size_t k = 0; k < rows_.size(); ++k)
        last[rows_[k].mac] = k;
    std::vector<BatchRow> out;
    for (std::size_t k = 0; k < rows_.size(); ++k)
        if (last[rows_[k].mac] == k && retry(rows_[k]))
            out.push_back(rows_[k]);
    return out;
}

std::vector<BatchRow> BatchReport::FailedRows() const {
    // A captureless lambda converts to the plain function pointer that LastRowsWhere takes.
    return LastRowsWhere([](const BatchRow& row) { return !row.Succeeded(); });
}

std::vector<BatchRow> BatchReport::FailedRowsSoFar() const {
    return LastRowsWhere([](const BatchRow& row) { return row.Failed(); });
}

std::string BatchReport::CsvText() const {
    static const char* const kHeader[] = {"MAC",
                                          "Kind",
                                          "Logo file",
                                          "Logo bytes",
                                          "Logo SHA-256",
                                          "Config file",
                                          "Config bytes",
                                          "Config SHA-256",
                                          "WAN names",
                                          "VLAN ids",
                                          "PPPoE users",
                                          "LOID",
                                          "Start",
                                          "End",
                                          "Duration (s)",
                                          "Transmissions",
                                          "Retransmissions",
                                          "Logo status",
                                          "Config status"};
    // The UTF-8 byte-order mark comes before the header row, and every line ends in CRLF.
    std::string out = "\xEF\xBB\xBF";
    for (std::size_t i = 0; i < std::size(kHeader); ++i)
        out += (i ? "," : "") + CsvField(kHeader[i]);
    out += "\r\n";
    // A file the job does not send (empty path) gets an empty cell rather than 0; an unreadable
    // one shows -1.
    const auto bytes = [](const BatchFile& f) {
        return f.path.empty() ? std::string() : std::to_string(f.bytes);
    };
    for (const BatchRow& row : rows_) {
        // Must match kHeader field for field; both arrays hold 19 entries.
        const std::string fields[] = {row.mac.Text(),
                                      std::to_string(KindNumber(row.kind)),
                                      row.logo.path,
                                      bytes(row.logo),
                                      row.logo.sha256,
                                      row.config.path,
                                      bytes(row.config),
                                      row.config.sha256,
                                      Join(row.wanNames),
                                      Join(row.vlanIds),
                                      Join(row.pppoeUsers),
                                      row.loid,
                                      TimeText(row.startMs),
                                      TimeText(row.endMs),
                                      DurationText(row),
                                      std::to_string(row.transmissions),
                                      std::to_string(row.retransmissions),
                                      row.SendsLogo() ? StatusName(row.logoStatus) : "",
                                      row.SendsConfig() ? StatusName(row.configStatus) : ""};
        for (std::size_t i = 0; i < std::size(fields); ++i)
            out += (i ? "," : "") + CsvField(fields[i]);
        out += "\r\n";
    }
    return out;
}

std::string BatchReport::JsonText() const {
    QJsonArray devices;
    for (const BatchRow& row : rows_) {
        QJsonObject o;
        // For a file the job does not send, path, bytes and hash are all null, which a reader can
        // tell apart from an unreadable file (bytes -1).
        const auto file = [&](const char* prefix, const BatchFile& f) {
            const QString p = QLatin1String(prefix);
            o.insert(p + QStringLiteral("File"),
                     f.path.empty() ? QJsonValue() : QJsonValue(QString::fromStdString(f.path)));
            o.insert(p + QStringLiteral("Bytes"),
                     f.path.empty() ? QJsonValue() : QJsonValue(static_cast<double>(f.bytes)));
            o.insert(p + QStringLiteral("Sha256"),
                     f.path.empty() ? QJsonValue() : QJsonValue(QString::fromStdString(f.sha256)));
        };
        o.insert(QStringLiteral("mac"), QString::fromStdString(row.mac.Text()));
        o.insert(QStringLiteral("kind"), KindNumber(row.kind));
        file("logo", row.logo);
        file("config", row.config);
        o.insert(QStringLiteral("wanNames"), ToArray(row.wanNames));
        o.insert(QStringLiteral("vlanIds"), ToArray(row.vlanIds));
        o.insert(QStringLiteral("pppoeUsers"), ToArray(row.pppoeUsers));
        o.insert(QStringLiteral("loid"), QString::fromStdString(row.loid));
        // pool and poolRow appear only for a row tied to an account pool; ReadJson reads poolRow
        // only when pool is present.
        if (!row.pool.empty()) {
            o.insert(QStringLiteral("pool"), QString::fromStdString(row.pool));
            o.insert(QStringLiteral("poolRow"), row.sheetRow);
        }
        o.insert(QStringLiteral("start"), QString::fromStdString(TimeText(row.startMs)));
        o.insert(QStringLiteral("end"), QString::fromStdString(TimeText(row.endMs)));
        o.insert(QStringLiteral("startMs"), static_cast<double>(row.startMs));
        o.insert(QStringLiteral("endMs"), static_cast<double>(row.endMs));
        const std::string duration = DurationText(row);
        // Parsed back from the three-decimal text, and null while DurationText is empty.
        o.insert(QStringLiteral("durationSeconds"),
                 duration.empty() ? QJsonValue() : QJsonValue(std::stod(duration)));
        o.insert(QStringLiteral("transmissions"), static_cast<double>(row.transmissions));
        o.insert(QStringLiteral("retransmissions"), static_cast<double>(row.retransmissions));
        o.insert(QStringLiteral("logoStatus"), StatusValue(row.SendsLogo(), row.logoStatus));
        o.insert(QStringLiteral("configStatus"), StatusValue(row.SendsConfig(), row.configStatus));
        devices.append(o);
    }
    QJsonObject top;
    top.insert(QStringLiteral("format"), QLatin1String(kFormatName));
    top.insert(QStringLiteral("version"), kFormatVersion);
    // The batch start is stored both as local text and as milliseconds; ReadJson rebuilds the
    // start from startMs alone.
    const auto startedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(started_.time_since_epoch()).count();
    top.insert(QStringLiteral("started"), QString::fromStdString(TimeText(startedMs)));
    top.insert(QStringLiteral("startedMs"), static_cast<double>(startedMs));
    top.insert(QStringLiteral("devices"), devices);
    return QJsonDocument(top).toJson(QJsonDocument::Indented).toStdString();
}

bool BatchReportPlace(const std::string& programDirectory,
                      std::chrono::system_clock::time_point started, std::string& folder,
                      std::string& stem) {
    // Local time decides the date folder and the stem, e.g. 14:05:09 gives "batch-140509".
    const std::time_t secs = std::chrono::system_clock::to_time_t(started);
    std::tm t{};
    localtime_r(&secs, &t);
    char day[48], clock[48];
    std::snprintf(day, sizeof day, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    std::snprintf(clock, sizeof clock, "%02d%02d%02d", t.tm_hour, t.tm_min, t.tm_sec);
    // programDirectory must end in a separator, since the folder name is appended directly to it.
    folder = programDirectory + "Log/" + day + "/";
    stem = std::string("batch-") + clock;
    return MakeFolders(folder);
}

bool BatchReport::Write(const std::string& programDirectory, std::string* jsonPath) {
    // Runs before rendering, so copies finished since the last Update appear in both texts.
    TakePendingCopies();
    std::string dir, stem;
    if (!BatchReportPlace(programDirectory, started_, dir, stem))
        return false;
    // Two batches started in one second each keep their own pair of files.
    std::string base;
    std::error_code ec;
    // Tries the stem, then stem-2, up to stem-999. A name is free only when neither its .json nor
    // its .csv exists, so the pair always shares one base. symlink_status inspects a link itself,
    // so even a dangling link makes a name taken.
    for (int n = 1; n < 1000; ++n) {
        const std::string candidate =
            dir + stem + (n > 1 ? "-" + std::to_string(n) : std::string());
        if (std::filesystem::symlink_status(candidate + ".json", ec).type() ==
                std::filesystem::file_type::not_found &&
            std::filesystem::symlink_status(candidate + ".csv", ec).type() ==
                std::filesystem::file_type::not_found) {
            base = candidate;
            break;
        }
    }
    // All 999 names are taken, so nothing is written.
    if (base.empty())
        return false;
    // The CSV is written first; if the JSON write then fails, the CSV stays, false is returned and
    // written_ is left unchanged.
    if (!WriteWholeFile(base + ".csv", CsvText()) || !WriteWholeFile(base + ".json", JsonText()))
        return false;
    written_ = true;
    if (jsonPath != nullptr)
        *jsonPath = base + ".json";
    return true;
}

bool BatchReport::Write(const std::string& programDirectory, std::string* jsonPath,
                        ReservedReport* reserved) {
    // Without a created reservation this falls back to the dated pair of files, so a caller may
    // always pass its reserved report.
    if (reserved == nullptr || !reserved->Created())
        return Write(programDirectory, jsonPath);
    TakePendingCopies();
    if (!reserved->Write(CsvText(), JsonText()))
        return false;
    written_ = true;
    if (jsonPath != nullptr)
        *jsonPath = reserved->JsonPath();
    return true;
}

bool BatchReport::ReadJson(const std::string& path, BatchReport& report, std::string& error) {
    const std::optional<std::string> bytes = ReadWholeFile(path, kMaxReportBytes);
    if (!bytes) {
        error = "cannot read " + path;
        return false;
    }
    QJsonParseError parseError{};
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromStdString(*bytes), &parseError);
    // doc.object() is empty for a document that is not an object, so reading top before the checks
    // below yields empty values rather than an error.
    const QJsonObject top = doc.object();
    if (parseError.error != QJsonParseError::NoError || !doc.isObject() ||
        top.value(QStringLiteral("format")).toString() != QLatin1String(kFormatName) ||
        top.value(QStringLiteral("version")).toInt() != kFormatVersion ||
        !top.value(QStringLiteral("devices")).isArray()) {
        error = path + " is not a batch report";
        return false;
    }
    // A new report: its id is a new UUID and its sources are empty, since neither is stored in the
    // JSON; a missing startedMs gives the epoch.
    report = BatchReport(std::chrono::system_clock::time_point(
        std::chrono::milliseconds(Integer(top, "startedMs"))));
    for (const QJsonValue& value : top.value(QStringLiteral("devices")).toArray()) {
        const QJsonObject o = value.toObject();
        BatchRow row;
        const std::optional<MacAddress> mac = MacAddress::Parse(Text(o, "mac"));
        const std::optional<PayloadKind> kind =
            KindFromNumber(o.value(QStringLiteral("kind")).toInt());
        // One row without a valid MAC or kind fails the whole read, while the rows already added
        // stay in report.
        if (!mac || !kind) {
            error = path + " holds a device row without a MAC or kind";
            return false;
        }
        row.mac = *mac;
        row.kind = *kind;
        const auto file = [&](const char* prefix, BatchFile& f) {
            const std::string p = prefix;
            f.path = Text(o, (p + "File").c_str());
            f.bytes = Integer(o, (p + "Bytes").c_str());
            f.sha256 = Text(o, (p + "Sha256").c_str());
        };
        file("logo", row.logo);
        file("config", row.config);
        row.wanNames = FromArray(o.value(QStringLiteral("wanNames")));
        row.vlanIds = FromArray(o.value(QStringLiteral("vlanIds")));
        row.pppoeUsers = FromArray(o.value(QStringLiteral("pppoeUsers")));
        row.loid = Text(o, "loid");
        row.pool = Text(o, "pool");
        // sheetRow stays 0 when the row has no pool.
        if (!row.pool.empty())
            row.sheetRow = static_cast<int>(Integer(o, "poolRow"));
        row.startMs = Integer(o, "startMs");
        row.endMs = Integer(o, "endMs");
        row.transmissions = static_cast<std::uint64_t>(Integer(o, "transmissions"));
        row.retransmissions = static_cast<std::uint64_t>(Integer(o, "retransmissions"));
        row.logoStatus = StatusCode(o.value(QStringLiteral("logoStatus")));
        row.configStatus = StatusCode(o.value(QStringLiteral("configStatus")));
        // attemptId and attempt are not in the JSON, so AddRow gives each row a new id and attempt
        // stays 1.
        report.AddRow(std::move(row));
    }
    return true;
}
