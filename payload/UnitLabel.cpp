/*
 * Turns unit rows into printable labels. Rows come either from a device's DeviceParams or from a
 * parameter sheet's named columns. Each layout line has its {FIELD} placeholders filled. Each row
 * then becomes one PDF page, painted by PaintLabel, or one ZPL ^XA..^XZ block. When the row has an
 * SSID, a QR code with the 2.4 GHz join text sits at the right edge and the text is kept to its
 * left. WriteLabelFiles makes the folder, then writes the PDF and/or ZPL chosen by the format's
 * bits, stopping at the first failure.
 */
#include "payload/UnitLabel.h"

#include "base/SafeFile.h"
#include "payload/ParameterSheet.h"
#include "payload/WifiQr.h"
#include "xls/XlsWorkbook.h"

#include <QBuffer>
#include <QFont>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace {

// Blank modules on each side of the QR code, so its square spans width + 8 modules.
constexpr int kQuietModules = 4;
// ZPL works in printer dots; 25.4 mm gives 203 dots.
constexpr double kZplDotsPerMm = 8.0; // 203 dpi
// One point is 25.4/72 mm, so 10 pt is about 3.53 mm.
constexpr double kMmPerPoint = 25.4 / 72.0;

// Rounds to the nearest dot, e.g. 2.5 mm becomes 20 dots.
int Dots(double mm) {
    return static_cast<int>(std::lround(mm * kZplDotsPerMm));
}

// A field's data for ^FH: the hex indicator '_', the command prefixes and
// control bytes written as _XX.
std::string ZplField(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        // For example "a_b" becomes "a_5Fb" and "^" becomes "_5E". Bytes from 0x80 up pass
        // unchanged, so UTF-8 text stays intact under ^CI28.
        if (c == '_' || c == '^' || c == '~' || c < 0x20 || c == 0x7F) {
            char hex[4];
            // The three characters plus the terminator fit hex exactly.
            std::snprintf(hex, sizeof hex, "_%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace

LabelRow LabelRowFromParams(const MacAddress& mac, const DeviceParams& p) {
    LabelRow row;
    row.mac = mac;
    row.ssid = std::string(FieldText(p.ssid24g));
    row.key = std::string(FieldText(p.wlanPsk24g));
    row.ssid5g = std::string(FieldText(p.ssid5g));
    row.key5g = std::string(FieldText(p.wlanPsk5g));
    row.loginPassword = std::string(FieldText(p.loginPassword));
    row.loid = std::string(FieldText(p.loid));
    row.pppoeUser1 = std::string(FieldText(p.pppUser[0]));
    return row;
}

std::string FillLabelLine(const std::string& line, const LabelRow& row) {
    // The line is scanned left to right and matched case-sensitively, with the first matching name
    // taken. Inserted values are never rescanned, so a value containing "{KEY}" stays literal.
    // "{SSID5G}" cannot match "{SSID}" because that needs the closing brace right after SSID.
    const std::pair<const char*, std::string> fields[] = {
        {"{MAC}", row.mac.Text()}, {"{SSID}", row.ssid},
        {"{KEY}", row.key},        {"{SSID5G}", row.ssid5g},
        {"{KEY5G}", row.key5g},    {"{LOGIN_PASSWORD}", row.loginPassword},
        {"{LOID}", row.loid},      {"{PPPOE_USER1}", row.pppoeUser1},
    };
    std::string out;
    for (std::size_t i = 0; i < line.size();) {
        bool replaced = false;
        for (const auto& [name, value] : fields) {
            // compare clamps at the line's end, so a cut-off placeholder simply fails to match and
            // is copied char by char.
            if (line.compare(i, std::char_traits<char>::length(name), name) == 0) {
                out += value;
                i += std::char_traits<char>::length(name);
                replaced = true;
                break;
            }
        }
        if (!replaced)
            out += line[i++];
    }
    return out;
}

std::string LabelQrText(const LabelRow& row) {
    // With an empty result, both PaintLabel and LabelZpl leave out the QR code.
    return row.ssid.empty() ? std::string() : WifiJoinText(row.ssid, row.key);
}

void PaintLabel(QPainter& painter, const QRectF& area, const LabelLayout& layout,
                const LabelRow& row) {
    // Layout sizes are in mm and are scaled to the area's units. For example, 50 mm at 600 dpi is
    // 1181.1 units, about 23.6 units per mm.
    const double unitsPerMm = area.width() / layout.widthMm;
    const double margin = layout.marginMm * unitsPerMm;
    // save/restore keeps the pen, brush and font changes below from reaching the caller's painter.
    painter.save();
    painter.fillRect(area, Qt::white);
    double textRight = area.right() - margin;
    const std::string qrText = LabelQrText(row);
    if (layout.qrSizeMm > 0 && !qrText.empty()) {
        const QrMatrix qr = EncodeQr(qrText);
        if (qr.width > 0) {
            const double side = layout.qrSizeMm * unitsPerMm;
            // For example, a 20 mm code of 21 modules gives 20/29 mm per module. The quiet zone
            // stays white from the fillRect above.
            const double module = side / (qr.width + 2 * kQuietModules);
            // Right-aligned inside the margin and centred vertically; the origin skips the quiet
            // zone.
            const QPointF origin(area.right() - margin - side + kQuietModules * module,
                                 area.top() + (area.height() - side) / 2 + kQuietModules * module);
            painter.setPen(Qt::NoPen);
            painter.setBrush(Qt::black);
            for (int y = 0; y < qr.width; ++y)
                for (int x = 0; x < qr.width; ++x)
                    if (qr.Dark(x, y))
                        painter.drawRect(QRectF(origin.x() + x * module, origin.y() + y * module,
                                                module, module));
            // Only a drawn code narrows the text column.
            textRight -= side;
        }
    }
    QFont font(QString::fromStdString(layout.fontName));
    // Point sizes are device-independent only on paper; set the height in the
    // painter's own units so a PDF, a printer and an image agree.
    font.setPixelSize(std::max(1, static_cast<int>(layout.fontSizePt * kMmPerPoint * unitsPerMm)));
    painter.setFont(font);
    painter.setPen(Qt::black);
    const double lineHeight = painter.fontMetrics().lineSpacing();
    double y = area.top() + margin;
    for (const std::string& line : layout.lines) {
        // max keeps the width non-negative when the code and margins are wider than the label.
        const QRectF box(area.left() + margin, y, std::max(0.0, textRight - area.left() - margin),
                         lineHeight);
        painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         QString::fromStdString(FillLabelLine(line, row)));
        y += lineHeight;
    }
    painter.restore();
}

QByteArray LabelPdf(const LabelLayout& layout, const std::vector<LabelRow>& rows) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // An empty result here is taken by WriteLabelFiles as a failure.
    if (!buffer.open(QIODevice::WriteOnly))
        return {};
    {
        // The writer lives in this scope so it is gone, and the PDF finished in the buffer, before
        // bytes is returned.
        QPdfWriter writer(&buffer);
        writer.setCreator(QStringLiteral("Quorvantix"));
        writer.setResolution(600);
        writer.setPageLayout(
            QPageLayout(QPageSize(QSizeF(layout.widthMm, layout.heightMm), QPageSize::Millimeter),
                        QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
        QPainter painter;
        if (!painter.begin(&writer))
            return {};
        // At 600 dpi a 50 mm wide label is 50 / 25.4 * 600 ≈ 1181 units; zero page margins let
        // this cover the whole page.
        const QRectF area(0, 0, layout.widthMm / 25.4 * writer.resolution(),
                          layout.heightMm / 25.4 * writer.resolution());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // newPage comes before every row but the first, so N rows give N pages.
            if (i > 0)
                writer.newPage();
            PaintLabel(painter, area, layout, rows[i]);
        }
        painter.end();
    }
    return bytes;
}

std::string LabelZpl(const LabelLayout& layout, const std::vector<LabelRow>& rows) {
    const int margin = Dots(layout.marginMm);
    // At least 10 dots high; 10 pt is 3.53 mm, which gives 28 dots.
    const int textHeight = std::max(10, Dots(layout.fontSizePt * kMmPerPoint));
    const int qrSide = Dots(layout.qrSizeMm);
    std::string out;
    for (const LabelRow& row : rows) {
        // ^CI28 selects UTF-8; ^PW and ^LL give the label's width and length in dots.
        out += "^XA\n^CI28\n^PW" + std::to_string(Dots(layout.widthMm)) + "\n^LL" +
               std::to_string(Dots(layout.heightMm)) + "\n";
        int y = margin;
        for (const std::string& line : layout.lines) {
            out += "^FO" + std::to_string(margin) + "," + std::to_string(y) + "^A0N," +
                   std::to_string(textHeight) + "," + std::to_string(textHeight) + "^FH^FD" +
                   ZplField(FillLabelLine(line, row)) + "^FS\n";
            // Lines advance by 1.25 times the height in integer dots: 28 gives 35.
            y += textHeight + textHeight / 4;
        }
        const std::string qrText = LabelQrText(row);
        if (qrSide > 0 && !qrText.empty()) {
            const QrMatrix qr = EncodeQr(qrText);
            // ^BQ magnifies each module by a whole number of dots (1..10).
            const int magnify =
                std::clamp(qr.width > 0 ? qrSide / (qr.width + 2 * kQuietModules) : 1, 1, 10);
            const int side = magnify * (qr.width + 2 * kQuietModules);
            // Placed at the right margin and centred vertically, never above the top edge. "MA,"
            // sets error correction M with automatic input for model 2 (^BQN,2).
            out += "^FO" + std::to_string(Dots(layout.widthMm) - margin - side) + "," +
                   std::to_string(std::max(0, (Dots(layout.heightMm) - side) / 2)) + "^BQN,2," +
                   std::to_string(magnify) + "^FH^FDMA," + ZplField(qrText) + "^FS\n";
        }
        out += "^XZ\n";
    }
    return out;
}

std::optional<LabelFormat> ParseLabelFormat(const std::string& text) {
    // Only these exact lowercase words are accepted; "PDF" gives none.
    if (text == "pdf")
        return LabelFormat::Pdf;
    if (text == "zpl")
        return LabelFormat::Zpl;
    if (text == "both")
        return LabelFormat::Both;
    return std::nullopt;
}

std::string DefaultLabelFolder(const std::string& programDirectory, const QDate& day) {
    // programDirectory is joined without a separator, so it must already end in one.
    return programDirectory + "Labels/" + day.toString(QStringLiteral("yyyy-MM-dd")).toStdString() +
           "/";
}

bool WriteLabelFiles(const std::string& folder, const std::string& stem, const LabelLayout& layout,
                     const std::vector<LabelRow>& rows, LabelFormat format,
                     std::vector<std::string>& written, std::string& error) {
    if (!MakeFolders(folder)) {
        error = folder + ": the folder cannot be made";
        return false;
    }
    std::string base = folder;
    // A slash is added only when missing, so "out" and "out/" give the same base.
    if (!base.empty() && base.back() != '/')
        base += '/';
    base += stem;
    // Both (3) has both bits set, so the PDF is written first. A PDF failure returns before the
    // ZPL is tried, leaving in written only what was already written.
    if (static_cast<int>(format) & static_cast<int>(LabelFormat::Pdf)) {
        const QByteArray pdf = LabelPdf(layout, rows);
        const std::string path =
            pdf.isEmpty()
                ? std::string()
                : WriteNewNumberedFile(base, ".pdf", std::string_view(pdf.data(), pdf.size()));
        if (path.empty()) {
            error = base + ".pdf: the label cannot be written";
            return false;
        }
        written.push_back(path);
    }
    if (static_cast<int>(format) & static_cast<int>(LabelFormat::Zpl)) {
        const std::string path = WriteNewNumberedFile(base, ".zpl", LabelZpl(layout, rows));
        if (path.empty()) {
            error = base + ".zpl: the label cannot be written";
            return false;
        }
        written.push_back(path);
    }
    return true;
}

bool ReadSheetLabelRows(const std::string& sheetPath, std::vector<LabelRow>& rows,
                        std::string& error) {
    auto book = XlsWorkbook::Create();
    // Failing to create, load or find the first sheet all give the same error.
    if (!book || !book->Load(sheetPath) || !book->GetSheet(0)) {
        error = "not a parameter sheet (.xls) that can be read";
        return false;
    }
    const XlsSheet& sheet = *book->GetSheet(0);
    std::map<std::string, int> columns;
    // Headers are read from the first row. Anything from "(*" on is dropped, so "mac(*required)"
    // is keyed as "mac". With duplicate headers, emplace keeps the first column.
    for (int c = 0; c < 256; ++c) {
        std::string header = ReadCell(sheet, 0, c);
        if (const std::size_t remark = header.find("(*"); remark != std::string::npos)
            header.resize(remark);
        if (!header.empty())
            columns.emplace(header, c);
    }
    if (!columns.count("mac")) {
        error = "the sheet has no mac column";
        return false;
    }
    // A column that is missing yields empty text rather than an error.
    const auto cell = [&](int r, const char* name) {
        const auto it = columns.find(name);
        return it == columns.end() ? std::string() : ReadCell(sheet, r, it->second);
    };
    // On an error, rows keeps the rows read before it.
    rows.clear();
    // Row 0 holds the headers. Errors report r + 1, the sheet's own row number, so the first data
    // row is "row 2".
    for (int r = 1; r < sheet.RowCount(); ++r) {
        std::string text = cell(r, "mac");
        // Trims spaces and tabs; a blank cell trims to empty and the row is skipped.
        text.erase(0, text.find_first_not_of(" \t"));
        text.erase(text.find_last_not_of(" \t") + 1);
        if (text.empty())
            continue;
        const std::optional<MacAddress> mac = MacAddress::Parse(text);
        if (!mac) {
            error = "row " + std::to_string(r + 1) + ": not a MAC address: " + text;
            return false;
        }
        LabelRow row;
        row.mac = *mac;
        row.ssid = cell(r, "ssid_2.4g");
        row.key = cell(r, "wlanPsk_2.4g");
        row.ssid5g = cell(r, "ssid_5g");
        row.key5g = cell(r, "wlanPsk_5g");
        row.loginPassword = cell(r, "loginPassword");
        row.loid = cell(r, "loid");
        row.pppoeUser1 = cell(r, "pppUser1");
        rows.push_back(row);
    }
    return true;
}
