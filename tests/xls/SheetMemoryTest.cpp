// Memory taken by reading hostile .xlsx, .ods and .csv sheets. The zip
// library allocates with malloc, out of reach of a counting operator new, so
// each read runs in a child process and its peak resident size is measured
// against a child that reads nothing.
#include "xls/SheetGrid.h"
#include "xls/SheetZip.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define QV_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_UNDER_ASAN 1
#endif
#endif
#ifndef QV_UNDER_ASAN
#define QV_UNDER_ASAN 0
#endif

namespace {

// The peak resident size in bytes of a child process that runs work; the
// child exits 0 when work returns true.
size_t ChildPeak(const std::function<bool()>& work, bool& succeeded) {
    const pid_t pid = fork();
    if (pid == 0) {
        // The child never returns into the test: an exception ends it too.
        int code = 2;
        try {
            code = work() ? 0 : 1;
        } catch (...) {
        }
        _exit(code);
    }
    int status = 0;
    struct rusage usage {};
    EXPECT_EQ(wait4(pid, &status, 0, &usage), pid);
    succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return size_t(usage.ru_maxrss) * 1024;
}

std::string Zipped(const std::string& name, const std::string& contents) {
    SheetZipWriter zip;
    if (name.rfind("xl/", 0) == 0)
        zip.Add("xl/workbook.xml", "<workbook/>");
    zip.Add(name, contents);
    return zip.Finish();
}

std::string WithDeclaredSize(std::string zip, uint32_t declared) {
    for (size_t at = 0; at + 46 <= zip.size(); ++at) {
        if (zip.compare(at, 4, "PK\x03\x04") == 0)
            std::memcpy(&zip[at + 22], &declared, 4);
        else if (zip.compare(at, 4, "PK\x01\x02") == 0)
            std::memcpy(&zip[at + 24], &declared, 4);
    }
    return zip;
}

const std::string kOdsHead = "<office:document-content "
                             "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                             "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
                             "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\">"
                             "<office:body><office:spreadsheet><table:table>";
const std::string kOdsTail = "</table:table></office:spreadsheet></office:body>"
                             "</office:document-content>";

TEST(SheetMemoryTest, HostileSheetsAreRefusedWithinBoundedMemory) {
#if QV_UNDER_ASAN
    // AddressSanitizer keeps freed memory in quarantine and adds its own to
    // every block: the peak measures the sanitizer, not the reader.
    GTEST_SKIP() << "peak memory is not the reader's own under AddressSanitizer";
#endif
    // 256 MiB of blanks in a worksheet, a zip of about 250 KB.
    std::string bomb;
    {
        std::string sheet =
            "<worksheet><sheetData>" + std::string(256u << 20, ' ') + "</sheetData></worksheet>";
        bomb = Zipped("xl/worksheets/sheet1.xml", sheet);
    }
    SheetZipWriter wb;
    std::string laughs = "<!DOCTYPE l [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">";
    const char* prev = "a";
    for (const char* name : {"b", "c", "d", "e", "f", "g", "h", "i"}) {
        laughs += std::string("<!ENTITY ") + name + " \"";
        for (int k = 0; k < 10; ++k)
            laughs += std::string("&") + prev + ";";
        laughs += "\">";
        prev = name;
    }
    laughs += "]>" + kOdsHead +
              "<table:table-row><table:table-cell office:value-type=\"string\">"
              "<text:p>&i;</text:p></table:table-cell></table:table-row>" +
              kOdsTail;
    // Rows of values repeated to over two million cells.
    const std::string repeated =
        kOdsHead +
        "<table:table-row table:number-rows-repeated=\"2048\"><table:table-cell "
        "table:number-columns-repeated=\"1000\" office:value-type=\"string\"><text:p>0012345678901"
        "2345678901234567890</text:p></table:table-cell></table:table-row>" +
        kOdsTail;
    // A few bytes of markup that would make a thousand spaces each.
    std::string spaces = kOdsHead + "<table:table-row><table:table-cell><text:p>";
    while (spaces.size() < (30u << 20))
        spaces += "<text:s text:c=\"1024\"/>";
    spaces += "</text:p></table:table-cell></table:table-row>" + kOdsTail;
    std::string csv;
    while (csv.size() < (15u << 20))
        csv += "0012345,0012345,0012345,0012345,0012345,0012345,0012345,0012345\r\n";

    struct Case {
        const char* name;
        SheetFormat format;
        std::string bytes;
    };
    const Case cases[] = {
        {"a zip bomb declaring its size", SheetFormat::Xlsx, WithDeclaredSize(bomb, 0xFFFFFFF0u)},
        {"a zip bomb declaring a small size", SheetFormat::Xlsx, WithDeclaredSize(bomb, 100)},
        {"billion laughs", SheetFormat::Ods, Zipped("content.xml", laughs)},
        {"repeated rows and cells", SheetFormat::Ods, Zipped("content.xml", repeated)},
        {"spaces that multiply", SheetFormat::Ods, Zipped("content.xml", spaces)},
        {"a CSV of two million cells", SheetFormat::Csv, csv},
    };
    bool ok = false;
    const size_t baseline = ChildPeak([] { return true; }, ok);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t peak = ChildPeak(
            [&] {
                SheetGrid grid;
                std::string reason;
                return !ReadSheetGridFromBytes(c.format, c.bytes, grid, reason) && !reason.empty();
            },
            ok);
        EXPECT_TRUE(ok) << "the sheet was not refused";
        EXPECT_LT(peak, baseline + (128u << 20))
            << "peak " << (peak >> 20) << " MiB, baseline " << (baseline >> 20) << " MiB";
    }
}

} // namespace
