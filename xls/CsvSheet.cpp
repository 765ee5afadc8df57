// The .csv sheet: RFC 4180 fields, UTF-8 with or without a byte-order mark,
// "," or ";" between fields (whichever the header row uses), CR LF or LF.

#include "xls/SheetFormats.h"

#include <QStringDecoder>

namespace {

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
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)utf8.decode(QByteArrayView(text.data() + i, qsizetype(text.size() - i)));
    if (utf8.hasError()) {
        // Name the first line that is not UTF-8.
        size_t line = 1, start = i;
        for (size_t k = i; k <= text.size(); ++k) {
            if (k == text.size() || text[k] == '\n') {
                QStringDecoder check(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
                (void)check.decode(QByteArrayView(text.data() + start, qsizetype(k - start)));
                if (check.hasError())
                    break;
                ++line;
                start = k + 1;
            }
        }
        error =
            "not UTF-8 text (line " + std::to_string(line) + "); save the sheet as CSV in UTF-8";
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
