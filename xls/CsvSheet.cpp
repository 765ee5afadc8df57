// The .csv sheet: RFC 4180 fields, UTF-8 with or without a byte-order mark,
// "," or ";" between fields (whichever the header row uses), CR LF or LF.

#include "xls/SheetFormats.h"

#include <cstdint>

namespace {

// Where text stops being valid UTF-8 from offset from; its size when it never does.
size_t Utf8End(const std::string& text, size_t from) {
    size_t i = from;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t n = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return i;
        }
        if (text.size() - i <= n)
            return i;
        for (size_t k = 1; k <= n; ++k) {
            const unsigned char d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80)
                return i;
            cp = cp << 6 | (d & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF.
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return i;
        i += n + 1;
    }
    return i;
}

// The 1-based line of offset in text.
size_t LineOf(const std::string& text, size_t offset) {
    size_t line = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i)
        line += text[i] == '\n';
    return line;
}

// The separator the first record uses outside quotes: the more frequent of
// "," and ";", "," when it has neither.
char HeaderSeparator(const std::string& text, size_t from) {
    size_t commas = 0, semicolons = 0;
    bool quoted = false;
    for (size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && (c == '\n' || c == '\r'))
            break;
        else if (!quoted && c == ',')
            ++commas;
        else if (!quoted && c == ';')
            ++semicolons;
    }
    return semicolons > commas ? ';' : ',';
}

} // namespace

bool ReadCsvGrid(const std::string& text, SheetGrid& grid, std::string& error) {
    size_t i = 0;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        i = 3;
    else if (text.compare(0, 2, "\xFF\xFE") == 0 || text.compare(0, 2, "\xFE\xFF") == 0) {
        error = "UTF-16 text; save the sheet as CSV in UTF-8";
        return false;
    }
    if (const size_t bad = Utf8End(text, i); bad != text.size()) {
        error = "not UTF-8 text (line " + std::to_string(LineOf(text, bad)) +
                "); save the sheet as CSV in UTF-8";
        return false;
    }
    const char sep = HeaderSeparator(text, i);
    int row = 0, col = 0;
    std::string field;
    const auto put = [&]() {
        const bool ok = field.empty() || grid.Set(row, col, std::move(field));
        field.clear();
        if (!ok)
            error = "line " + std::to_string(LineOf(text, i)) + ": " + grid.Refusal();
        return ok;
    };
    while (i < text.size()) {
        // One field, starting at i.
        if (text[i] == '"') {
            const size_t opened = i++;
            for (;;) {
                if (i >= text.size()) {
                    error = "line " + std::to_string(LineOf(text, opened)) +
                            ": a quoted field is not closed";
                    return false;
                }
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += text[i++];
            }
            if (i < text.size() && text[i] != sep && text[i] != '\n' &&
                !(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') &&
                !(text[i] == '\r' && i + 1 == text.size())) {
                error = "line " + std::to_string(LineOf(text, i)) +
                        ": text after the closing quote of a field";
                return false;
            }
        } else {
            while (i < text.size() && text[i] != sep && text[i] != '\n' &&
                   !(text[i] == '\r' && (i + 1 == text.size() || text[i + 1] == '\n')))
                field += text[i++];
        }
        if (!put())
            return false;
        if (i >= text.size())
            break;
        if (text[i] == sep) {
            ++i;
            if (++col >= SheetGrid::kMaxColumns) {
                error = "line " + std::to_string(LineOf(text, i)) + ": more than " +
                        std::to_string(SheetGrid::kMaxColumns) + " fields";
                return false;
            }
            // A separator at the very end still ends an (empty) field.
            continue;
        }
        // End of record.
        i += text[i] == '\r' ? 2 : 1;
        ++row;
        col = 0;
        if (row >= SheetGrid::kMaxRows && i < text.size()) {
            error = "more than " + std::to_string(SheetGrid::kMaxRows) + " rows";
            return false;
        }
    }
    return true;
}

std::string WriteCsvBytes(const SheetContent& content) {
    // A byte-order mark so that spreadsheet programs take the text as UTF-8;
    // every field quoted.
    std::string out = "\xEF\xBB\xBF";
    for (const std::vector<std::string>& row : content.rows) {
        for (size_t c = 0; c < row.size(); ++c) {
            if (c)
                out += ',';
            out += '"';
            for (char ch : row[c]) {
                if (ch == '"')
                    out += '"';
                out += ch;
            }
            out += '"';
        }
        out += "\r\n";
    }
    return out;
}
