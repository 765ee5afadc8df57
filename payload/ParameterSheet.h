#pragma once

#include "base/MacAddress.h"
#include "payload/DeviceParams.h"
#include "payload/Submission.h"
#include "xls/SheetGrid.h"

#include <QDateTime>
#include <string>
#include <vector>

class CSqlManagement;
class XlsSheet;

// The per-device parameter sheet: exported from ExcelTemplate/Template.xls
// into ModifyExcel/, opened in the desktop's spreadsheet program, read back
// into one DeviceParams per device. Main thread only.

// The process-wide radio columns flag: set by each export from its first
// device, read by the reading back and the validation.
bool WlanColumns();
void SetWlanColumns(bool on);

// The header texts of the sheet's columns, left to right, for a template
// record and the radio columns flag.
std::vector<std::string> ParameterSheetHeaders(const DeviceParams& templateParams,
                                               bool wlanColumns);

// Writes the sheet for devices (in list order); sheetPath receives its path.
// An .xls sheet is written into a copy of the template workbook, the other
// formats on their own, every cell text-typed. Refused (false) when a template value
// was cut (CheckTemplateValues). "Failed to load the excel file!" when the
// copied template cannot be loaded; false then, when there is no sheet 0 and
// when the sheet cannot be written. Files are new 0600 files renamed into place.
bool ExportParameterSheet(const DeviceParams& templateParams,
                          const std::vector<MacAddress>& devices, std::string& sheetPath,
                          CSqlManagement& store);
// The same at a given local time (the file name carries it to the second),
// in a format (".xls" by default).
bool ExportParameterSheet(const DeviceParams& templateParams,
                          const std::vector<MacAddress>& devices, std::string& sheetPath,
                          CSqlManagement& store, const QDateTime& now,
                          SheetFormat format = SheetFormat::Xls);

// The texts of the exported sheet, header row first, one row per device in
// list order; sets the radio columns flag from the first device.
SheetContent ParameterSheetContent(const DeviceParams& templateParams,
                                   const std::vector<MacAddress>& devices, CSqlManagement& store);
// Writes content as a new sheet file in ModifyExcel/, named after now, in
// format (Xls and Unknown: into a copy of the template workbook, "Failed to
// load the excel file!" when that cannot be loaded); sheetPath receives its path.
bool WriteParameterSheet(const SheetContent& content, SheetFormat format, std::string& sheetPath,
                         const QDateTime& now);

// Asks the desktop to open the sheet with its spreadsheet program; false, and
// nothing started, in a process without a GUI application.
bool OpenSheetInShell(const std::string& sheetPath);

// A cell's text, cut to at most 127 bytes on a character boundary; *cut tells
// whether it was longer. A cell without text reads as empty.
std::string ReadCell(const XlsSheet& sheet, int row, int col, bool* cut = nullptr);
std::string ReadCell(const SheetGrid& sheet, int row, int col, bool* cut = nullptr);

// The MACs of the sheet's rows below its header, in row order, each
// once (blank rows passed over). Rows are matched to devices by their exact
// text as exported ("AA:BB:CC:DD:EE:FF"). Outcome Unreadable when the file is
// not a sheet file with a first sheet (*why: the reason); BadRow when a row's MAC cell is not a MAC
// as exported (badRow: its 1-based row number, badText: the cell's text).
enum class SheetMacsOutcome { Read, Unreadable, BadRow };
SheetMacsOutcome ReadParameterSheetMacs(const std::string& sheetPath, std::vector<MacAddress>& macs,
                                        int* badRow = nullptr, std::string* badText = nullptr,
                                        std::string* why = nullptr);

// Reads rows 1..deviceCount in row order into records (replacing them);
// false, leaving records as they were, when the sheet cannot be loaded or its
// cell (0, 0) does not begin with "mac".
bool ReadParameterSheet(const std::string& sheetPath, const DeviceParams& templateParams,
                        int deviceCount, std::vector<DeviceParams>& records);

// Reads the sheet and gives records in the order of devices, each device
// matched to the row whose MAC cell (trimmed) equals its MAC text, so sorting
// the rows in the spreadsheet program cannot hand one device another's
// values. A device without a row, or a MAC on two rows, is refused with a
// message naming the MAC. With detectWlanColumns (a process that did not
// export the sheet) the whole header row must be the one exported for this
// template, with or without the radio columns, which sets the radio columns
// flag; a header that differs is refused with a message naming its first
// differing column.
bool ReadParameterSheetByMac(const std::string& sheetPath, const DeviceParams& templateParams,
                             const std::vector<MacAddress>& devices,
                             std::vector<DeviceParams>& records, bool detectWlanColumns = false);

// Every row below the header that holds a cell, in row order, read for the
// template as ReadParameterSheetByMac reads a device's row (the whole header
// must match, which sets the radio columns flag); the MAC column may be empty.
// False, leaving rows as they were, when the sheet cannot be read or its header
// differs (with a message naming the fault where there is one).
bool ReadParameterSheetRows(const std::string& sheetPath, const DeviceParams& templateParams,
                            std::vector<DeviceParams>& rows);

// Whether the last ReadParameterSheet or ReadParameterSheetByMac of this thread
// was refused with its own message naming the fault (a header column, a MAC
// without a row or on two rows), so that no general message need follow.
bool LastSheetReadToldWhy();

// The sheet step of CParameterSubmission for one batch of devices.
class CParameterSheet : public ParameterSheetSource {
public:
    explicit CParameterSheet(std::vector<MacAddress> devices, bool detectWlanColumns = false)
        : devices_(std::move(devices)), detectWlanColumns_(detectWlanColumns) {}
    bool ReadSheet(const std::string& sheetPath, const DeviceParams& templateParams,
                   int deviceCount, std::vector<DeviceParams>& records) override;
    bool WlanColumns() const override;
    bool OpenSheet(const std::string& sheetPath) override;
    bool ReadRefusalShown() const override { return LastSheetReadToldWhy(); }

private:
    std::vector<MacAddress> devices_;
    bool detectWlanColumns_;
};
