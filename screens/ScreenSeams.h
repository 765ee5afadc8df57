#pragma once

#include "payload/CredentialGenerator.h"
#include "payload/DeviceParams.h"
#include "payload/Submission.h"
#include "station/DeviceLink.h"
#include "xls/SheetGrid.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QDialog;

// The adapter the status page selects first when it is listed (the demo
// segment's near end); empty: the first adapter, as usual.
void SetPreferredAdapter(const std::string& adapterName);
const std::string& PreferredAdapter();

class CSqlManagement;

// The parameter sheet layer as the parameter dialog needs it: export, open,
// read back. The default is the workbook layer of payload/; tests hand in
// their own.
class ParameterSheetBackend : public ParameterSheetSource {
public:
    // Writes the pre-filled sheet for devices; on success sheetPath is its path.
    virtual bool ExportSheet(const DeviceParams& templateParams,
                             const std::vector<MacAddress>& devices, std::string& sheetPath,
                             CSqlManagement& store) = 0;
    // The credentials the next ExportSheet fills into the empty cells.
    void SetCredentialRecipe(const CredentialRecipe& recipe) { generate_ = recipe; }
    const CredentialRecipe& Credentials() const { return generate_; }
    // The devices of the batch whose sheet is read next, in list order.
    virtual void SetBatch(const std::vector<MacAddress>& devices) { (void)devices; }
    // The MACs of the sheet's rows; false when the sheet cannot be read.
    virtual bool SheetMacs(const std::string& sheetPath, std::vector<MacAddress>& macs);
    // The file format of the next export: .xls unless the dialog chose another.
    void SetExportFormat(SheetFormat format) { exportFormat_ = format; }
    SheetFormat ExportFormat() const { return exportFormat_; }

private:
    CredentialRecipe generate_;
    SheetFormat exportFormat_ = SheetFormat::Xls;
};
ParameterSheetBackend* SetParameterSheetBackend(ParameterSheetBackend* backend);
ParameterSheetBackend& CurrentParameterSheetBackend();

// Runs a modal dialog; tests replace it to drive the dialog themselves.
using DialogRunner = std::function<int(QDialog& dialog)>;
DialogRunner SetDialogRunner(DialogRunner runner);
int RunModalDialog(QDialog& dialog);
