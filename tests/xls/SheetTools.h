#pragma once

#include <string>
#include <vector>

// Helpers that make workbooks with the spreadsheet programs installed on the
// machine and read workbooks with python3-xlrd, to check this layer against them.
namespace sheettest {

bool HaveLibreOffice();
bool HaveGnumeric();
bool HaveXlrd();

// Converts a UTF-8 CSV file (or any file LibreOffice opens) to .xls in outDir;
// the new file's path, or "" on failure.
std::string LibreOfficeToXls(const std::string& input, const std::string& outDir);
// Converts a workbook to CSV (sheet 0) with LibreOffice; the CSV text, or "" on failure.
std::string LibreOfficeToCsv(const std::string& input, const std::string& outDir);
// Converts every input to format ("xlsx", "ods", "xls", "csv", or with the
// filter's options: "csv:Text - txt - csv (StarCalc):44,34,76") into outDir with
// one LibreOffice start, each named after its input's stem; infilter (e.g.
// "CSV:44,34,76,1,,0,true") tells how the inputs are read. False on failure.
bool LibreOfficeConvert(const std::vector<std::string>& inputs, const std::string& format,
                        const std::string& outDir, const std::string& infilter = {});
// Reads and re-saves a workbook with Gnumeric; "" on failure.
std::string GnumericToXls(const std::string& input, const std::string& output);

// Every cell of sheet 0 as xlrd sees it: one "row,col=text" per non-empty cell,
// numbers in their shortest text ("100", "3.5").
std::vector<std::string> XlrdCells(const std::string& path);
// Runs a python3 snippet with xlrd imported and `path` bound; its stdout.
std::string XlrdRun(const std::string& path, const std::string& snippet);

std::vector<unsigned char> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes);

} // namespace sheettest
