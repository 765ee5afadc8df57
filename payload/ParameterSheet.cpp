/*
 * Builds per-device parameter sheets from a template record, stored radio values and generated
 * credentials, writes them as .xls, .xlsx, .ods or .csv files, and reads such sheets back into
 * DeviceParams records. Reading loads the first worksheet into a SheetGrid and checks its header
 * against ParameterSheetHeaders for the template. It then walks each row column by column in the
 * same order that ParameterSheetHeaders, ParameterSheetContent and ReadRow share. The file-wide
 * g_wlanColumns flag decides whether radio columns exist: export sets it from the first device,
 * header detection sets it, and ReadRow reads it. A thread-local flag records whether a refused
 * read already showed a message of its own.
 */
#include "payload/ParameterSheet.h"

#include "base/FileUtil.h"
#include "base/Language.h"
#include "base/MessageSeam.h"
#include "base/ProgramDirectory.h"
#include "base/SafeFile.h"
#include "payload/ConfigXml.h"
#include "records/CSqlManagement.h"
#include "records/DeviceRecord.h"
#include "xls/SheetGrid.h"
#include "xls/XlsWorkbook.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

namespace {
// Whether the last read on this thread was refused with a message of its own
// that names the row, MAC or column at fault.
thread_local bool t_refusalTold = false;

// Shows the refusal with an empty caption and marks it, so LastSheetReadToldWhy answers true until
// ReadParameterSheet or ReadParameterSheetByMac resets the mark at its start.
void Refuse(const std::string& text) {
    ShowMessage(text, MessageIcon::Exclamation, std::string());
    t_refusalTold = true;
}
} // namespace

bool LastSheetReadToldWhy() {
    return t_refusalTold;
}

namespace {

// Whether sheets carry the ssid/wlanPsk columns. It is a plain global, not thread_local, so every
// thread and every CParameterSheet sees one value.
bool g_wlanColumns = false;

// Cells read longer than this many bytes are cut to at most this many.
constexpr size_t kCellBytes = 127;
// The width of every column of the template workbook, in characters.
constexpr double kColumnWidth = 44;

// Cuts back to a UTF-8 character boundary. For example, if a 3-byte character starts at byte 126,
// then text[127] is a continuation byte (10xxxxxx), end steps back to 126 and the whole character
// is dropped. An ASCII or lead byte at 127 keeps bytes 0..126.
std::string CutCell(std::string text, bool* cut) {
    const bool longer = text.size() > kCellBytes;
    if (longer) {
        size_t end = kCellBytes;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end;
        text.resize(end);
    }
    if (cut)
        *cut = longer;
    return text;
}

// Unlike the int NumberValue declared for the rules, this one stops adding digits once the value
// reaches 100000000. For example, "1234567890" reads as 123456789. Text without digits reads as 0.
long NumberValue(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        if (v < 100000000)
            v = v * 10 + (text[i] - '0');
    return negative ? -v : v;
}

// Strips every byte up to and including the space, so control characters go too. Bytes from 0x80
// up are kept, which leaves UTF-8 text intact.
std::string Trimmed(std::string_view text) {
    size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ')
        --e;
    return std::string(text.substr(b, e - b));
}

// The stored array may fill its whole width without a terminator, so strnlen keeps the read within
// N.
template <size_t N> std::string Stored(const char (&field)[N]) {
    return Trimmed(std::string_view(field, strnlen(field, N)));
}

// Output longer than 63 characters is truncated by snprintf.
std::string Format(const char* format, int value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return buf;
}

// A WAN group of the template has a vid column when its vid reads non-zero, and PPP columns when
// its channel mode reads 2. Headers, content and row reading all ask these same tests, which keeps
// their columns aligned.
bool HasVid(const DeviceParams& t, int j) {
    return NumberValue(FieldText(t.vid[j])) != 0;
}
bool HasPpp(const DeviceParams& t, int j) {
    return NumberValue(FieldText(t.channelMode[j])) == 2;
}

// Loops over WAN groups never run past ten, the same limit ScanWanGroups scans to.
int WanCount(const DeviceParams& t) {
    return std::clamp(int(t.wanCount), 0, 10);
}

// A stored radio value is present when the store handed it back padded to
// its full width of 33 characters.
bool HasStoredValue(const char (&field)[34]) {
    // True only when none of the first 33 bytes is zero.
    return strnlen(field, sizeof field) > 32;
}

// Reads one cell into a field; a text cut by ReadCell or by the field stays
// marked so that validation refuses it.
template <size_t N>
void ReadInto(const SheetGrid& sheet, int row, int& col, char (&field)[N], bool& overflow) {
    // The column advances even for an empty cell, so later fields stay in step. Overflow combines
    // the field copy's result with the 127-byte cut.
    bool cut = false;
    std::string text = ReadCell(sheet, row, col++, &cut);
    overflow = CopyToField(field, text) || cut;
}

// Header scan of the WAN groups from column 1.
int ScanWanGroups(const SheetGrid& sheet, const DeviceParams& t, int& col) {
    // Counts the leading WAN groups whose header cells match the template. WanName is compared by
    // prefix only, because exported headers add "(*This column cannot be modified*)", while vid
    // and PPP headers must match exactly. For example, with WAN1 having a vid and WAN2 using PPP,
    // the headers WanName1…, vid1, WanName2…, pppUser2, pppPassword2 give 2 when no WanName3
    // follows.
    col = 1;
    for (int i = 1; i <= 10; ++i) {
        int c = col;
        std::string want = Format("WanName%d", i);
        if (ReadCell(sheet, 0, c++).compare(0, want.size(), want) != 0)
            return i - 1;
        if (HasVid(t, i - 1) && ReadCell(sheet, 0, c++) != Format("vid%d", i))
            return i - 1;
        if (HasPpp(t, i - 1)) {
            if (ReadCell(sheet, 0, c++) != Format("pppUser%d", i) ||
                ReadCell(sheet, 0, c++) != Format("pppPassword%d", i))
                return i - 1;
        }
        col = c;
    }
    return 10;
}

DeviceParams ReadRow(const SheetGrid& sheet, const DeviceParams& t, int row, int wanCount,
                     bool trimMac = false, bool macColumn = true) {
    // Fields are read in header order: the MAC unless macColumn is false, each WAN group, the
    // radio pairs when g_wlanColumns is set (5 GHz first on dual band), then the four account
    // fields.
    DeviceParams p{};
    ZeroDeviceParams(p);
    int col = 0;
    if (macColumn)
        ReadInto(sheet, row, col, p.mac, p.overflow.mac);
    if (trimMac)
        CopyToField(p.mac, Trimmed(FieldText(p.mac)));
    for (int j = 0; j < wanCount; ++j) {
        ReadInto(sheet, row, col, p.wanName[j], p.overflow.wanName[j]);
        if (HasVid(t, j))
            ReadInto(sheet, row, col, p.vid[j], p.overflow.vid[j]);
        if (HasPpp(t, j)) {
            ReadInto(sheet, row, col, p.pppUser[j], p.overflow.pppUser[j]);
            ReadInto(sheet, row, col, p.pppPassword[j], p.overflow.pppPassword[j]);
        }
    }
    if (g_wlanColumns) {
        if (t.dualBand == 1) {
            ReadInto(sheet, row, col, p.ssid5g, p.overflow.ssid5g);
            ReadInto(sheet, row, col, p.wlanPsk5g, p.overflow.wlanPsk5g);
        }
        ReadInto(sheet, row, col, p.ssid24g, p.overflow.ssid24g);
        ReadInto(sheet, row, col, p.wlanPsk24g, p.overflow.wlanPsk24g);
    }
    ReadInto(sheet, row, col, p.loid, p.overflow.loid);
    ReadInto(sheet, row, col, p.loidPassword, p.overflow.loidPassword);
    ReadInto(sheet, row, col, p.ploamPassword, p.overflow.ploamPassword);
    ReadInto(sheet, row, col, p.loginPassword, p.overflow.loginPassword);
    // This is the scanned or given group count, which may differ from the template's own wanCount.
    p.wanCount = wanCount;
    // Rows are numbered as the spreadsheet program shows them, so grid row 1 becomes row 2.
    p.row = row + 1;
    return p;
}

// The first column at which the header row differs from want: a header cell
// of another text, or any text after the last one.
int FirstDifferentColumn(const SheetGrid& sheet, const std::vector<std::string>& want) {
    // Cells are compared after the 127-byte cut. Returns -1 only when every wanted header matches
    // and nothing but empty cells follows. For example, five wanted headers plus "note" in column
    // 7 gives 7.
    for (size_t c = 0; c < want.size(); ++c)
        if (ReadCell(sheet, 0, int(c)) != want[c])
            return int(c);
    for (int c = int(want.size()); c < sheet.ColumnCount(0); ++c)
        if (!ReadCell(sheet, 0, c).empty())
            return c;
    return -1;
}

// A sheet this process did not export: its whole header row must be the one
// exported for this template, with or without the radio columns, and that
// decides the radio columns flag. Otherwise shows which column differs.
bool MatchWholeHeader(const SheetGrid& sheet, const DeviceParams& t) {
    const std::vector<std::string> withRadio = ParameterSheetHeaders(t, true);
    const std::vector<std::string> withoutRadio = ParameterSheetHeaders(t, false);
    // When exactly one layout matches, that match alone sets the flag.
    const int radioDiff = FirstDifferentColumn(sheet, withRadio);
    const int plainDiff = FirstDifferentColumn(sheet, withoutRadio);
    if (radioDiff < 0 || plainDiff < 0) {
        g_wlanColumns = radioDiff < 0;
        return true;
    }
    // Name the column against the layout the sheet follows further; where both
    // part at the same column, a radio header there tells which.
    const bool radio =
        radioDiff > plainDiff ||
        (radioDiff == plainDiff && ReadCell(sheet, 0, radioDiff).rfind("ssid_", 0) == 0);
    const std::vector<std::string>& want = radio ? withRadio : withoutRadio;
    const int c = radio ? radioDiff : plainDiff;
    const std::string expected =
        size_t(c) < want.size() ? "\"" + want[size_t(c)] + "\"" : std::string("nothing");
    Refuse("Column " + std::to_string(c + 1) + " of the parameter sheet's header is \"" +
           ReadCell(sheet, 0, c) + "\" where this template has " + expected + ".");
    return false;
}

// Reads the sheet's first worksheet. A file that is not a sheet of its
// format, or one that exceeds a bound, is refused with a message naming the
// file and the reason; an .xls that cannot be loaded only fails, as it always
// has (the caller's message follows).
bool LoadGrid(const std::string& path, SheetGrid& sheet) {
    std::string reason;
    bool bound = false;
    if (ReadSheetGrid(path, sheet, reason, &bound))
        return true;
    // An .xls load failure that hits no bound returns false without a message, so t_refusalTold
    // stays false and the caller's own message is the only one shown.
    if (SheetFormatOf(path) != SheetFormat::Xls || bound)
        Refuse("The parameter sheet " + path + " cannot be read: " + reason + ".");
    return false;
}

// Loads the sheet and checks its header; the WAN count found, or -1.
int OpenSheet(const std::string& path, const DeviceParams& t, SheetGrid& sheet,
              bool detectWlanColumns) {
    if (!LoadGrid(path, sheet))
        return -1;
    // A header whose first cell does not start with "mac" fails without any message.
    if (ReadCell(sheet, 0, 0).compare(0, 3, "mac") != 0)
        return -1;
    int col = 1;
    int wanCount = ScanWanGroups(sheet, t, col);
    // Only with detection does the whole header have to match, and only then is g_wlanColumns
    // reset from the sheet. Otherwise the flag keeps whatever the last export or SetWlanColumns
    // left.
    if (detectWlanColumns && !MatchWholeHeader(sheet, t))
        return -1;
    return wanCount;
}

} // namespace

bool WlanColumns() {
    return g_wlanColumns;
}
// Sets the flag that ReadRow and later exports read.
void SetWlanColumns(bool on) {
    g_wlanColumns = on;
}

std::vector<std::string> ParameterSheetHeaders(const DeviceParams& t, bool wlanColumns) {
    // The column order here must match ParameterSheetContent and ReadRow. For example, one WAN
    // with a vid and no PPP, single band, with radio columns, gives: mac, WanName1…, vid1,
    // ssid_2.4g, wlanPsk_2.4g, loid, loidPassword, ploamPassword, loginPassword, which is nine
    // columns.
    std::vector<std::string> h{"mac(*This column cannot be modified*)"};
    for (int j = 0; j < WanCount(t); ++j) {
        h.push_back(Format("WanName%d(*This column cannot be modified*)", j + 1));
        if (HasVid(t, j))
            h.push_back(Format("vid%d", j + 1));
        if (HasPpp(t, j)) {
            h.push_back(Format("pppUser%d", j + 1));
            h.push_back(Format("pppPassword%d", j + 1));
        }
    }
    if (wlanColumns) {
        if (t.dualBand == 1) {
            h.push_back("ssid_5g");
            h.push_back("wlanPsk_5g");
        }
        h.push_back("ssid_2.4g");
        h.push_back("wlanPsk_2.4g");
    }
    for (const char* name : {"loid", "loidPassword", "ploamPassword", "loginPassword"})
        h.push_back(name);
    return h;
}

bool GenerateFitsTemplate(const CredentialRecipe& recipe, const DeviceParams& t,
                          std::string& error) {
    // The error names ssid5 unless the recipe's ssid5 is empty, in which case it names key5.
    if (recipe.FiveGhz() && t.dualBand != 1) {
        error = std::string(recipe.ssid5.empty() ? "key5" : "ssid5") +
                ": the template has no 5 GHz radio";
        return false;
    }
    return true;
}

bool ExportParameterSheet(const DeviceParams& t, const std::vector<MacAddress>& devices,
                          std::string& sheetPath, CSqlManagement& store,
                          const CredentialRecipe& generate) {
    // Uses the present time for the file name and writes .xls.
    return ExportParameterSheet(t, devices, sheetPath, store, QDateTime::currentDateTime(),
                                SheetFormat::Xls, generate);
}

bool ExportParameterSheet(const DeviceParams& t, const std::vector<MacAddress>& devices,
                          std::string& sheetPath, CSqlManagement& store, const QDateTime& now,
                          SheetFormat format, const CredentialRecipe& generate) {
    // A template refused here returns before the flag is touched.
    if (!CheckTemplateValues(t))
        return false;
    // A sheet that cannot be made or written leaves the radio columns flag as it was.
    const bool wlanColumns = g_wlanColumns;
    std::string error;
    // ParameterSheetContent sets g_wlanColumns from the first device, so the saved value is put
    // back on each failure. On success the new value stays.
    const SheetContent content = ParameterSheetContent(t, devices, store, generate, &error);
    if (!error.empty()) {
        g_wlanColumns = wlanColumns;
        ShowMessage(error, MessageIcon::Exclamation, kAppCaption);
        return false;
    }
    if (WriteParameterSheet(content, format, sheetPath, now))
        return true;
    g_wlanColumns = wlanColumns;
    return false;
}

SheetContent ParameterSheetContent(const DeviceParams& t, const std::vector<MacAddress>& devices,
                                   CSqlManagement& store, const CredentialRecipe& generate,
                                   std::string* generateError) {
    SheetContent content;
    // A single width entry is given, taken as kColumnWidth.
    content.columnWidths = {kColumnWidth};
    for (size_t k = 0; k < devices.size(); ++k) {
        const std::string mac = devices[k].Text();
        ap_info_stu rec{};
        const bool found = store.GetDeviceByMac(devices[k], rec);
        // The header and the radio flag are settled by the first device alone: radio columns
        // appear when that device is stored with both its 2.4 GHz and 5 GHz SSIDs at full width,
        // or when the recipe makes radio values. An empty device list yields no rows and leaves
        // the flag unchanged.
        if (k == 0) {
            g_wlanColumns =
                (found && HasStoredValue(rec.ap_ssid2) && HasStoredValue(rec.ap_ssid5)) ||
                generate.Radio();
            content.rows.push_back(ParameterSheetHeaders(t, g_wlanColumns));
        }
        std::vector<std::string>& row = content.rows.emplace_back();
        auto put = [&](std::string_view text) { row.emplace_back(text); };
        put(mac);
        // Every row repeats the template's WAN values; only the MAC, radio values and login
        // password vary per device.
        for (int j = 0; j < WanCount(t); ++j) {
            put(FieldText(t.wanName[j]));
            if (HasVid(t, j))
                put(FieldText(t.vid[j]));
            if (HasPpp(t, j)) {
                put(FieldText(t.pppUser[j]));
                put(FieldText(t.pppPassword[j]));
            }
        }
        CredentialRow values;
        values.mac = devices[k];
        // Devices are numbered from 1 in list order.
        values.number = int(k) + 1;
        if (found) {
            values.ssid5g = Stored(rec.ap_ssid5);
            values.wlanPsk5g = Stored(rec.ap_wpakey5);
            values.ssid24g = Stored(rec.ap_ssid2);
            values.wlanPsk24g = Stored(rec.ap_wpakey2);
        }
        values.loginPassword = FieldText(t.loginPassword);
        if (!generate.Empty()) {
            std::vector<CredentialRow> one{values};
            std::string error;
            // On a failed generation the content is empty and the flag has already changed.
            // Without generateError, the failure shows only as that empty content.
            if (!FillCredentials(generate, one, error)) {
                if (generateError)
                    *generateError = error;
                return SheetContent();
            }
            values = one.front();
        }
        if (g_wlanColumns) {
            if (t.dualBand == 1) {
                put(values.ssid5g);
                put(values.wlanPsk5g);
            }
            put(values.ssid24g);
            put(values.wlanPsk24g);
        }
        put(FieldText(t.loid));
        put(FieldText(t.loidPassword));
        put(FieldText(t.ploamPassword));
        put(values.loginPassword);
    }
    return content;
}

bool WriteParameterSheet(const SheetContent& content, SheetFormat format, std::string& sheetPath,
                         const QDateTime& now) {
    const std::string dir = GetProgramDirectory();
    char name[96];
    const QDate d = now.date();
    const QTime tm = now.time();
    // The name text is kept exactly as written, since other code may look for files by this
    // pattern.
    std::snprintf(name, sizeof name, "ModifyExcel/ExcelFiels%04d-%02d-%02d-%02d-%02d-%02d",
                  d.year(), d.month(), d.day(), tm.hour(), tm.minute(), tm.second());
    // Each file is a new 0600 file at a name no other sheet holds (a second
    // export within the same second gets "-2", ...), never written through a
    // link planted at its name.
    if (format == SheetFormat::Xlsx || format == SheetFormat::Ods || format == SheetFormat::Csv) {
        // An empty serialisation counts as failure, and no file is made for it.
        const std::string bytes = WriteSheetBytes(format, content);
        const std::string path = bytes.empty()
                                     ? std::string()
                                     : WriteNewNumberedFile(dir + name, SheetSuffix(format), bytes);
        if (path.empty())
            return false;
        sheetPath = path;
        return true;
    }
    // .xls: written into a copy of the template workbook, which keeps its
    // formats, widths and other sheets; a missing template or folder leaves no copy.
    const std::string templatePath = GetResourceDirectory() + "ExcelTemplate/Template.xls";
    std::string path;
    // The template is copied to the new name before loading, and the copy is what gets filled and
    // saved.
    if (std::optional<std::string> bytes = ReadWholeFile(templatePath, XlsWorkbook::kMaxFileSize))
        path = WriteNewNumberedFile(dir + name, ".xls", *bytes);

    auto book = XlsWorkbook::Create();
    if (!book)
        return false;
    // Only this load failure shows a message, translated and with the program caption; the other
    // failures return false silently.
    if (path.empty() || !book->Load(path)) {
        ShowMessage(TranslateText(std::string("Failed to load the excel file!")),
                    MessageIcon::Exclamation, kAppCaption);
        return false;
    }
    XlsSheet* sheet = book->GetSheet(0);
    if (!sheet)
        return false;
    for (size_t r = 0; r < content.rows.size(); ++r)
        for (size_t c = 0; c < content.rows[r].size(); ++c)
            sheet->WriteStr(int(r), int(c), content.rows[r][c]);
    const bool saved = book->Save(path);
    // The workbook is released whether or not the save succeeded.
    XlsWorkbook::Release(book);
    if (!saved)
        return false;
    sheetPath = path;
    return true;
}

bool OpenSheetInShell(const std::string& sheetPath) {
    const QString path = QString::fromStdString(sheetPath);
    // Only the desktop program opens the sheet: a program without windows
    // never starts another program (one found through PATH could be anyone's).
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    return false;
}

std::string ReadCell(const XlsSheet& sheet, int row, int col, bool* cut) {
    // A missing cell reads as an empty text, and every cell is cut to 127 bytes.
    return CutCell(sheet.ReadStr(row, col).value_or(std::string()), cut);
}

std::string ReadCell(const SheetGrid& sheet, int row, int col, bool* cut) {
    return CutCell(sheet.Text(row, col), cut);
}

bool ReadParameterSheet(const std::string& sheetPath, const DeviceParams& t, int deviceCount,
                        std::vector<DeviceParams>& records) {
    // Cleared first so that LastSheetReadToldWhy reflects this read only.
    t_refusalTold = false;
    SheetGrid sheet;
    int wanCount = OpenSheet(sheetPath, t, sheet, false);
    if (wanCount < 0)
        return false;
    records.clear();
    // Rows are taken by position, grid rows 1..deviceCount, with no MAC matching and no
    // whole-header check. records is cleared only after the header passes.
    for (int r = 1; r <= deviceCount; ++r)
        records.push_back(ReadRow(sheet, t, r, wanCount));
    return true;
}

bool ReadParameterSheetByMac(const std::string& sheetPath, const DeviceParams& t,
                             const std::vector<MacAddress>& devices,
                             std::vector<DeviceParams>& records, bool detectWlanColumns) {
    t_refusalTold = false;
    SheetGrid sheet;
    int wanCount = OpenSheet(sheetPath, t, sheet, detectWlanColumns);
    if (wanCount < 0)
        return false;
    // Maps MAC text to its grid row. Row 0 is the header, so 0 doubles as "not yet seen". A device
    // listed twice gets one entry and later reads the same row twice.
    std::map<std::string, int> wanted;
    for (const MacAddress& mac : devices)
        wanted.emplace(mac.Text(), 0);
    const int rows = sheet.RowCount();
    for (int r = 1; r < rows; ++r) {
        // The sheet's MAC must equal MacAddress::Text() once surrounding white space is trimmed.
        auto it = wanted.find(Trimmed(sheet.Text(r, 0)));
        if (it == wanted.end())
            continue;
        if (it->second != 0) {
            // Rows as the spreadsheet program numbers them (the header is 1).
            Refuse("The MAC:" + it->first + " appears in rows " + std::to_string(it->second + 1) +
                   " and " + std::to_string(r + 1) + " of the parameter sheet.");
            return false;
        }
        it->second = r;
    }
    std::vector<DeviceParams> out;
    out.reserve(devices.size());
    // Records come out in the order of the devices list, not the sheet, and records is left
    // unchanged on any refusal.
    for (const MacAddress& device : devices) {
        const std::string mac = device.Text();
        int row = wanted[mac];
        if (row == 0) {
            Refuse("The MAC:" + mac + " has no row in the parameter sheet.");
            return false;
        }
        out.push_back(ReadRow(sheet, t, row, wanCount, true));
    }
    records = std::move(out);
    return true;
}

bool CParameterSheet::ReadSheet(const std::string& sheetPath, const DeviceParams& templateParams,
                                int deviceCount, std::vector<DeviceParams>& records) {
    // With no device list the rows are read by position; otherwise they are matched by MAC, with
    // or without header detection as the member says.
    if (devices_.empty())
        return ReadParameterSheet(sheetPath, templateParams, deviceCount, records);
    return ReadParameterSheetByMac(sheetPath, templateParams, devices_, records,
                                   detectWlanColumns_);
}

bool CParameterSheet::WlanColumns() const {
    return g_wlanColumns;
}

bool CParameterSheet::OpenSheet(const std::string& sheetPath) {
    return OpenSheetInShell(sheetPath);
}

SheetMacsOutcome ReadParameterSheetMacs(const std::string& sheetPath, std::vector<MacAddress>& macs,
                                        int* badRow, std::string* badText, std::string* why) {
    SheetGrid sheet;
    std::string reason;
    // Unlike LoadGrid, no message is shown here; the reason is handed to the caller.
    if (!ReadSheetGrid(sheetPath, sheet, reason)) {
        if (why)
            *why = reason;
        return SheetMacsOutcome::Unreadable;
    }
    std::vector<MacAddress> found;
    for (int row = 1; row < sheet.RowCount(); ++row) {
        std::string text = ReadCell(sheet, row, 0);
        // An all-blank cell becomes empty, because npos erases to the end of the text.
        text.erase(0, text.find_first_not_of(" \t\r\n"));
        text.erase(text.find_last_not_of(" \t\r\n") + 1);
        if (text.empty())
            continue;
        const std::optional<MacAddress> mac = MacAddress::ParseExact(text);
        // The first cell that will not parse stops the read and gives its spreadsheet row (grid
        // row + 1).
        if (!mac) {
            if (badRow)
                *badRow = row + 1;
            if (badText)
                *badText = text;
            return SheetMacsOutcome::BadRow;
        }
        // A repeated MAC is kept once, at its first place.
        if (std::find(found.begin(), found.end(), *mac) == found.end())
            found.push_back(*mac);
    }
    // macs is appended to only when every row parses.
    macs.insert(macs.end(), found.begin(), found.end());
    return SheetMacsOutcome::Read;
}

bool ReadParameterSheetRows(const std::string& sheetPath, const DeviceParams& t,
                            std::vector<DeviceParams>& records, bool& wlanColumns,
                            std::string& error) {
    SheetGrid sheet;
    std::string reason;
    if (!ReadSheetGrid(sheetPath, sheet, reason)) {
        error = reason;
        return false;
    }
    // The layout the header follows furthest; a header that follows one to
    // its end is that layout.
    bool macColumn = true;
    // Starts below any possible reach, so the first layout tried always becomes the candidate.
    int furthest = -2;
    std::vector<std::string> closest;
    // Four layouts are tried, radio with and without the MAC column, then plain with and without
    // it. A full match counts as INT_MAX, and a tie keeps the layout tried earlier. For example, a
    // header without MAC or radio columns matches the last layout fully, while both MAC layouts
    // fail at column 0.
    for (const bool radio : {true, false}) {
        for (const bool withMac : {true, false}) {
            std::vector<std::string> want = ParameterSheetHeaders(t, radio);
            if (!withMac)
                want.erase(want.begin());
            const int differs = FirstDifferentColumn(sheet, want);
            const int reach = differs < 0 ? INT_MAX : differs;
            if (reach > furthest) {
                furthest = reach;
                closest = std::move(want);
                macColumn = withMac;
                wlanColumns = radio;
            }
        }
    }
    // The error is returned and not shown, and wlanColumns is left holding the closest layout.
    if (furthest != INT_MAX) {
        const std::size_t c = static_cast<std::size_t>(furthest);
        error = "column " + std::to_string(furthest + 1) + " of the header is \"" +
                ReadCell(sheet, 0, furthest) + "\" where this template has " +
                (c < closest.size() ? "\"" + closest[c] + "\"" : std::string("nothing"));
        return false;
    }
    // The flag is set only while the rows are read, so ReadRow takes the detected layout, and it
    // is put back afterwards.
    const bool saved = g_wlanColumns;
    g_wlanColumns = wlanColumns;
    std::vector<DeviceParams> out;
    for (int r = 1; r < sheet.RowCount(); ++r) {
        bool blank = true;
        // A row is skipped only when all its cells are blank after trimming.
        for (int c = 0; blank && c < sheet.ColumnCount(r); ++c)
            blank = Trimmed(ReadCell(sheet, r, c)).empty();
        if (!blank)
            out.push_back(ReadRow(sheet, t, r, WanCount(t), true, macColumn));
    }
    g_wlanColumns = saved;
    records = std::move(out);
    return true;
}
