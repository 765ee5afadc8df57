/*
 * Holds the process-wide seams the screens go through: the preferred adapter name, the parameter
 * sheet backend and the modal dialog runner. Each lives in a static. The backend and runner
 * setters return the previous value, so a caller can put it back. The getters fall back to the
 * built-in workbook backend and to QDialog::exec when nothing is installed.
 */
#include "screens/ScreenSeams.h"

#include "payload/ParameterSheet.h"

#include <QDialog>

namespace {

// The workbook layer. The sheet is read back row by MAC, so rows sorted in
// the spreadsheet program still reach their own devices.
class WorkbookSheetBackend : public ParameterSheetBackend {
public:
    bool ExportSheet(const DeviceParams& templateParams, const std::vector<MacAddress>& devices,
                     std::string& sheetPath, CSqlManagement& store) override {
        return ExportParameterSheet(templateParams, devices, sheetPath, store,
                                    QDateTime::currentDateTime(), ExportFormat(), Credentials());
    }
    void SetBatch(const std::vector<MacAddress>& devices) override { batch_ = devices; }
    bool ReadSheet(const std::string& sheetPath, const DeviceParams& templateParams,
                   int deviceCount, std::vector<DeviceParams>& records) override {
        // The batch is used only when its size matches deviceCount. For example, if SetBatch was
        // never called (empty batch) and deviceCount is 3, the sheet is read by position instead
        // of by MAC.
        if (static_cast<int>(batch_.size()) != deviceCount)
            return ReadParameterSheet(sheetPath, templateParams, deviceCount, records);
        return ReadParameterSheetByMac(sheetPath, templateParams, batch_, records);
    }
    bool WlanColumns() const override { return ::WlanColumns(); }
    bool OpenSheet(const std::string& sheetPath) override { return OpenSheetInShell(sheetPath); }
    bool ReadRefusalShown() const override { return LastSheetReadToldWhy(); }

private:
    std::vector<MacAddress> batch_;
};

// Not owned. Null selects the built-in workbook backend.
ParameterSheetBackend* g_sheet = nullptr;

DialogRunner& Runner() {
    static DialogRunner runner;
    return runner;
}

} // namespace

bool ParameterSheetBackend::SheetMacs(const std::string& sheetPath, std::vector<MacAddress>& macs) {
    return ReadParameterSheetMacs(sheetPath, macs) == SheetMacsOutcome::Read;
}

std::string& PreferredAdapterName() {
    static std::string name;
    return name;
}

void SetPreferredAdapter(const std::string& adapterName) {
    PreferredAdapterName() = adapterName;
}

const std::string& PreferredAdapter() {
    return PreferredAdapterName();
}

ParameterSheetBackend* SetParameterSheetBackend(ParameterSheetBackend* backend) {
    ParameterSheetBackend* previous = g_sheet;
    g_sheet = backend;
    return previous;
}

ParameterSheetBackend& CurrentParameterSheetBackend() {
    // Made on first use and kept for the process, so a batch set on it lasts until the next
    // SetBatch.
    static WorkbookSheetBackend workbook;
    return g_sheet ? *g_sheet : workbook;
}

DialogRunner SetDialogRunner(DialogRunner runner) {
    DialogRunner previous = std::move(Runner());
    Runner() = std::move(runner);
    return previous;
}

int RunModalDialog(QDialog& dialog) {
    // An empty std::function counts as no runner, so the dialog runs its own event loop.
    if (Runner())
        return Runner()(dialog);
    return dialog.exec();
}
