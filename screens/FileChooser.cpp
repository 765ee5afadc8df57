#include "screens/FileChooser.h"

#include "base/Language.h"

#include <QFileDialog>

#include <deque>
#include <optional>

namespace {
std::deque<QString>& Answers() {
    static std::deque<QString> answers;
    return answers;
}
QString& LastFilter() {
    static QString filter;
    return filter;
}
} // namespace

namespace FileChooser {

namespace {
// The filter as shown; the next answer of a test when one is waiting.
std::optional<QString> Prepare(const QString& filter, QString& shown) {
    // The language file carries the filters whole, in the same Qt form.
    const QString translated = TranslateText(filter);
    shown = translated.isEmpty() ? filter : translated;
    LastFilter() = shown;
    if (Answers().empty())
        return std::nullopt;
    QString answer = Answers().front();
    Answers().pop_front();
    return answer;
}
} // namespace

QString GetOpenFileName(QWidget* parent, const QString& filter) {
    QString shown;
    if (std::optional<QString> answer = Prepare(filter, shown))
        return *answer;
    return QFileDialog::getOpenFileName(parent, QString(), QString(), shown);
}

QString GetSaveFileName(QWidget* parent, const QString& filter) {
    QString shown;
    if (std::optional<QString> answer = Prepare(filter, shown))
        return *answer;
    return QFileDialog::getSaveFileName(parent, QString(), QString(), shown);
}

void setNextFileName(const QString& path) {
    Answers().push_back(path);
}

QString lastFilter() {
    return LastFilter();
}

} // namespace FileChooser
