/*
 * SheetGrid keeps the text cells of one sheet in an ordered map keyed by row and column, with a
 * count of cells per row and a running total of text bytes. Set refuses any change that would
 * break the row, column, cell length, cell count, per-row or total byte limits, and it remembers
 * the reason for Refusal to report. ReadSheetGrid works out the format from the path's suffix,
 * checks the file and its size, and reads the bytes. ReadSheetGridFromBytes then clears the grid
 * and hands it to the reader for that format; on failure it clears the grid again and makes sure
 * an error is set. WriteSheetBytes hands content to a writer, and NextXmlToken and XmlSafeText
 * serve the XML-based readers and writers.
 */
#include "xls/SheetGrid.h"

#include "base/FileUtil.h"
#include "xls/SheetFormats.h"
#include "xls/XlsWorkbook.h"

#include <QStringDecoder>
#include <algorithm>
#include <cctype>

std::string SheetGrid::CellTooLongText() {
    return "a cell holds more than " + std::to_string(kMaxCellChars) + " characters";
}

bool SheetGrid::Set(int row, int col, std::string text) {
    // Bounds are checked first, then the cell's length. An empty text then erases the cell and
    // passes every count limit.
    if (row < 0 || row >= kMaxRows || col < 0 || col >= kMaxColumns) {
        refusal_ = "a cell lies beyond row " + std::to_string(kMaxRows) + " or column " +
                   std::to_string(kMaxColumns);
        return false;
    }
    // A text of at most kMaxCellChars bytes cannot hold more characters, so counting is skipped;
    // one past kMaxCellBytes is refused without counting. Otherwise characters are counted as
    // bytes that are not UTF-8 continuation bytes, so a text of 3-byte characters may be up to
    // three times kMaxCellChars bytes long if kMaxCellBytes allows.
    if (text.size() > kMaxCellChars &&
        (text.size() > kMaxCellBytes || size_t(std::count_if(text.begin(), text.end(), [](char ch) {
                                            return (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
                                        })) > kMaxCellChars)) {
        refusal_ = CellTooLongText();
        return false;
    }
    const uint64_t key = Key(row, col);
    auto it = cells_.find(key);
    // Erasing an absent cell succeeds and changes nothing; erasing the last cell of a row drops
    // that row's count entry.
    if (text.empty()) {
        if (it != cells_.end()) {
            textBytes_ -= it->second.size();
            if (--perRow_[row] == 0)
                perRow_.erase(row);
            cells_.erase(it);
        }
        return true;
    }
    const size_t old = it == cells_.end() ? 0 : it->second.size();
    // textBytes_ includes old, so the subtraction cannot wrap; replacing a 10-byte text with a
    // 30-byte one adds 20.
    if (textBytes_ - old + text.size() > kMaxTextBytes) {
        refusal_ =
            "its cells hold more than " + std::to_string(kMaxTextBytes >> 20) + " MiB of text";
        return false;
    }
    if (it == cells_.end()) {
        // Only a new cell is checked against the cell count and the per-row count.
        if (cells_.size() >= kMaxCells) {
            refusal_ = "more than " + std::to_string(kMaxCells) + " cells hold text";
            return false;
        }
        size_t& inRow = perRow_[row];
        if (inRow >= kMaxCellsPerRow) {
            refusal_ = "row " + std::to_string(row + 1) + " has more than " +
                       std::to_string(kMaxCellsPerRow) + " cells";
            return false;
        }
        ++inRow;
        textBytes_ += text.size();
        // When cells arrive in key order, as the CSV and ODS readers set them, the hint at the end
        // makes each insert cheap; a wrong hint still gives a correct map.
        cells_.emplace_hint(cells_.end(), key, std::move(text));
        return true;
    }
    textBytes_ = textBytes_ - old + text.size();
    it->second = std::move(text);
    return true;
}

const std::string& SheetGrid::Text(int row, int col) const {
    // The empty string is static, so the returned reference stays valid.
    static const std::string kEmpty;
    if (row < 0 || col < 0 || col >= kMaxColumns)
        return kEmpty;
    auto it = cells_.find(Key(row, col));
    return it == cells_.end() ? kEmpty : it->second;
}

int SheetGrid::RowCount() const {
    // The row sits in the key's bits above the low 16 and the map is sorted, so the largest key
    // holds the last row with text. Empty rows before it count; trailing ones do not.
    return cells_.empty() ? 0 : int(cells_.rbegin()->first >> 16) + 1;
}

int SheetGrid::ColumnCount(int row) const {
    if (row < 0 || row >= kMaxRows)
        return 0;
    // The last key before the next row's first key is this row's rightmost cell, if it lies in
    // this row. With cells at (2,0), (2,5) and (4,1), row 2 gives 6 and row 3 gives 0.
    auto it = cells_.lower_bound(Key(row + 1, 0));
    if (it == cells_.begin())
        return 0;
    --it;
    return int(it->first >> 16) == row ? int(it->first & 0xFFFF) + 1 : 0;
}

void SheetGrid::Clear() {
    cells_.clear();
    perRow_.clear();
    textBytes_ = 0;
    refusal_.clear();
}

std::string SheetNumberText(double value) {
    return XlsNumberText(value);
}

SheetFormat SheetFormatOf(const std::string& path) {
    if (HasSuffix(path, ".xls"))
        return SheetFormat::Xls;
    // Only the last five characters, enough for ".xlsx", are lowercased, so "Data.CSV" reads as
    // CSV.
    std::string lower = path.substr(path.size() > 5 ? path.size() - 5 : 0);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    const auto ends = [&](const char* suffix) {
        const std::string s(suffix);
        return lower.size() >= s.size() && lower.compare(lower.size() - s.size(), s.size(), s) == 0;
    };
    if (ends(".xlsx"))
        return SheetFormat::Xlsx;
    if (ends(".ods"))
        return SheetFormat::Ods;
    if (ends(".csv"))
        return SheetFormat::Csv;
    return SheetFormat::Unknown;
}

const char* SheetSuffix(SheetFormat format) {
    switch (format) {
    case SheetFormat::Xlsx:
        return ".xlsx";
    case SheetFormat::Ods:
        return ".ods";
    case SheetFormat::Csv:
        return ".csv";
    // ".xls" is returned for both Xls and Unknown.
    default:
        return ".xls";
    }
}

bool ReadSheetGridFromBytes(SheetFormat format, const std::string& bytes, SheetGrid& grid,
                            std::string& error, bool* bound) {
    grid.Clear();
    error.clear();
    bool ok = false;
    switch (format) {
    case SheetFormat::Xls:
        ok = ReadXlsGrid(bytes, grid, error);
        break;
    case SheetFormat::Xlsx:
        ok = ReadXlsxGrid(bytes, grid, error);
        break;
    case SheetFormat::Ods:
        ok = ReadOdsGrid(bytes, grid, error);
        break;
    case SheetFormat::Csv:
        ok = ReadCsvGrid(bytes, grid, error);
        break;
    case SheetFormat::Unknown:
        error = "not a sheet file (.xls, .xlsx, .ods or .csv)";
        break;
    }
    // bound tells a refusal by the grid's limits apart from an unreadable file. It must be read
    // before the Clear below, which empties the refusal.
    if (bound)
        *bound = !ok && !grid.Refusal().empty();
    if (!ok) {
        grid.Clear();
        if (error.empty())
            error = "the sheet cannot be read";
    }
    return ok;
}

bool ReadSheetGrid(const std::string& path, SheetGrid& grid, std::string& error, bool* bound) {
    grid.Clear();
    if (bound)
        *bound = false;
    const SheetFormat format = SheetFormatOf(path);
    const std::string problem = InputFileProblem(path);
    std::optional<std::string> bytes;
    // The first failing check sets error and leaves bytes empty, so the file is read only when
    // every check passes.
    if (!problem.empty())
        error = problem;
    else if (format == SheetFormat::Unknown)
        error = "not a sheet file (.xls, .xlsx, .ods or .csv)";
    else if (GetFileSize(path) > std::int64_t(kMaxSheetFileSize))
        error = "larger than " + std::to_string(kMaxSheetFileSize >> 20) + " MiB";
    else if (!(bytes = ReadWholeFile(path, kMaxSheetFileSize)))
        error = "cannot be read";
    if (!bytes)
        return false;
    return ReadSheetGridFromBytes(format, *bytes, grid, error, bound);
}

std::string WriteSheetBytes(SheetFormat format, const SheetContent& content) {
    switch (format) {
    case SheetFormat::Xlsx:
        return WriteXlsxBytes(content);
    case SheetFormat::Ods:
        return WriteOdsBytes(content);
    case SheetFormat::Csv:
        return WriteCsvBytes(content);
    default:
        // There is no writer for Xls or Unknown; both give an empty string.
        return {};
    }
}

bool ReadXlsGrid(const std::string& bytes, SheetGrid& grid, std::string& error) {
    // Only the first sheet is read.
    auto book = XlsWorkbook::Create();
    if (!book->LoadFromMemory(std::vector<uint8_t>(bytes.begin(), bytes.end())) ||
        !book->GetSheet(0)) {
        error = "not an .xls workbook that can be read";
        return false;
    }
    const bool ok = book->GetSheet(0)->ForEachCell(
        [&](int row, int col, std::string text) { return grid.Set(row, col, std::move(text)); });
    // When ForEachCell reports failure, the grid's refusal becomes the error; if that is empty,
    // ReadSheetGridFromBytes puts a general message in its place.
    if (!ok)
        error = grid.Refusal();
    return ok;
}

bool NextXmlToken(QXmlStreamReader& xml, const std::string& entry, std::string& error) {
    const QXmlStreamReader::TokenType token = xml.readNext();
    // A DOCTYPE, and any entity reference token below, is refused outright.
    if (token == QXmlStreamReader::DTD) {
        error = entry + " has a document type declaration (DOCTYPE), which is not accepted";
        return false;
    }
    if (token == QXmlStreamReader::EntityReference) {
        error = entry + " refers to an entity that is not declared";
        return false;
    }
    if (xml.hasError()) {
        error = entry + " is not well-formed XML (line " + std::to_string(xml.lineNumber()) + ": " +
                xml.errorString().toStdString() + ")";
        return false;
    }
    // A clean end clears error, which is how ReadOdsGrid and ReadCellText tell it apart from a
    // failure.
    if (token == QXmlStreamReader::EndDocument) {
        error.clear();
        return false;
    }
    return true;
}

QString XmlSafeText(const std::string& text) {
    QString out = QString::fromStdString(text);
    // Characters are removed after UTF-8 decoding; besides the control characters, U+FFFE and
    // U+FFFF go too, which XML 1.0 also excludes.
    out.removeIf([](QChar c) {
        const char16_t u = c.unicode();
        return (u < 0x20 && u != '\t' && u != '\n' && u != '\r') || u == 0xFFFE || u == 0xFFFF;
    });
    return out;
}
