// The .ods sheet (OpenDocument): the first table of content.xml, with
// repeated cells and rows, and a writer of one text-typed table.

#include "xls/SheetFormats.h"
#include "xls/SheetZip.h"

#include <QXmlStreamWriter>
#include <charconv>
#include <vector>

namespace {

// These are the namespace URIs that the reader compares element namespaces against and that the
// writer binds to its prefixes, so a document using other prefixes for the same URIs still reads.
const QString kTableNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:table:1.0");
const QString kOfficeNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:office:1.0");
const QString kTextNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:text:1.0");
const QString kStyleNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:style:1.0");
const QString kFoNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0");
const QString kNumberNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0");

// A repeat count: 1 when absent, at most cap (a larger count is taken as cap;
// positions past the sheet's bounds hold nothing).
long Repeat(const QXmlStreamAttributes& a, const QString& name, long cap) {
    // Only an attribute in the table namespace counts; an absent attribute and an empty one both
    // give 1.
    const QStringView v = a.value(kTableNs, name);
    if (v.isEmpty())
        return 1;
    // Digits accumulate with the cap applied at each step, so a huge count such as
    // 99999999999999999999 stays at cap instead of overflowing. Any non-digit character, a sign or
    // a space included, makes the count 1.
    long n = 0;
    for (QChar ch : v) {
        if (ch < u'0' || ch > u'9')
            return 1;
        n = std::min(cap, n * 10 + (ch.unicode() - '0'));
    }
    // A count of 0 is taken as 1.
    return std::max(1L, n);
}

// The paragraphs of a cell: text:p joined by line feeds, spaces, tabs and
// line breaks as their elements say; notes (office:annotation) left out.
bool ReadCellText(QXmlStreamReader& xml, const std::string& entry, std::string& out,
                  std::string& error) {
    QString text;
    // This is called right after the cell's start element, so depth 1 stands for the cell and the
    // loop ends on its end element. For <text:p>a<text:s text:c="3"/>b</text:p><text:p>c</text:p>
    // the result is "a   b", a line feed, then "c".
    int depth = 1, paragraphs = 0, inParagraph = 0, annotation = 0;
    while (depth > 0) {
        if (!NextXmlToken(xml, entry, error)) {
            // A clean end of the document leaves error empty, which here means the cell was never
            // closed.
            if (error.empty())
                error = entry + " ends inside a cell";
            return false;
        }
        if (xml.isStartElement()) {
            ++depth;
            const QStringView name = xml.name();
            // A note is matched by local name in any namespace. While one is open nothing inside
            // it adds text, and nested notes keep the count above zero.
            if (name == u"annotation")
                ++annotation;
            if (annotation)
                continue;
            // Each paragraph after the first starts on a new line.
            if (name == u"p" && xml.namespaceUri() == kTextNs) {
                if (paragraphs++)
                    text += u'\n';
                ++inParagraph;
            } else if (inParagraph == 0) {
                // Elements outside any paragraph add nothing, though depth still counts them so
                // that their end elements balance.
                continue;
            } else if (name == u"s") {
                // Spaces, tabs and line breaks are matched by local name only. The count is kept
                // between 1 and 1024: c="0" gives one space, c="5000" gives 1024, and an
                // unreadable count gives one.
                const QStringView c = xml.attributes().value(kTextNs, QStringLiteral("c"));
                bool ok = true;
                const long count = c.isEmpty() ? 1 : c.toLong(&ok);
                text += QString(ok ? std::clamp(count, 1L, 1024L) : 1, u' ');
            } else if (name == u"tab") {
                text += u'\t';
            } else if (name == u"line-break") {
                text += u'\n';
            }
        } else if (xml.isEndElement()) {
            --depth;
            // A closing note or paragraph undoes what its start did. A paragraph inside a note was
            // never counted, so its end is skipped too.
            if (xml.name() == u"annotation")
                --annotation;
            else if (!annotation && xml.name() == u"p" && xml.namespaceUri() == kTextNs)
                --inParagraph;
        } else if (xml.isCharacters() && !annotation && inParagraph > 0) {
            // Text, whitespace included, counts only inside a paragraph and outside notes; text
            // between paragraphs is dropped.
            text += xml.text();
        }
        // Spaces count as well: a few bytes of <text:s text:c="1024"/> make a kilobyte.
        if (size_t(text.size()) > SheetGrid::kMaxCellChars) {
            // The limit is checked after every token and counts UTF-16 code units, so a character
            // outside the Basic Multilingual Plane counts as two.
            error = SheetGrid::CellTooLongText();
            return false;
        }
    }
    // The text is converted to UTF-8 only once the whole cell has been read.
    out = text.toStdString();
    return true;
}

// A cell's typed value wins over its shown text: a percentage shown as "25%" with
// office:value="0.25" gives SheetNumberText(0.25). Dates, times and cells without a type keep the
// shown text.
std::string ValueText(const QXmlStreamAttributes& a, const std::string& shown) {
    const QStringView type = a.value(kOfficeNs, QStringLiteral("value-type"));
    if (type == u"float" || type == u"percentage" || type == u"currency") {
        const std::string v = a.value(kOfficeNs, QStringLiteral("value")).toString().toStdString();
        double d = 0;
        const auto r = std::from_chars(v.data(), v.data() + v.size(), d);
        // The whole value must parse; an empty value, or one with trailing characters, falls back
        // to the shown text.
        if (!v.empty() && r.ec == std::errc() && r.ptr == v.data() + v.size())
            return SheetNumberText(d);
        return shown;
    }
    if (type == u"boolean") {
        const QStringView b = a.value(kOfficeNs, QStringLiteral("boolean-value"));
        // Only "true" and "1" read as TRUE; any other value, an absent one included, reads as
        // FALSE.
        return b == u"true" || b == u"1" ? "TRUE" : "FALSE";
    }
    // An explicit string-value, even an empty one, replaces the paragraphs; without it the shown
    // text is used.
    if (type == u"string" && a.hasAttribute(kOfficeNs, QStringLiteral("string-value")))
        return a.value(kOfficeNs, QStringLiteral("string-value")).toString().toStdString();
    return shown;
}

} // namespace

bool ReadOdsGrid(const std::string& bytes, SheetGrid& grid, std::string& error) {
    SheetZipReader zip;
    if (!zip.Open(bytes, error))
        return false;
    // The entry name goes into every XML error message.
    const std::string entry = "content.xml";
    std::string content;
    if (!zip.Read(entry, content, error))
        return false;
    // fromRawData does not copy, so content must outlive xml; both are locals here, with content
    // declared first.
    QXmlStreamReader xml(QByteArray::fromRawData(content.data(), qsizetype(content.size())));
    // Depth of table elements: only rows of the first table, not of a table
    // nested in one of its cells.
    int tables = 0;
    // This is set when the first table closes, so later tables are never read.
    bool done = false;
    long row = 0;
    // The loop also stops at a clean end or on an XML error; the final return tells these apart by
    // whether error is set.
    while (!done && NextXmlToken(xml, entry, error)) {
        // Closing the outermost table ends the read; closing a nested one only lowers the count.
        if (xml.isEndElement() && xml.name() == u"table" && xml.namespaceUri() == kTableNs) {
            if (--tables == 0)
                done = true;
            continue;
        }
        if (!xml.isStartElement() || xml.namespaceUri() != kTableNs)
            continue;
        if (xml.name() == u"table") {
            ++tables;
            continue;
        }
        // Rows are taken only while exactly one table is open. This loop tracks no other nesting,
        // so rows inside row groups count as well.
        if (tables != 1 || xml.name() != u"table-row")
            continue;
        // A row repeat larger than kMaxRows is taken as kMaxRows.
        const long rows =
            Repeat(xml.attributes(), QStringLiteral("number-rows-repeated"), SheetGrid::kMaxRows);
        // The row's cells that hold text, each with its column and repeat.
        struct Run {
            long col, count;
            std::string text;
        };
        std::vector<Run> runs;
        long col = 0;
        // Depth 1 is the row element itself; its end element brings depth to 0.
        int depth = 1;
        while (depth > 0) {
            if (!NextXmlToken(xml, entry, error)) {
                if (error.empty())
                    error = entry + " ends inside a row";
                return false;
            }
            if (xml.isEndElement()) {
                --depth;
                continue;
            }
            if (!xml.isStartElement())
                continue;
            // Only cells directly inside the row are read. ReadCellText consumes the cell through
            // its end element, so depth does not change. Any other element raises depth, and cells
            // below it are skipped.
            if (depth == 1 && xml.namespaceUri() == kTableNs &&
                (xml.name() == u"table-cell" || xml.name() == u"covered-table-cell")) {
                const QXmlStreamAttributes a = xml.attributes();
                // A column repeat larger than kMaxColumns is taken as kMaxColumns.
                const long count =
                    Repeat(a, QStringLiteral("number-columns-repeated"), SheetGrid::kMaxColumns);
                std::string shown;
                if (!ReadCellText(xml, entry, shown, error))
                    return false;
                std::string text = ValueText(a, shown);
                // A cell without text only moves the column on.
                if (!text.empty()) {
                    // A run with text must fit: starting at column 10, a run of kMaxColumns cells
                    // is refused, while the same run of empty cells, common at the end of a row,
                    // is allowed.
                    if (col + count > SheetGrid::kMaxColumns) {
                        error =
                            "a cell lies beyond column " + std::to_string(SheetGrid::kMaxColumns);
                        return false;
                    }
                    runs.push_back({col, count, std::move(text)});
                }
                // The column is clamped so that a long chain of empty repeats cannot overflow it.
                col = std::min<long>(col + count, SheetGrid::kMaxColumns);
                continue;
            }
            ++depth;
        }
        if (!runs.empty()) {
            // Only a row with text is repeated; empty repeats cost nothing.
            if (row + rows > SheetGrid::kMaxRows) {
                // row is the first free index, so a row with text repeated twice that starts at
                // kMaxRows - 1 is refused.
                error = "a cell lies beyond row " + std::to_string(SheetGrid::kMaxRows);
                return false;
            }
            // Every row and column a run covers gets its own copy of the text. Set's limits on
            // cell count, cells per row and total bytes stop a large repeat.
            for (long r = row; r < row + rows; ++r)
                for (const Run& run : runs)
                    for (long c = run.col; c < run.col + run.count; ++c)
                        if (!grid.Set(int(r), int(c), run.text)) {
                            error = grid.Refusal();
                            return false;
                        }
        }
        // Clamping keeps row bounded however many empty rows repeat.
        row = std::min<long>(row + rows, SheetGrid::kMaxRows);
    }
    // This is true at a clean end or once the first table closed, including when there is no table
    // at all, which leaves the grid empty. It is false after an XML error.
    return error.empty();
}

std::string WriteOdsBytes(const SheetContent& content) {
    // Rows may differ in length; the widest one sets how many column styles and columns are
    // written.
    size_t columns = 0;
    for (const auto& row : content.rows)
        columns = std::max(columns, row.size());

    QByteArray body;
    {
        QXmlStreamWriter w(&body);
        w.writeStartDocument(QStringLiteral("1.0"));
        // The namespaces are declared before the root element so that their declarations land on
        // it.
        w.writeNamespace(kOfficeNs, QStringLiteral("office"));
        w.writeNamespace(kStyleNs, QStringLiteral("style"));
        w.writeNamespace(kTextNs, QStringLiteral("text"));
        w.writeNamespace(kTableNs, QStringLiteral("table"));
        w.writeNamespace(kFoNs, QStringLiteral("fo"));
        w.writeNamespace(kNumberNs, QStringLiteral("number"));
        w.writeStartElement(kOfficeNs, QStringLiteral("document-content"));
        // This is the same version the manifest below states.
        w.writeAttribute(kOfficeNs, QStringLiteral("version"), QStringLiteral("1.2"));
        w.writeStartElement(kOfficeNs, QStringLiteral("automatic-styles"));
        // The text number format "@", on every column's cells.
        w.writeStartElement(kNumberNs, QStringLiteral("text-style"));
        w.writeAttribute(kStyleNs, QStringLiteral("name"), QStringLiteral("N100"));
        w.writeEmptyElement(kNumberNs, QStringLiteral("text-content"));
        w.writeEndElement();
        // Cell style ce1 points to data style N100 through data-style-name; every column's default
        // cell style and every written cell use ce1.
        w.writeStartElement(kStyleNs, QStringLiteral("style"));
        w.writeAttribute(kStyleNs, QStringLiteral("name"), QStringLiteral("ce1"));
        w.writeAttribute(kStyleNs, QStringLiteral("family"), QStringLiteral("table-cell"));
        w.writeAttribute(kStyleNs, QStringLiteral("data-style-name"), QStringLiteral("N100"));
        w.writeEndElement();
        // Widths are in characters: 12 when none are given, otherwise the given width, with the
        // last one repeated for extra columns. With widths {20, 8} and four columns they are 20,
        // 8, 8, 8.
        std::vector<double> widths;
        for (size_t c = 0; c < columns; ++c)
            widths.push_back(content.columnWidths.empty()      ? 12
                             : c < content.columnWidths.size() ? content.columnWidths[c]
                                                               : content.columnWidths.back());
        for (size_t c = 0; c < columns; ++c) {
            w.writeStartElement(kStyleNs, QStringLiteral("style"));
            // Column styles are named co1 to coN, and the table-column elements below refer to
            // them by these names.
            w.writeAttribute(kStyleNs, QStringLiteral("name"), QStringLiteral("co%1").arg(c + 1));
            w.writeAttribute(kStyleNs, QStringLiteral("family"), QStringLiteral("table-column"));
            // A width of 12 is written as 2.280cm.
            w.writeStartElement(kStyleNs, QStringLiteral("table-column-properties"));
            // A character of the default font is about 0.19 cm wide.
            w.writeAttribute(kStyleNs, QStringLiteral("column-width"),
                             QString::number(widths[c] * 0.19, 'f', 3) + QStringLiteral("cm"));
            w.writeEndElement();
            w.writeEndElement();
        }
        w.writeEndElement(); // automatic-styles
        w.writeStartElement(kOfficeNs, QStringLiteral("body"));
        w.writeStartElement(kOfficeNs, QStringLiteral("spreadsheet"));
        w.writeStartElement(kTableNs, QStringLiteral("table"));
        // The single table is always named Parameters.
        w.writeAttribute(kTableNs, QStringLiteral("name"), QStringLiteral("Parameters"));
        for (size_t c = 0; c < columns; ++c) {
            w.writeEmptyElement(kTableNs, QStringLiteral("table-column"));
            w.writeAttribute(kTableNs, QStringLiteral("style-name"),
                             QStringLiteral("co%1").arg(c + 1));
            w.writeAttribute(kTableNs, QStringLiteral("default-cell-style-name"),
                             QStringLiteral("ce1"));
        }
        for (const std::vector<std::string>& row : content.rows) {
            w.writeStartElement(kTableNs, QStringLiteral("table-row"));
            // Each cell is written as it is, with no repeat attributes. An empty cell gets an
            // element but no paragraph, so it reads back as empty and is not stored.
            for (const std::string& cell : row) {
                w.writeStartElement(kTableNs, QStringLiteral("table-cell"));
                w.writeAttribute(kTableNs, QStringLiteral("style-name"), QStringLiteral("ce1"));
                w.writeAttribute(kOfficeNs, QStringLiteral("value-type"), QStringLiteral("string"));
                if (!cell.empty()) {
                    w.writeStartElement(kTextNs, QStringLiteral("p"));
                    // Runs of spaces, tabs and line breaks as ODF spells them,
                    // so that they read back as written.
                    const QString text = XmlSafeText(cell);
                    // The text now holds no control characters other than tab, line feed and
                    // carriage return, because XmlSafeText removed the rest.
                    QString plain;
                    // flush writes the plain text gathered so far before the next element, which
                    // keeps the order of text and elements.
                    const auto flush = [&] {
                        if (!plain.isEmpty())
                            w.writeCharacters(plain);
                        plain.clear();
                    };
                    for (qsizetype i = 0; i < text.size(); ++i) {
                        const QChar ch = text[i];
                        // A space becomes text:s when it starts the text, follows another space or
                        // ends the text; a lone space between words stays plain. So "a  b "
                        // becomes "a ", <text:s/>, "b", <text:s/>, and "   x" becomes <text:s
                        // text:c="3"/> then "x".
                        if (ch == u' ' && (i == 0 || text[i - 1] == u' ' || i + 1 == text.size())) {
                            qsizetype n = 1;
                            while (i + n < text.size() && text[i + n] == u' ')
                                ++n;
                            flush();
                            w.writeEmptyElement(kTextNs, QStringLiteral("s"));
                            // c is written only for a run of two or more; the reader takes an
                            // absent c as 1.
                            if (n > 1)
                                w.writeAttribute(kTextNs, QStringLiteral("c"), QString::number(n));
                            // This skips the rest of the run; the loop's ++i then passes its last
                            // space.
                            i += n - 1;
                        } else if (ch == u'\t') {
                            flush();
                            w.writeEmptyElement(kTextNs, QStringLiteral("tab"));
                        } else if (ch == u'\n') {
                            flush();
                            w.writeEmptyElement(kTextNs, QStringLiteral("line-break"));
                        } else if (ch == u'\r') {
                            // A carriage return is dropped, so CR LF becomes a single line-break.
                            continue;
                        } else {
                            plain += ch;
                        }
                    }
                    // This writes any text that follows the last element.
                    flush();
                    w.writeEndElement();
                }
                w.writeEndElement();
            }
            w.writeEndElement();
        }
        w.writeEndElement(); // table
        w.writeEndElement(); // spreadsheet
        w.writeEndElement(); // body
        w.writeEndElement(); // document-content
        w.writeEndDocument();
    }

    SheetZipWriter zip;
    // mimetype is added first, as OpenDocument packages expect.
    zip.Add("mimetype", "application/vnd.oasis.opendocument.spreadsheet", true);
    // The manifest lists the package's media type and content.xml, the only content entry.
    zip.Add(
        "META-INF/manifest.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
        "manifest:version=\"1.2\">"
        "<manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.2\" "
        "manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>"
        "<manifest:file-entry manifest:full-path=\"content.xml\" "
        "manifest:media-type=\"text/xml\"/>"
        "</manifest:manifest>");
    zip.Add("content.xml", body.toStdString());
    return zip.Finish();
}
