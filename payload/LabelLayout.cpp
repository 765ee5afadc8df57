/*
 * Builds a LabelLayout from a Label.ini, given as a file or as bytes, through the shared FromIni.
 * Each numeric key keeps the struct's default when it is absent, not a number or out of its range.
 * The [Lines] section either replaces the default lines or leaves them.
 */
#include "payload/LabelLayout.h"

#include "base/IniFile.h"
#include "base/ProgramDirectory.h"

#include <QString>
#include <algorithm>

namespace {

constexpr int kMaxLines = 20;

// A number (millimetres or points); the default for text that is no number or out of
// [low, high].
double Number(const IniFile& ini, const char* key, double defaultValue, double low, double high) {
    const std::optional<std::string> text = ini.Find("Label", key);
    if (!text)
        return defaultValue;
    bool ok = false;
    const double value = QString::fromStdString(*text).toDouble(&ok);
    return ok && value >= low && value <= high ? value : defaultValue;
}

LabelLayout FromIni(const IniFile& ini) {
    LabelLayout layout;
    layout.widthMm = Number(ini, "WidthMm", layout.widthMm, 10, 300);
    layout.heightMm = Number(ini, "HeightMm", layout.heightMm, 10, 300);
    layout.marginMm = Number(ini, "MarginMm", layout.marginMm, 0, 20);
    layout.fontSizePt = Number(ini, "FontSizePt", layout.fontSizePt, 3, 72);
    layout.qrSizeMm = Number(ini, "QrSizeMm", layout.qrSizeMm, 0, 300);
    // The QR code is kept inside the printable area: at 60 x 40 mm with a 2 mm margin, a QrSizeMm
    // of 50 becomes min(50, 56, 36) = 36.
    layout.qrSizeMm = std::min({layout.qrSizeMm, layout.widthMm - 2 * layout.marginMm,
                                layout.heightMm - 2 * layout.marginMm});
    layout.fontName = ini.Get("Label", "FontName", layout.fontName);
    bool anyLine = false;
    for (int i = 1; i <= kMaxLines; ++i) {
        const std::optional<std::string> line = ini.Find("Lines", "Line" + std::to_string(i));
        anyLine = anyLine || line.has_value();
        // A missing line is kept as an empty placeholder, so Line1 and Line3 give three lines with
        // an empty middle one; trailing empty lines are dropped below.
        layout.lines.push_back(line.value_or(std::string()));
    }
    while (!layout.lines.empty() && layout.lines.back().empty())
        layout.lines.pop_back();
    // The default lines are used only when no Line key exists at all; keys that are all empty give
    // a label with no lines.
    if (!anyLine)
        layout.lines = {"MAC: {MAC}", "SSID: {SSID}", "Key: {KEY}", "Login: {LOGIN_PASSWORD}"};
    return layout;
}

} // namespace

LabelLayout LoadLabelLayout(const std::string& programDirectory) {
    return FromIni(IniFile::FromFile(FindResourceFile(programDirectory, "Label.ini")));
}

LabelLayout LabelLayoutFromBytes(const std::string& bytes) {
    return FromIni(IniFile::FromBytes(bytes));
}
