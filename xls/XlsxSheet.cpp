// The .xlsx sheet (Office Open XML): the first worksheet of xl/workbook.xml,
// its shared strings, and a writer of one text-typed sheet.

#include "xls/SheetFormats.h"
#include "xls/SheetZip.h"

#include <QXmlStreamWriter>
#include <charconv>
#include <cstdlib>
#include <vector>

namespace {

// Default namespace of the worksheet and shared-strings parts that WriteXlsxBytes emits.
const QString kMainNs = QStringLiteral("http://schemas.openxmlformats.org/spreadsheetml/2006/main");
// FindParts looks up the sheet's id attribute in this namespace, so any prefix bound to it
// matches, not only "r:".
const QString kRelNs =
    QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");

// Shared strings in one buffer, 4 bytes of index each, so that a table of
// millions of empty strings stays small.
struct SharedStrings {
    // Every string back to back, with no separators between them.
    std::string chars;
    // ends[i] is one past string i's last byte in chars, and string i starts at ends[i - 1], or at
    // 0 for the first. For "ab", "", "c": chars is "abc" and ends is {2, 2, 3}, so At(1) is
    // substr(2, 0), the empty string.
    std::vector<uint32_t> ends;
    // ReadSharedStrings refuses the part once it holds this many items (4194304).
    static constexpr size_t kMax = size_t(1) << 22;
    // Needs i < ends.size(). ReadWorksheet checks the index before it calls this.
    std::string At(size_t i) const {
        const size_t b = i == 0 ? 0 : ends[i - 1];
        return chars.substr(b, ends[i] - b);
    }
};

// "B7" into column 1, row 6; false when it is not a cell reference.
bool ParseRef(QStringView ref, int& row, int& col) {
    // c gathers at most four capital letters and r at most eight digits, so neither can overflow
    // long before the range checks. Lowercase letters and a leading '$' give i == 0, so such
    // references are refused.
    qsizetype i = 0;
    long c = 0, r = 0;
    // Letters form a base-26 number with A = 1. For "AA", c = 1 * 26 + 1 = 27, which is column 26.
    while (i < ref.size() && ref[i] >= u'A' && ref[i] <= u'Z' && i < 4)
        c = c * 26 + (ref[i++].unicode() - 'A' + 1);
    if (i == 0 || c > SheetGrid::kMaxColumns)
        return false;
    // digits holds the count of letters read, where the row number starts.
    const qsizetype digits = i;
    while (i < ref.size() && ref[i] >= u'0' && ref[i] <= u'9' && i - digits < 8)
        r = r * 10 + (ref[i++].unicode() - '0');
    // Refuses a reference with no row digits, with anything after them such as a ninth digit, or
    // with row 0. For "B7": c = 2 and r = 7, so row 6 and column 1.
    if (i == digits || i != ref.size() || r < 1 || r > SheetGrid::kMaxRows)
        return false;
    row = int(r - 1);
    col = int(c - 1);
    return true;
}

// The text of every <t> below the element just started (rich-text runs
// joined; phonetic runs left out), up to its end.
bool ReadStringItem(QXmlStreamReader& xml, const std::string& entry, std::string& out,
                    std::string& error) {
    // depth starts at 1 because the caller has already read the item's start element. The loop
    // stops right after that element's matching end. phonetic counts the open rPh elements, so any
    // t inside one is skipped.
    int depth = 1, phonetic = 0;
    bool inText = false;
    QString text;
    while (depth > 0) {
        if (!NextXmlToken(xml, entry, error)) {
            // A false return with no error means the document ended before the item closed.
            if (error.empty())
                error = entry + " ends inside a string";
            return false;
        }
        if (xml.isStartElement()) {
            ++depth;
            if (xml.name() == u"rPh")
                ++phonetic;
            // Any other start element, and any end element, clears inText. Text is then taken only
            // from direct character data of a t.
            inText = xml.name() == u"t" && phonetic == 0;
        } else if (xml.isEndElement()) {
            --depth;
            if (xml.name() == u"rPh")
                --phonetic;
            inText = false;
        } else if (xml.isCharacters() && inText) {
            text += xml.text();
            // The limit counts UTF-16 units of the joined text. It is checked as the text grows,
            // so an oversized item fails before it is read to its end.
            if (size_t(text.size()) > SheetGrid::kMaxCellChars) {
                error = SheetGrid::CellTooLongText();
                return false;
            }
        }
    }
    // Converts the text to UTF-8.
    out = text.toStdString();
    return true;
}

// Takes every si in document order, so a string's index in sst matches the cell value that refers
// to it.
bool ReadSharedStrings(const std::string& xmlBytes, const std::string& entry, SharedStrings& sst,
                       std::string& error) {
    QXmlStreamReader xml(QByteArray::fromRawData(xmlBytes.data(), qsizetype(xmlBytes.size())));
    while (NextXmlToken(xml, entry, error)) {
        if (!xml.isStartElement() || xml.name() != u"si")
            continue;
        // Checked before the item is read, so the table never exceeds kMax entries.
        if (sst.ends.size() >= SharedStrings::kMax) {
            error = entry + " holds more than " + std::to_string(SharedStrings::kMax) + " strings";
            return false;
        }
        std::string s;
        if (!ReadStringItem(xml, entry, s, error))
            return false;
        // The total stored text is capped at twice kMaxTextBytes.
        if (sst.chars.size() + s.size() > SheetGrid::kMaxTextBytes * 2) {
            error = entry + " holds too much text";
            return false;
        }
        sst.chars += s;
        sst.ends.push_back(uint32_t(sst.chars.size()));
    }
    // The loop ends at the document's end or on an error. Success requires that no error was set.
    return error.empty();
}

// The part a relationship's Target names, from the folder of its source.
std::string PartPath(const std::string& folder, const QString& target) {
    // A target starting with '/' is taken from the package root, minus that slash.
    std::string t = target.toStdString();
    if (!t.empty() && t[0] == '/')
        return t.substr(1);
    std::string base = folder;
    // Each "../" drops the last folder of base. The search starts before base's trailing slash.
    // For folder "xl/" and "../s.xml", no earlier slash exists, so base becomes "" and the result
    // is "s.xml".
    while (t.compare(0, 3, "../") == 0) {
        t.erase(0, 3);
        const size_t slash = base.find_last_of('/', base.size() >= 2 ? base.size() - 2 : 0);
        base = slash == std::string::npos ? std::string() : base.substr(0, slash + 1);
    }
    // "xl/" with "worksheets/sheet1.xml" gives "xl/worksheets/sheet1.xml".
    return base + t;
}

// The first worksheet's part and the shared strings' part, from the workbook
// and its relationships; the usual names where those say nothing.
bool FindParts(SheetZipReader& zip, std::string& sheetPart, std::string& stringsPart,
               std::string& error) {
    // These names stay when the workbook lists no sheet, when there is no relationships part, or
    // when it has no matching entry.
    sheetPart = "xl/worksheets/sheet1.xml";
    stringsPart = "xl/sharedStrings.xml";
    std::string bytes;
    if (!zip.Read("xl/workbook.xml", bytes, error))
        return false;
    QString sheetId;
    {
        QXmlStreamReader xml(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())));
        while (NextXmlToken(xml, "xl/workbook.xml", error)) {
            // Only the first sheet element in document order is used.
            if (xml.isStartElement() && xml.name() == u"sheet") {
                sheetId = xml.attributes().value(kRelNs, QStringLiteral("id")).toString();
                break;
            }
        }
        // An error here means the workbook XML is broken. A missing id is not an error.
        if (!error.empty())
            return false;
    }
    // Without a relationships part the default part names stand.
    if (!zip.Has("xl/_rels/workbook.xml.rels"))
        return true;
    if (!zip.Read("xl/_rels/workbook.xml.rels", bytes, error))
        return false;
    QXmlStreamReader xml(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())));
    while (NextXmlToken(xml, "xl/_rels/workbook.xml.rels", error)) {
        if (!xml.isStartElement() || xml.name() != u"Relationship")
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        const QString target = a.value(QStringLiteral("Target")).toString();
        // The id match is tested first. Where several relationships match, the last one read wins.
        if (!sheetId.isEmpty() && a.value(QStringLiteral("Id")) == sheetId)
            sheetPart = PartPath("xl/", target);
        else if (a.value(QStringLiteral("Type")).endsWith(u"/sharedStrings"))
            stringsPart = PartPath("xl/", target);
    }
    return error.empty();
}

// Turns a cell's raw value into the text a reader sees: "1"/"0" with t="b" become "TRUE"/"FALSE",
// and plain numbers go through SheetNumberText.
std::string CellValue(const QString& type, const std::string& v) {
    if (type == u"b")
        return v == "1" ? "TRUE" : v == "0" ? "FALSE" : v;
    // A value counts as a number only if from_chars consumes all of it. Anything with spaces, a
    // leading '+', or trailing characters stays as written, and so do other types such as "str" or
    // "e".
    if (type.isEmpty() || type == u"n") {
        double d = 0;
        const char* end = v.data() + v.size();
        const auto r = std::from_chars(v.data(), end, d);
        if (!v.empty() && r.ec == std::errc() && r.ptr == end)
            return SheetNumberText(d);
    }
    return v;
}

bool ReadWorksheet(const std::string& bytes, const std::string& entry, const SharedStrings& sst,
                   SheetGrid& grid, std::string& error) {
    QXmlStreamReader xml(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())));
    // Cells outside sheetData are ignored.
    bool inData = false;
    // row is -1 until the first row element, so a row without an "r" gets the number after the
    // previous one (1-based n = row + 2, which is 1 for the first). nextCol places a cell without
    // an "r" just right of the cell before it.
    int row = -1, nextCol = 0;
    while (NextXmlToken(xml, entry, error)) {
        if (xml.isEndElement() && xml.name() == u"sheetData")
            inData = false;
        if (!xml.isStartElement())
            continue;
        if (xml.name() == u"sheetData") {
            inData = true;
            continue;
        }
        if (!inData)
            continue;
        if (xml.name() == u"row") {
            const QStringView r = xml.attributes().value(QStringLiteral("r"));
            bool ok = false;
            // toLong must read the whole attribute. "3a" sets ok to false and is refused.
            const long n = r.isEmpty() ? row + 2 : r.toLong(&ok);
            if ((!r.isEmpty() && !ok) || n < 1 || n > SheetGrid::kMaxRows) {
                error = entry + ": a row number out of range";
                return false;
            }
            row = int(n - 1);
            nextCol = 0;
            continue;
        }
        if (xml.name() != u"c")
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        // A cell before any row element falls on row 0.
        int r = std::max(row, 0), c = nextCol;
        const QStringView ref = a.value(QStringLiteral("r"));
        // ParseRef changes r and c only when the reference parses, so the defaults above stand for
        // cells without one.
        if (!ref.isEmpty() && !ParseRef(ref, r, c)) {
            error = entry + ": \"" + ref.toString().toStdString() + "\" is not a cell reference";
            return false;
        }
        nextCol = c + 1;
        const QString type = a.value(QStringLiteral("t")).toString();
        std::string v, inlineText;
        bool haveInline = false;
        // The cell's children: the value <v>, an inline string <is>, a formula <f>.
        int depth = 1;
        // Only v and is as direct children are read. Any other child, such as f, raises depth, so
        // its content is passed over until it closes.
        while (depth > 0) {
            if (!NextXmlToken(xml, entry, error)) {
                if (error.empty())
                    error = entry + " ends inside a cell";
                return false;
            }
            if (xml.isStartElement()) {
                if (depth == 1 && xml.name() == u"v") {
                    // readElementText consumes the closing </v>, and ReadStringItem consumes the
                    // closing </is>, so neither changes depth.
                    v = xml.readElementText().toStdString();
                    if (xml.hasError()) {
                        error = entry + " is not well-formed XML";
                        return false;
                    }
                } else if (depth == 1 && xml.name() == u"is") {
                    if (!ReadStringItem(xml, entry, inlineText, error))
                        return false;
                    haveInline = true;
                } else {
                    ++depth;
                }
            } else if (xml.isEndElement()) {
                --depth;
            }
        }
        std::string text;
        // An inline-string cell without is falls back to its v text.
        if (type == u"inlineStr")
            text = haveInline ? inlineText : v;
        else if (type == u"s") {
            char* end = nullptr;
            const unsigned long index = std::strtoul(v.c_str(), &end, 10);
            // Refuses an empty value, trailing characters, and an index past the table. A sheet
            // that uses t="s" without a shared-strings part fails here, because the table is then
            // empty.
            if (v.empty() || *end != '\0' || index >= sst.ends.size()) {
                error = entry + ": cell " + std::to_string(r + 1) + "," + std::to_string(c + 1) +
                        " refers to a shared string that does not exist";
                return false;
            }
            text = sst.At(index);
        } else
            text = CellValue(type, v);
        // The grid's own refusal text becomes the error.
        if (!grid.Set(r, c, std::move(text))) {
            error = grid.Refusal();
            return false;
        }
    }
    return error.empty();
}

} // namespace

// The order matters: the part names come from the workbook first, then the shared strings must be
// loaded before the worksheet can resolve t="s" cells. part is reused for both reads.
bool ReadXlsxGrid(const std::string& bytes, SheetGrid& grid, std::string& error) {
    SheetZipReader zip;
    if (!zip.Open(bytes, error))
        return false;
    std::string sheetPart, stringsPart;
    if (!FindParts(zip, sheetPart, stringsPart, error))
        return false;
    SharedStrings sst;
    std::string part;
    // The shared-strings part is optional. Without it the table stays empty.
    if (zip.Has(stringsPart)) {
        if (!zip.Read(stringsPart, part, error) ||
            !ReadSharedStrings(part, stringsPart, sst, error))
            return false;
    }
    if (!zip.Read(sheetPart, part, error))
        return false;
    return ReadWorksheet(part, sheetPart, sst, grid, error);
}

namespace {

// Bijective base 26, the inverse of ParseRef's letters: 0 → "A", 25 → "Z", 26 → "AA". Tracing 26:
// c = 27 gives 'A', then c = 1 gives 'A'.
QString ColumnLetters(size_t col) {
    QString s;
    for (size_t c = col + 1; c > 0; c = (c - 1) / 26)
        s.prepend(QChar(u'A' + char16_t((c - 1) % 26)));
    return s;
}

} // namespace

std::string WriteXlsxBytes(const SheetContent& content) {
    // The widest row decides how many col entries get a width and the text style.
    size_t columns = 0;
    for (const auto& row : content.rows)
        columns = std::max(columns, row.size());

    SheetZipWriter zip;
    zip.Add("[Content_Types].xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
            "<Default Extension=\"rels\" "
            "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
            "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
            "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
            "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
            "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/"
            "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
            "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/"
            "vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
            "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/"
            "vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"
            "</Types>");
    zip.Add("_rels/.rels",
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
            "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
            "2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
    zip.Add("xl/workbook.xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
            "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
            "<sheets><sheet name=\"Parameters\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");
    zip.Add("xl/_rels/workbook.xml.rels",
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
            "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
            "2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
            "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
            "2006/relationships/styles\" Target=\"styles.xml\"/>"
            "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
            "2006/relationships/sharedStrings\" Target=\"sharedStrings.xml\"/>"
            "</Relationships>");
    // Cell format 1: the text number format "@" (built-in 49).
    zip.Add("xl/styles.xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
            "<fonts count=\"1\"><font><sz val=\"10\"/><name val=\"Arial\"/></font></fonts>"
            "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
            "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
            "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border>"
            "</borders>"
            "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
            "borderId=\"0\"/></cellStyleXfs>"
            "<cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" "
            "xfId=\"0\"/><xf numFmtId=\"49\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
            "applyNumberFormat=\"1\"/></cellXfs>"
            "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>"
            "</cellStyles></styleSheet>");

    // Both parts are filled in one pass, so each cell's v is the position of its own si. Strings
    // are not shared: two equal texts, or two empty ones, get separate items.
    QByteArray strings;
    QByteArray sheet;
    {
        QXmlStreamWriter sst(&strings);
        QXmlStreamWriter ws(&sheet);
        sst.writeStartDocument(QStringLiteral("1.0"), true);
        sst.writeStartElement(QStringLiteral("sst"));
        sst.writeDefaultNamespace(kMainNs);
        ws.writeStartDocument(QStringLiteral("1.0"), true);
        ws.writeStartElement(QStringLiteral("worksheet"));
        ws.writeDefaultNamespace(kMainNs);
        // Empty content writes no cols element and leaves sheetData empty.
        if (columns > 0) {
            ws.writeStartElement(QStringLiteral("cols"));
            for (size_t c = 0; c < columns; ++c) {
                // Without widths every column gets 12. Columns past the list repeat its last
                // width.
                const double width = content.columnWidths.empty() ? 12
                                     : c < content.columnWidths.size()
                                         ? content.columnWidths[c]
                                         : content.columnWidths.back();
                ws.writeStartElement(QStringLiteral("col"));
                ws.writeAttribute(QStringLiteral("min"), QString::number(c + 1));
                ws.writeAttribute(QStringLiteral("max"), QString::number(c + 1));
                ws.writeAttribute(QStringLiteral("width"), QString::number(width));
                // Style 1 is the text format that styles.xml declares as cell format 1.
                ws.writeAttribute(QStringLiteral("style"), QStringLiteral("1"));
                ws.writeAttribute(QStringLiteral("customWidth"), QStringLiteral("1"));
                ws.writeEndElement();
            }
            ws.writeEndElement();
        }
        ws.writeStartElement(QStringLiteral("sheetData"));
        size_t index = 0;
        // A row with no cells is still written as an empty row element.
        for (size_t r = 0; r < content.rows.size(); ++r) {
            ws.writeStartElement(QStringLiteral("row"));
            ws.writeAttribute(QStringLiteral("r"), QString::number(r + 1));
            for (size_t c = 0; c < content.rows[r].size(); ++c) {
                ws.writeStartElement(QStringLiteral("c"));
                // Column 2 of row 0 gives "C1".
                ws.writeAttribute(QStringLiteral("r"), ColumnLetters(c) + QString::number(r + 1));
                ws.writeAttribute(QStringLiteral("s"), QStringLiteral("1"));
                ws.writeAttribute(QStringLiteral("t"), QStringLiteral("s"));
                // index counts cells across all rows, in the same order the si items are written.
                ws.writeTextElement(QStringLiteral("v"), QString::number(index++));
                ws.writeEndElement();
                sst.writeStartElement(QStringLiteral("si"));
                sst.writeStartElement(QStringLiteral("t"));
                // xml:space="preserve" keeps leading and trailing spaces of the text.
                sst.writeAttribute(QStringLiteral("xml:space"), QStringLiteral("preserve"));
                sst.writeCharacters(XmlSafeText(content.rows[r][c]));
                sst.writeEndElement();
                sst.writeEndElement();
            }
            ws.writeEndElement();
        }
        // Closes sheetData, then worksheet.
        ws.writeEndElement();
        ws.writeEndElement();
        ws.writeEndDocument();
        sst.writeEndElement();
        sst.writeEndDocument();
    }
    // Both documents were closed when the writers' block ended, so the buffers are complete here.
    zip.Add("xl/sharedStrings.xml", strings.toStdString());
    zip.Add("xl/worksheets/sheet1.xml", sheet.toStdString());
    return zip.Finish();
}
