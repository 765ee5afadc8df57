#pragma once

// The body of the sheet readers' fuzz targets: the reader of one format on
// the input, then what it read written back in that format and read again,
// which must give the same cells.
#include "xls/SheetGrid.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

inline int FuzzSheetRoundTrip(SheetFormat format, const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    SheetGrid grid;
    std::string reason;
    if (!ReadSheetGridFromBytes(format, bytes, grid, reason))
        return 0;
    // Only small grids are written back: a large one costs time, not coverage.
    if (grid.RowCount() > 64)
        return 0;
    SheetContent content;
    for (int r = 0; r < grid.RowCount(); ++r) {
        auto& row = content.rows.emplace_back();
        for (int c = 0; c < grid.ColumnCount(r) && c < 64; ++c)
            row.push_back(grid.Text(r, c));
    }
    SheetGrid again;
    if (!ReadSheetGridFromBytes(format, WriteSheetBytes(format, content), again, reason))
        std::abort();
    // Control characters other than tab and line feed are not written.
    const auto writable = [](const std::string& text) {
        for (unsigned char ch : text)
            if (ch < 0x20 && ch != '\t' && ch != '\n')
                return false;
        return text.find("\xEF\xBF\xBE") == std::string::npos &&
               text.find("\xEF\xBF\xBF") == std::string::npos;
    };
    for (int r = 0; r < grid.RowCount(); ++r)
        for (int c = 0; c < grid.ColumnCount(r) && c < 64; ++c)
            if (writable(grid.Text(r, c)) && again.Text(r, c) != grid.Text(r, c))
                std::abort();
    return 0;
}
