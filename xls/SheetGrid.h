#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The first worksheet of a spreadsheet file of any supported format, as cell
// texts (UTF-8) by row and column, both from 0. Only cells that hold text are
// kept; every other position reads as "". Bounded, so that no file, however
// made, costs more than a few tens of megabytes. Any thread; one owner.
class SheetGrid {
public:
    // Positions a cell may have (Excel's own limits).
    static constexpr int kMaxRows = 1 << 20;
    static constexpr int kMaxColumns = 1 << 14;
    // Cells that hold text: in all, in one row, and the bytes of their texts.
    static constexpr size_t kMaxCells = size_t(1) << 18;
    static constexpr size_t kMaxCellsPerRow = 1024;
    static constexpr size_t kMaxTextBytes = size_t(32) << 20;
    // Characters of one cell (as the spreadsheet programs allow), and the
    // UTF-8 bytes they can take.
    static constexpr size_t kMaxCellChars = 32767;
    static constexpr size_t kMaxCellBytes = kMaxCellChars * 4;

    // Stores text at (row, col), replacing what was there; an empty text
    // removes the cell. False, storing nothing, when the position or one of
    // the bounds above is exceeded; Refusal() then says which.
    bool Set(int row, int col, std::string text);
    // The cell's text, "" where none.
    const std::string& Text(int row, int col) const;
    // One past the last row that holds a cell; 0 for an empty sheet.
    int RowCount() const;
    // One past the last column of row that holds a cell; 0 for an empty row.
    int ColumnCount(int row) const;
    // "a cell holds more than 32767 characters".
    static std::string CellTooLongText();
    // Why the last Set was refused.
    const std::string& Refusal() const { return refusal_; }
    void Clear();

private:
    static uint64_t Key(int row, int col) { return uint64_t(row) << 16 | uint32_t(col); }
    std::map<uint64_t, std::string> cells_;
    std::map<int, size_t> perRow_;
    size_t textBytes_ = 0;
    std::string refusal_;
};

// A number as the sheet readers give it: whole numbers below 1e15 in plain
// digits, everything else in the shortest text that reads back the same.
std::string SheetNumberText(double value);

// The file formats of a parameter sheet, by the file name's suffix: ".xls"
// exactly (as always), ".xlsx", ".ods" and ".csv" in any case.
enum class SheetFormat { Unknown, Xls, Xlsx, Ods, Csv };
SheetFormat SheetFormatOf(const std::string& path);
// The suffix written for a format (".xls", ".xlsx", ".ods", ".csv").
const char* SheetSuffix(SheetFormat format);

// Files larger than this are refused before they are read (any format).
constexpr size_t kMaxSheetFileSize = size_t(16) << 20;

// Reads the first worksheet of the file at path, its format chosen by
// SheetFormatOf, into grid (cleared first). False with reason set (without the
// path) when the file cannot be read, is not of its format, or exceeds a
// bound; *bound (when given) then tells whether a bound of the grid was the
// reason.
bool ReadSheetGrid(const std::string& path, SheetGrid& grid, std::string& reason,
                   bool* bound = nullptr);

// The same for a file's bytes already in memory.
bool ReadSheetGridFromBytes(SheetFormat format, const std::string& bytes, SheetGrid& grid,
                            std::string& reason, bool* bound = nullptr);

// What a sheet written by this program holds: rows of texts (row 0 the
// header), every one written as text; the width of each column in characters
// (columns past the list take the last width).
struct SheetContent {
    std::vector<std::vector<std::string>> rows;
    std::vector<double> columnWidths;
};

// The file's bytes in the format (not Xls: the .xls sheet is written into its
// template workbook); empty for Xls or Unknown.
std::string WriteSheetBytes(SheetFormat format, const SheetContent& content);
