/*
 * Converts between DeviceParams records and JSON objects, and reads a parameter file that holds
 * one object or an array of them. ReadDeviceParamsFile reads the bytes within a size bound and
 * counts the top-level items with CountTopLevelItems before anything is parsed. It then parses the
 * bytes with Qt and hands each object to DeviceParamsFromJson, which sends every key to a field
 * through the table built by Targets. That table holds raw pointers into the record being filled,
 * so it is built after the record is zeroed and is used only while the record lives.
 * DeviceParamsToJson writes the sheet-named keys that DeviceParamsFromJson reads back.
 */
#include "payload/DeviceParamsJson.h"

#include "base/FileUtil.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <algorithm>
#include <map>
#include <optional>

namespace {

constexpr std::size_t kMaxFileBytes = 16u << 20;

// Turns one JSON value into a field's text: absent or null gives empty text, a string gives its
// UTF-8 and a number its decimal text. A whole number loses its fraction, so 4094.0 gives "4094";
// any other number goes through QString::number, so 1.5 gives "1.5". A boolean, array or object
// sets error, naming the key, returns false and leaves out untouched.
bool TextOf(const QJsonValue& v, const QString& key, std::string& out, std::string& error) {
    if (v.isUndefined() || v.isNull()) {
        out.clear();
        return true;
    }
    if (v.isString()) {
        out = v.toString().toStdString();
        return true;
    }
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (d == static_cast<double>(static_cast<long long>(d)))
            out = std::to_string(static_cast<long long>(d));
        else
            out = QString::number(d).toStdString();
        return true;
    }
    error = "\"" + key.toStdString() + "\" must be a string";
    return false;
}

// Where one key's value goes.
struct Target {
    // Exactly one of field and listFields is set; DeviceParamsFromJson tests field first to tell a
    // single key from an older array key. width is one field's byte size, terminator included, in
    // both cases.
    char* field = nullptr; // a text field
    std::size_t width = 0;
    bool* cut = nullptr;
    int wanIndex = -1; // 0..9 for a numbered WAN column
    // An array key of the older form: ten fields of one kind.
    char* listFields = nullptr;
    // listFields points at the first of ten consecutive fields of width bytes and listCut at their
    // ten flags, so element j goes to listFields + j * width.
    bool* listCut = nullptr;
};

template <std::size_t N> Target TextTarget(char (&field)[N], bool& cut, int wanIndex = -1) {
    Target t;
    t.field = field;
    t.width = N;
    t.cut = &cut;
    t.wanIndex = wanIndex;
    return t;
}

template <std::size_t N> Target ListTarget(char (&fields)[10][N], bool (&cut)[10]) {
    Target t;
    t.listFields = &fields[0][0];
    t.width = N;
    t.listCut = cut;
    return t;
}

// Both spellings of a radio key reach the same field, so whichever one the object's iteration
// meets later overwrites the other. Keys are case-sensitive: "WanName1" is one field, while
// "wanName" is the older array.
std::map<QString, Target> Targets(DeviceParams& p) {
    DeviceParamsOverflow& c = p.overflow;
    std::map<QString, Target> m;
    m[QStringLiteral("mac")] = TextTarget(p.mac, c.mac);
    for (int j = 0; j < 10; ++j) {
        const QString n = QString::number(j + 1);
        m[QStringLiteral("WanName") + n] = TextTarget(p.wanName[j], c.wanName[j], j);
        m[QStringLiteral("vid") + n] = TextTarget(p.vid[j], c.vid[j], j);
        m[QStringLiteral("pppUser") + n] = TextTarget(p.pppUser[j], c.pppUser[j], j);
        m[QStringLiteral("pppPassword") + n] = TextTarget(p.pppPassword[j], c.pppPassword[j], j);
    }
    for (const char* key : {"ssid_5g", "ssid5g"})
        m[QLatin1String(key)] = TextTarget(p.ssid5g, c.ssid5g);
    for (const char* key : {"wlanPsk_5g", "wlanPsk5g"})
        m[QLatin1String(key)] = TextTarget(p.wlanPsk5g, c.wlanPsk5g);
    for (const char* key : {"ssid_2.4g", "ssid24g"})
        m[QLatin1String(key)] = TextTarget(p.ssid24g, c.ssid24g);
    for (const char* key : {"wlanPsk_2.4g", "wlanPsk24g"})
        m[QLatin1String(key)] = TextTarget(p.wlanPsk24g, c.wlanPsk24g);
    m[QStringLiteral("loid")] = TextTarget(p.loid, c.loid);
    m[QStringLiteral("loidPassword")] = TextTarget(p.loidPassword, c.loidPassword);
    m[QStringLiteral("loginPassword")] = TextTarget(p.loginPassword, c.loginPassword);
    m[QStringLiteral("ploamPassword")] = TextTarget(p.ploamPassword, c.ploamPassword);
    m[QStringLiteral("wanName")] = ListTarget(p.wanName, c.wanName);
    m[QStringLiteral("vid")] = ListTarget(p.vid, c.vid);
    m[QStringLiteral("pppUser")] = ListTarget(p.pppUser, c.pppUser);
    m[QStringLiteral("pppPassword")] = ListTarget(p.pppPassword, c.pppPassword);
    return m;
}

// The flag is written on every store, so a later value that fits clears a flag set by an earlier
// value for the same field.
void Store(char* field, std::size_t width, bool* cut, const std::string& text) {
    *cut = CopyToField(field, width, text);
}

} // namespace

bool DeviceParamsFromJson(const QJsonObject& o, DeviceParams& p, std::string& error) {
    ZeroDeviceParams(p);
    const std::map<QString, Target> targets = Targets(p);
    // highestWan is the 1-based number of the highest numbered WAN key whose value is not null. It
    // becomes wanCount only when wanCount is absent or null: pppUser2 and vid5 without wanCount
    // give 5. The array keys do not raise it.
    int highestWan = 0;
    bool countGiven = false;
    for (auto it = o.begin(); it != o.end(); ++it) {
        const QString key = it.key();
        const QJsonValue v = it.value();
        if (key == QLatin1String("wanCount")) {
            if (v.isUndefined() || v.isNull())
                continue;
            const double d = v.toDouble(-1);
            if (!v.isDouble() || d < 0 || d > 10 || d != static_cast<int>(d)) {
                error = "\"wanCount\" must be a number from 0 to 10";
                return false;
            }
            p.wanCount = static_cast<int>(d);
            countGiven = true;
            continue;
        }
        const auto target = targets.find(key);
        if (target == targets.end()) {
            error = "unknown key \"" + key.toStdString() + "\"";
            return false;
        }
        const Target& t = target->second;
        std::string text;
        if (t.field) {
            if (!TextOf(v, key, text, error))
                return false;
            Store(t.field, t.width, t.cut, text);
            // An empty string still names its connection (WanName3 set to "" gives 3), while null
            // does not, although both leave the field empty.
            if (t.wanIndex >= 0 && !v.isNull())
                highestWan = std::max(highestWan, t.wanIndex + 1);
            continue;
        }
        if (v.isUndefined() || v.isNull())
            continue;
        // More than ten elements would run past the ten fields, so the whole array is refused. A
        // shorter array fills fields 0 to size-1 and leaves the rest as they were.
        if (!v.isArray() || v.toArray().size() > 10) {
            error = "\"" + key.toStdString() + "\" must be an array of up to ten strings";
            return false;
        }
        const QJsonArray a = v.toArray();
        for (qsizetype j = 0; j < a.size(); ++j) {
            if (!TextOf(a.at(j), key, text, error))
                return false;
            const std::size_t k = static_cast<std::size_t>(j);
            Store(t.listFields + k * t.width, t.width, t.listCut + k, text);
        }
    }
    if (!countGiven)
        p.wanCount = highestWan;
    return true;
}

QJsonObject DeviceParamsToJson(const DeviceParams& p) {
    QJsonObject o;
    const auto text = [](std::string_view v) {
        return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size()));
    };
    // Clamping keeps the output readable by DeviceParamsFromJson even when wanCount is out of
    // range. Connections past the count are not written, and neither are mac, row or the cut
    // flags.
    const int wanCount = std::clamp(int(p.wanCount), 0, 10);
    o.insert(QStringLiteral("wanCount"), wanCount);
    for (int j = 0; j < wanCount; ++j) {
        const QString n = QString::number(j + 1);
        o.insert(QStringLiteral("WanName") + n, text(FieldText(p.wanName[j])));
        o.insert(QStringLiteral("vid") + n, text(FieldText(p.vid[j])));
        o.insert(QStringLiteral("pppUser") + n, text(FieldText(p.pppUser[j])));
        o.insert(QStringLiteral("pppPassword") + n, text(FieldText(p.pppPassword[j])));
    }
    o.insert(QStringLiteral("ssid_5g"), text(FieldText(p.ssid5g)));
    o.insert(QStringLiteral("wlanPsk_5g"), text(FieldText(p.wlanPsk5g)));
    o.insert(QStringLiteral("ssid_2.4g"), text(FieldText(p.ssid24g)));
    o.insert(QStringLiteral("wlanPsk_2.4g"), text(FieldText(p.wlanPsk24g)));
    o.insert(QStringLiteral("loid"), text(FieldText(p.loid)));
    o.insert(QStringLiteral("loidPassword"), text(FieldText(p.loidPassword)));
    o.insert(QStringLiteral("ploamPassword"), text(FieldText(p.ploamPassword)));
    o.insert(QStringLiteral("loginPassword"), text(FieldText(p.loginPassword)));
    return o;
}

// The items of a top-level array, counted without parsing them: the parsed
// document and its records take far more memory than the file, so a file of
// too many records is refused before either exists. Stops counting past
// limit. A file whose top level is not an array counts 1.
std::size_t CountTopLevelItems(std::string_view text, std::size_t limit) {
    // Leading JSON whitespace is skipped. Empty text, or text that does not start with '[', counts
    // as one item, the same count a single object gives.
    std::size_t at = text.find_first_not_of(" \t\r\n");
    if (at == std::string_view::npos || text[at] != '[')
        return 1;
    std::size_t items = 0;
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    bool itemOpen = false;
    // items <= limit ends the loop once the count reaches limit + 1, which is enough for the
    // caller's > test. Text without a closing bracket is scanned to its end.
    for (; at < text.size() && items <= limit; ++at) {
        const char c = text[at];
        // Inside a string only the closing quote matters, and a backslash makes the next character
        // literal, so brackets and escaped quotes inside strings are not counted.
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        // An item starts at the first significant character at depth 1 after the opening bracket
        // or a comma. Trace for [{}, {"a":[1,2]}]: the first { counts 1, the comma reopens, the
        // second { counts 2, and the comma inside [1,2] is at depth 3 and ignored, so the result
        // is 2. "[]" gives 0.
        if (depth == 1 && c != ',' && c != ']' && !itemOpen) {
            itemOpen = true;
            ++items;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            if (--depth == 0)
                break;
        } else if (c == ',' && depth == 1) {
            itemOpen = false;
        }
    }
    return items;
}

bool ReadDeviceParamsFile(const std::string& path, std::vector<DeviceParams>& records,
                          std::string& error) {
    records.clear();
    const std::optional<std::string> bytes = ReadWholeFile(path, kMaxFileBytes);
    if (!bytes) {
        error = path + ": cannot read this file (a regular file of at most 16 MiB is needed)";
        return false;
    }
    if (CountTopLevelItems(*bytes, kMaxParamsRecords) > kMaxParamsRecords) {
        error = path + ": more than " + std::to_string(kMaxParamsRecords) +
                " records (the most a parameter sheet holds)";
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(
        QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size())), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = path + ": " + parseError.errorString().toStdString() + " at byte " +
                std::to_string(parseError.offset);
        return false;
    }
    QJsonArray items;
    if (doc.isArray()) {
        items = doc.array();
    } else if (doc.isObject()) {
        items.append(doc.object());
    } else {
        error = path + ": expected an object or an array of objects";
        return false;
    }
    std::vector<DeviceParams> out;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (!items.at(i).isObject()) {
            error = path + ": item " + std::to_string(i + 1) + " is not an object";
            return false;
        }
        DeviceParams p;
        if (!DeviceParamsFromJson(items.at(i).toObject(), p, error)) {
            // The item number is added only for an array, so a lone object's error reads as path,
            // then the reason.
            error =
                path + ": " + (doc.isArray() ? "item " + std::to_string(i + 1) + ": " : "") + error;
            return false;
        }
        // row is set after DeviceParamsFromJson, which zeroes the record; it is the item's 1-based
        // position in the file.
        p.row = static_cast<std::int32_t>(i + 1);
        out.push_back(p);
    }
    // Records are gathered in out and moved in only on success, so after records.clear() above, a
    // failure midway leaves the list empty rather than partial.
    records = std::move(out);
    return true;
}
