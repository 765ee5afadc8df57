// The .xlsx, .ods and .csv sheets: what each reader takes from files shaped as
// the spreadsheet programs write them, the writers read back by our readers
// and by LibreOffice, and the refusals of hostile files.
#include "tests/support/TestSupport.h"
#include "tests/xls/SheetTools.h"
#include "xls/SheetGrid.h"
#include "xls/SheetZip.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

using namespace sheettest;

namespace {

// The grid's rows as texts, each row up to its last cell.
std::vector<std::vector<std::string>> Rows(const SheetGrid& grid) {
    // Each grid row becomes one list of texts, cut at that row's own column count. The rows in the
    // expectations below therefore have different lengths.
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < grid.RowCount(); ++r) {
        // Emplacing before the inner loop keeps a row with no cells as an empty list. That is how
        // the xlsx case's missing row 2 and the csv case's blank line show up as {}.
        std::vector<std::string>& row = rows.emplace_back();
        for (int c = 0; c < grid.ColumnCount(r); ++c)
            row.push_back(grid.Text(r, c));
    }
    return rows;
}

// The third argument to Add is true only for the entry named "mimetype". The other entries all
// take the same treatment.
std::string Zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    SheetZipWriter zip;
    for (const auto& [name, contents] : entries)
        zip.Add(name, contents, name == "mimetype");
    return zip.Finish();
}

// The workbook points at its sheet through relationship rId7 to worksheets/first.xml, not
// sheet1.xml. The shared strings use an absolute target, /xl/strings.xml. A reader has to follow
// both relationships to find the parts. The strings part is added only when strings is non-empty.
// The prolog goes before the worksheet element so that a case can put a DOCTYPE there.
std::string Xlsx(const std::string& sheetData, const std::string& strings = {},
                 const std::string& prolog = {}) {
    const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
    std::vector<std::pair<std::string, std::string>> entries{
        {"xl/workbook.xml",
         "<workbook " + ns +
             " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
             "<sheets><sheet name=\"A\" sheetId=\"1\" r:id=\"rId7\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"rId7\" Type=\"x/worksheet\" Target=\"worksheets/first.xml\"/>"
         "<Relationship Id=\"rId8\" Type=\"x/sharedStrings\" Target=\"/xl/strings.xml\"/>"
         "</Relationships>"},
        {"xl/worksheets/first.xml",
         prolog + "<worksheet " + ns + "><sheetData>" + sheetData + "</sheetData></worksheet>"}};
    if (!strings.empty())
        entries.push_back({"xl/strings.xml", "<sst " + ns + ">" + strings + "</sst>"});
    return Zip(entries);
}

// A second table "B" holding "second" always follows the rows under test. No expectation contains
// that text, so the reader must stop after the first table.
std::string Ods(const std::string& rows, const std::string& prolog = {}) {
    return Zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                {"content.xml",
                 prolog +
                     "<office:document-content "
                     "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                     "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
                     "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\">"
                     "<office:body><office:spreadsheet><table:table table:name=\"A\">" +
                     rows +
                     "</table:table><table:table table:name=\"B\"><table:table-row>"
                     "<table:table-cell office:value-type=\"string\"><text:p>second</text:p>"
                     "</table:table-cell></table:table-row></table:table>"
                     "</office:spreadsheet></office:body></office:document-content>"}});
}

struct ReadCase {
    const char* name;
    SheetFormat format;
    std::string bytes;
    std::vector<std::vector<std::string>> rows;
};

TEST(SheetFormatsTest, ReadersTakeEveryCellKindAtItsPlace) {
    // These twenty digits are stored as a shared string, a csv field and a sheet text. Each one
    // must come back with every digit, not as a rounded number.
    const std::string twenty = "12345678901234567890";
    // In the ods case the float cell gives its office:value "0012345" as "12345", not the shown
    // "12,345.00". The header row has one text cell, two repeated empty cells and that number, so
    // 4 cells. The row repeated twice yields two rows. The 1048573 repeated empty rows add
    // nothing. In the first csv case the header's semicolons pick ';' as the separator, so "c,d"
    // stays one field.
    const ReadCase cases[] = {
        {"xlsx: shared strings with runs (phonetic left out), inline strings, numbers, "
         "booleans, errors, cached formula results, references with gaps and none",
         SheetFormat::Xlsx,
         Xlsx("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"C1\" t=\"s\"><v>1</v></c>"
              "<c t=\"inlineStr\"><is><r><t>in</t></r><r><t xml:space=\"preserve\"> line</t>"
              "</r></is></c></row>"
              "<row r=\"3\"><c r=\"A3\"><v>12345</v></c><c r=\"B3\" t=\"n\"><v>1.5E+19</v></c>"
              "<c r=\"C3\" t=\"b\"><v>1</v></c><c r=\"D3\" t=\"e\"><v>#N/A</v></c>"
              "<c r=\"E3\" t=\"str\"><f>A1&amp;\"x\"</f><v>0012</v></c>"
              "<c r=\"F3\"><f>1+1</f><v>2</v></c><c r=\"G3\" t=\"s\"><v>2</v></c></row>"
              "<row><c><v>0.1</v></c></row>",
              "<si><t>mac</t></si><si><r><rPr><b/></rPr><t>Bo</t></r><r><t>ld</t></r>"
              "<rPh sb=\"0\" eb=\"1\"><t>PH</t></rPh></si><si><t>" +
                  twenty + "</t></si>"),
         {{"mac", "", "Bold", "in line"},
          {},
          {"12345", "1.5e+19", "TRUE", "#N/A", "0012", "2", twenty},
          {"0.1"}}},
        {"ods: repeated cells and rows, spaces, tabs, line breaks, paragraphs, numbers by "
         "their value, booleans, covered cells, notes left out, only the first table",
         SheetFormat::Ods,
         Ods("<table:table-column table:number-columns-repeated=\"1024\"/>"
             "<table:table-header-rows><table:table-row>"
             "<table:table-cell office:value-type=\"string\"><text:p>a<text:s/>b<text:s "
             "text:c=\"2\"/>c<text:tab/>d</text:p><text:p>e<text:line-break/>f</text:p>"
             "<office:annotation><text:p>note</text:p></office:annotation>"
             "</table:table-cell><table:table-cell table:number-columns-repeated=\"2\"/>"
             "<table:table-cell office:value-type=\"float\" office:value=\"0012345\">"
             "<text:p>12,345.00</text:p></table:table-cell>"
             "</table:table-row></table:table-header-rows>"
             "<table:table-row table:number-rows-repeated=\"2\">"
             "<table:table-cell table:number-columns-repeated=\"2\" "
             "office:value-type=\"string\"><text:p>x</text:p></table:table-cell>"
             "<table:covered-table-cell office:value-type=\"boolean\" "
             "office:boolean-value=\"true\"><text:p>TRUE</text:p></table:covered-table-cell>"
             "<table:table-cell table:number-columns-repeated=\"16380\"/>"
             "</table:table-row>"
             "<table:table-row table:number-rows-repeated=\"1048573\">"
             "<table:table-cell table:number-columns-repeated=\"16384\"/></table:table-row>"),
         {{"a b  c\td\ne\nf", "", "", "12345"}, {"x", "x", "TRUE"}, {"x", "x", "TRUE"}}},
        {"csv: byte-order mark, semicolons of the header row, quotes, separators and line "
         "breaks inside quotes, CR LF and LF, empty rows",
         SheetFormat::Csv,
         "\xEF\xBB\xBFmac;\"a;b\";c,d\r\n\"say \"\"hi\"\"\";\"two\nlines\";\r\n\r\n;;" + twenty +
             "\n0012;x",
         {{"mac", "a;b", "c,d"},
          {"say \"hi\"", "two\nlines"},
          {},
          {"", "", twenty},
          {"0012", "x"}}},
        {"csv: commas, no final line break, a lone CR kept in a field",
         SheetFormat::Csv,
         "mac,x\na\rb,\"\"",
         {{"mac", "x"}, {"a\rb"}}},
    };
    // ASSERT inside the loop stops at the first case whose bytes fail to read, so later cases are
    // not reported then.
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        SheetGrid grid;
        std::string reason;
        ASSERT_TRUE(ReadSheetGridFromBytes(c.format, c.bytes, grid, reason)) << reason;
        EXPECT_EQ(Rows(grid), c.rows);
    }
}

// Only ".xls" must be lowercase; "a.XLS" is Unknown. The other three suffixes match in any case. A
// bare "xlsx" with no dot and ".xlsm" are Unknown.
TEST(SheetFormatsTest, FormatsAreTakenFromTheNamesSuffix) {
    const std::pair<const char*, SheetFormat> cases[] = {
        {"a.xls", SheetFormat::Xls},      {"a.XLS", SheetFormat::Unknown},
        {"a.xlsx", SheetFormat::Xlsx},    {"a.XlSx", SheetFormat::Xlsx},
        {"a.ods", SheetFormat::Ods},      {"a.ODS", SheetFormat::Ods},
        {"a.csv", SheetFormat::Csv},      {"a.CSV", SheetFormat::Csv},
        {"a.xlsm", SheetFormat::Unknown}, {"xlsx", SheetFormat::Unknown},
        {"a.txt", SheetFormat::Unknown},
    };
    for (const auto& [name, format] : cases)
        EXPECT_EQ(SheetFormatOf(name), format) << name;
}

// Texts a sheet must carry unchanged: leading zeros, long digit strings,
// separators, quotes, blanks, other scripts.
const std::vector<std::vector<std::string>> kContent{
    {"mac(*This column cannot be modified*)", "loid", "pppUser1", "note"},
    {"AA:BB:CC:DD:EE:01", "0012345", "12345678901234567890", "a,b;c \"q\""},
    {"AA:BB:CC:DD:EE:02", "00000000000000000001", "1.50", "  two  spaces "},
    {"AA:BB:CC:DD:EE:03", "", "\xE5\xB8\x90\xE5\x8F\xB7", "TRUE"},
};

// The three formats are each written and read back by our own readers. The texts must match
// kContent exactly, including the header's long first cell.
TEST(SheetFormatsTest, WrittenSheetsReadBackAsWritten) {
    SheetContent content{kContent, {44}};
    for (SheetFormat format : {SheetFormat::Xlsx, SheetFormat::Ods, SheetFormat::Csv}) {
        SCOPED_TRACE(SheetSuffix(format));
        const std::string bytes = WriteSheetBytes(format, content);
        ASSERT_FALSE(bytes.empty());
        SheetGrid grid;
        std::string reason;
        ASSERT_TRUE(ReadSheetGridFromBytes(format, bytes, grid, reason)) << reason;
        EXPECT_EQ(Rows(grid), kContent);
    }
}

// This needs an installed LibreOffice and is skipped otherwise. Each file we write is converted by
// LibreOffice into each format, and then read by our readers.
TEST(SheetFormatsTest, LibreOfficeSavesEveryFormatWithTheSameTexts) {
    if (!HaveLibreOffice())
        GTEST_SKIP() << "LibreOffice is not installed";
    qvtest::TempProgramDir dir;
    // The exported sheet, as an operator edits it: values changed, a row added.
    std::vector<std::vector<std::string>> edited = kContent;
    // The edits keep leading zeros, a twenty-digit run and "007". These are texts that a
    // spreadsheet program would otherwise turn into numbers.
    edited[1][1] = "0098765";
    edited.push_back({"AA:BB:CC:DD:EE:04", "99999999999999999999", "007", "x"});
    const SheetContent content{edited, {44}};
    std::vector<std::string> zipped;
    for (SheetFormat format : {SheetFormat::Xlsx, SheetFormat::Ods, SheetFormat::Csv}) {
        // SheetSuffix + 1 skips the dot, so for Xlsx the name is "from-xlsx.xlsx".
        const std::string name =
            std::string("from-") + (SheetSuffix(format) + 1) + SheetSuffix(format);
        dir.write(name, WriteSheetBytes(format, content));
        // Only the xlsx and ods files are converted in one batch. The csv file needs its own
        // import options.
        if (format != SheetFormat::Csv)
            zipped.push_back(dir.file(name));
    }
    // A CSV carries no types: it is imported with quoted fields as text.
    // A CSV is saved in UTF-8 (76), as the operator picks it in the dialog.
    for (const char* to : {"xlsx", "ods", "csv", "xls"}) {
        SCOPED_TRACE(to);
        const std::string out = dir.file(to);
        const std::string filter = std::string(to) == "csv"
                                       ? std::string("csv:Text - txt - csv (StarCalc):44,34,76")
                                       : std::string(to);
        // Each target format gets its own output folder, named after it, such as dir + "csv".
        std::filesystem::create_directories(out);
        ASSERT_TRUE(LibreOfficeConvert(zipped, filter, out));
        ASSERT_TRUE(LibreOfficeConvert({dir.file("from-csv.csv")}, filter, out,
                                       "CSV:44,34,76,1,,0,true,false"));
        for (const char* from : {"xlsx", "ods", "csv"}) {
            SCOPED_TRACE(from);
            SheetGrid grid;
            std::string reason;
            // Each converted file keeps its source stem, so out/from-ods.xls is the ods file saved
            // as xls.
            ASSERT_TRUE(ReadSheetGrid(out + "/from-" + from + "." + to, grid, reason)) << reason;
            EXPECT_EQ(Rows(grid), edited);
        }
    }
}

// A zip with one entry whose header and directory declare its unpacked size
// as declared, whatever it really is.
std::string WithDeclaredSize(std::string zip, uint32_t declared) {
    // The uncompressed size is written at offset 22 of every local file header and offset 24 of
    // every central directory entry. The bound at + 46 keeps both writes inside the string. The
    // scan looks at every byte offset, not only at record starts.
    for (size_t at = 0; at + 46 <= zip.size(); ++at) {
        if (zip.compare(at, 4, "PK\x03\x04") == 0)
            std::memcpy(&zip[at + 22], &declared, 4);
        else if (zip.compare(at, 4, "PK\x01\x02") == 0)
            std::memcpy(&zip[at + 24], &declared, 4);
    }
    return zip;
}

struct HostileCase {
    const char* name;
    SheetFormat format;
    std::string bytes;
    std::string reason;
};

TEST(SheetFormatsTest, HostileFilesAreRefusedWithTheirReason) {
    // 48 MiB of spaces inside an XML comment pushes the worksheet over the 32 MiB per-entry limit.
    const std::string big(48u << 20, ' ');
    const std::string bomb = Xlsx("<row><c><v>1</v></c></row><!--" + big + "-->");
    // The DOCTYPE defines nested entities. The expected reasons show that the file is refused for
    // having a DOCTYPE at all, whatever the entities would expand to.
    const std::string laughs = "<!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol1 "
                               "\"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">]>";
    std::vector<std::pair<std::string, std::string>> many;
    // i runs from 0 to 4096 inclusive, making 4097 entries, one more than the limit.
    for (int i = 0; i <= 4096; ++i)
        many.push_back({"e" + std::to_string(i), ""});
    // One string cell repeated 1025 times is one more than the 1024 cells a row may hold.
    const std::string wideRow = "<table:table-row><table:table-cell "
                                "table:number-columns-repeated=\"1025\" office:value-type="
                                "\"string\"><text:p>x</text:p></table:table-cell>"
                                "</table:table-row>";
    // 1048576 rows × 1000 float cells each hold text "1". That far exceeds the 262144-cell limit,
    // although the file itself is small.
    const std::string manyRows = "<table:table-row table:number-rows-repeated=\"1048576\">"
                                 "<table:table-cell table:number-columns-repeated=\"1000\" "
                                 "office:value-type=\"float\" office:value=\"1\"/>"
                                 "</table:table-row>";
    // The second zip bomb declares 100 bytes, yet gets the same reason, so the limit must count
    // the bytes actually unpacked. "XFE1" lies one column past XFD. The missing shared string
    // index 3 in B2 is reported as cell 2,2. For the undeclared entity, only the part name is
    // fixed.
    const HostileCase cases[] = {
        {"a zip bomb, by its declared size", SheetFormat::Xlsx, bomb,
         "xl/worksheets/first.xml unpacks to more than 32 MiB (64 MiB in all)"},
        {"a zip bomb that declares a small size", SheetFormat::Xlsx, WithDeclaredSize(bomb, 100),
         "xl/worksheets/first.xml unpacks to more than 32 MiB (64 MiB in all)"},
        {"too many entries", SheetFormat::Ods, Zip(many),
         "the archive holds more than 4096 entries"},
        {"not a zip", SheetFormat::Xlsx, "mac,loid\n", "not a zip archive"},
        {"no worksheet", SheetFormat::Xlsx, Zip({{"xl/workbook.xml", "<workbook/>"}}),
         "the archive has no xl/worksheets/sheet1.xml"},
        {"billion laughs in a worksheet", SheetFormat::Xlsx,
         Xlsx("<row><c t=\"inlineStr\"><is><t>&lol1;</t></is></c></row>", {}, laughs),
         "xl/worksheets/first.xml has a document type declaration (DOCTYPE), which is not "
         "accepted"},
        {"billion laughs in content.xml", SheetFormat::Ods, Ods("", laughs),
         "content.xml has a document type declaration (DOCTYPE), which is not accepted"},
        {"an undeclared entity", SheetFormat::Xlsx,
         Xlsx("<row><c t=\"inlineStr\"><is><t>&lol;</t></is></c></row>"),
         "xl/worksheets/first.xml"},
        {"a shared string that does not exist", SheetFormat::Xlsx,
         Xlsx("<row><c r=\"B2\" t=\"s\"><v>3</v></c></row>", "<si><t>a</t></si>"),
         "xl/worksheets/first.xml: cell 2,2 refers to a shared string that does not exist"},
        {"a repeated cell wider than a row may hold", SheetFormat::Ods, Ods(wideRow),
         "row 1 has more than 1024 cells"},
        {"a row with values repeated over the sheet", SheetFormat::Ods, Ods(manyRows),
         "more than 262144 cells hold text"},
        {"a cell past the last column", SheetFormat::Xlsx,
         Xlsx("<row><c r=\"XFE1\"><v>1</v></c></row>"),
         "xl/worksheets/first.xml: \"XFE1\" is not a cell reference"},
        {"a cell longer than a spreadsheet program allows", SheetFormat::Csv,
         "mac\n" + std::string(SheetGrid::kMaxCellChars + 1, 'a'),
         "line 2: a cell holds more than 32767 characters"},
        {"spaces that multiply in one cell", SheetFormat::Ods,
         Ods("<table:table-row><table:table-cell office:value-type=\"string\"><text:p>" +
             [] {
                 // 40 spacers of 1024 spaces each make 40960 characters, over the 32767 a cell may
                 // hold.
                 std::string s;
                 for (int k = 0; k < 40; ++k)
                     s += "<text:s text:c=\"1024\"/>";
                 return s;
             }() +
             "</text:p></table:table-cell></table:table-row>"),
         "a cell holds more than 32767 characters"},
        {"a quote that is never closed", SheetFormat::Csv, "mac,loid\nAA,\"0012\n\nBB,1\n",
         "line 2: a quoted field is not closed"},
        {"text after a closing quote", SheetFormat::Csv, "mac\n\"a\"b\n",
         "line 2: text after the closing quote of a field"},
        {"Latin-1 text", SheetFormat::Csv, "mac,name\nAA,M\xFCller\n",
         "not UTF-8 text (line 2); save the sheet as CSV in UTF-8"},
        {"UTF-16 text", SheetFormat::Csv, std::string("\xFF\xFEm\0a\0c\0", 8),
         "UTF-16 text; save the sheet as CSV in UTF-8"},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        SheetGrid grid;
        std::string reason;
        EXPECT_FALSE(ReadSheetGridFromBytes(c.format, c.bytes, grid, reason));
        // Only the start of the reason is compared. Text after the expected prefix, such as the
        // XML parser's own detail, may vary.
        EXPECT_EQ(reason.substr(0, c.reason.size()), c.reason) << reason;
        // A refused read must leave the grid empty, not partly filled.
        EXPECT_EQ(grid.RowCount(), 0);
    }
}

TEST(SheetFormatsTest, FilesAreRefusedNamingTheReason) {
    qvtest::TempProgramDir dir;
    std::filesystem::create_directories(dir.file("folder.csv"));
    // One byte over kMaxSheetFileSize must be refused by size alone.
    dir.write("big.csv", std::string(kMaxSheetFileSize + 1, 'a'));
    std::string edge;
    // Each line is 32767 'a' plus '\n', 32768 bytes. The assert shows the limit is a whole number
    // of such lines: 512 lines make exactly 16 MiB.
    while (edge.size() < kMaxSheetFileSize)
        edge += std::string(32767, 'a') + "\n";
    ASSERT_EQ(edge.size(), kMaxSheetFileSize);
    dir.write("edge.csv", edge);
    dir.write("a.txt", "mac\n");
    // missing.csv is never written. folder.csv is a directory. a.txt has a valid csv body but the
    // wrong suffix.
    const std::pair<std::string, std::string> cases[] = {
        {"missing.csv", "no such file"},
        {"folder.csv", "not a regular file"},
        {"big.csv", "larger than 16 MiB"},
        {"a.txt", "not a sheet file (.xls, .xlsx, .ods or .csv)"},
    };
    for (const auto& [name, want] : cases) {
        SheetGrid grid;
        std::string reason;
        EXPECT_FALSE(ReadSheetGrid(dir.file(name), grid, reason)) << name;
        EXPECT_EQ(reason, want) << name;
    }
    SheetGrid grid;
    std::string reason;
    // A file exactly at the size limit, with cells exactly at the length limit, must still be
    // read: 512 rows, the last holding 32767 characters.
    EXPECT_TRUE(ReadSheetGrid(dir.file("edge.csv"), grid, reason)) << reason;
    EXPECT_EQ(grid.RowCount(), 512);
    EXPECT_EQ(grid.Text(511, 0).size(), 32767u);
}

} // namespace
