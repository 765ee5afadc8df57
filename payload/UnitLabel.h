#pragma once

#include "base/MacAddress.h"
#include "payload/DeviceParams.h"
#include "payload/LabelLayout.h"

#include <QByteArray>
#include <QDate>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QPainter;
class QRectF;

// A unit's label: the values of its row, laid out by Label.ini, as PDF pages
// (one label a page, at the label's size) and as ZPL for thermal printers.
// Labels carry keys and passwords on purpose; nothing else does. Main thread
// (fonts need the GUI application).

// The values a label shows: the row the unit was sent.
struct LabelRow {
    MacAddress mac;
    std::string ssid, key;     // 2.4 GHz: the QR code's network
    std::string ssid5g, key5g; // 5 GHz
    std::string loginPassword, loid, pppoeUser1;
};

LabelRow LabelRowFromParams(const MacAddress& mac, const DeviceParams& params);

// A layout line with its fields replaced by the row's values.
std::string FillLabelLine(const std::string& line, const LabelRow& row);
// The QR code's text: WifiJoinText of the 2.4 GHz SSID and key; empty when
// the row has no SSID (no QR code then).
std::string LabelQrText(const LabelRow& row);

// Paints one label into area (the label's whole size in the painter's units).
void PaintLabel(QPainter& painter, const QRectF& area, const LabelLayout& layout,
                const LabelRow& row);

// The PDF of rows, one page each; empty when it could not be made.
QByteArray LabelPdf(const LabelLayout& layout, const std::vector<LabelRow>& rows);
// The ZPL of rows, one ^XA..^XZ label each (203 dpi, UTF-8).
std::string LabelZpl(const LabelLayout& layout, const std::vector<LabelRow>& rows);

enum class LabelFormat { Pdf = 1, Zpl = 2, Both = 3 };
// "pdf", "zpl" or "both".
std::optional<LabelFormat> ParseLabelFormat(const std::string& text);

// <programDirectory>Labels/<yyyy-MM-dd>/
std::string DefaultLabelFolder(const std::string& programDirectory, const QDate& day);

// Writes rows as stem.pdf and/or stem.zpl in folder (made 0700 when missing),
// new 0600 files never written through a link ("stem-2.pdf", ... when taken).
// The paths written; false, with error, when one could not be.
bool WriteLabelFiles(const std::string& folder, const std::string& stem, const LabelLayout& layout,
                     const std::vector<LabelRow>& rows, LabelFormat format,
                     std::vector<std::string>& written, std::string& error);

// The rows of a parameter sheet for labels, found by the header names of its
// columns (mac, ssid_2.4g, wlanPsk_2.4g, ssid_5g, wlanPsk_5g, loginPassword,
// loid, pppUser1), so no template is needed; rows without a MAC are passed
// over. False, with error, when the sheet cannot be read or a row's MAC
// cell is not a MAC.
bool ReadSheetLabelRows(const std::string& sheetPath, std::vector<LabelRow>& rows,
                        std::string& error);
