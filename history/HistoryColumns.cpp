/*
 * Derives the stored column names from the field list of historycolumns::Visit and converts list
 * and MAC fields to and from the text the stores keep. The names are collected once, from a
 * default record, so a field added to Visit gets its column everywhere these helpers are used.
 */
#include "history/HistoryColumns.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QString>

namespace historycolumns {

namespace {
struct NameCollector {
    std::vector<const char*> names;
    // Only the name is kept and the value is ignored, so one template serves every field type
    // Visit passes.
    template <class T> void operator()(const char* name, const T&) { names.push_back(name); }
};

} // namespace

const std::vector<const char*>& Names() {
    // Built on the first call as a function-local static, which C++ initialises once even with
    // concurrent callers, and then returned by reference.
    static const std::vector<const char*> names = [] {
        NameCollector collector;
        const HistoryRecord record;
        Visit(record, collector);
        return collector.names;
    }();
    return names;
}

// With prefix "excluded." every name gets it, giving "excluded.id,excluded.version,...".
std::string JoinNames(const std::string& prefix, const std::string& separator) {
    std::string text;
    for (const char* name : Names()) {
        if (!text.empty())
            text += separator;
        text += prefix;
        text += name;
    }
    return text;
}

int Count() {
    return static_cast<int>(Names().size());
}

std::string ListToJson(const std::vector<std::string>& list) {
    QJsonArray array;
    for (const std::string& item : list)
        array.append(QString::fromStdString(item));
    return QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString();
}

std::vector<std::string> ListFromJson(const std::string& json) {
    std::vector<std::string> list;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json));
    if (!doc.isArray())
        return list;
    for (const QJsonValue& item : doc.array())
        list.push_back(item.toString().toStdString());
    return list;
}

std::string MacToText(const MacAddress& mac) {
    return mac.Text();
}

MacAddress MacFromText(const std::string& text) {
    return MacAddress::Parse(text).value_or(MacAddress());
}

} // namespace historycolumns
