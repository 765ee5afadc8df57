#pragma once

#include "station/PayloadPlan.h"

#include "controls/CTButtonPicture.h"
#include "controls/CTDialog.h"
#include "controls/CTStatic.h"
#include "payload/DeviceParams.h"
#include "payload/Submission.h"
#include "screens/CBatchPreviewDlg.h"
#include "screens/CLogoPreview.h"
#include "screens/SubmittedBatchSource.h"

#include <QLineEdit>
#include <QPointer>

class QCheckBox;
class QComboBox;

#include <string>
#include <vector>

class CSqlManagement;

// The parameter submission dialog (template 140): choose a logo, a
// configuration template or both, export and open the parameter sheet, and
// submit the batch for the devices handed over by the parameter page. The
// submission steps themselves are CParameterSubmission's.
class CModifyRouterInfoConfigDlg : public CTDialog, public SubmittedBatchSource {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 140;
    static constexpr std::int64_t kMaxTemplateBytes = 300000;

    CModifyRouterInfoConfigDlg(std::vector<MacAddress> devices, QWidget* parent = nullptr,
                               CSqlManagement* store = nullptr);

    // The handlers of the buttons: 1174, 1177, 1175, 1170.
    void OnChooseTemplate();
    void OnChoosePicture();
    void OnConfigurationModify();
    void OnConfigurationSubmit();
    // After the checks of Submit (without its question): writes the copies
    // and opens the batch's preview. Sends nothing, changes no status.
    void OnPreview();

    PayloadKind Kind() const { return m_kind; }
    const std::vector<MacAddress>& Devices() const { return m_devices; }
    const std::string& XmlPath() const { return m_xmlPath; }
    const std::string& SheetPath() const { return m_sheetPath; }
    const std::string& PicturePath() const { return m_picturePath; }
    const DeviceParams& TemplateParams() const { return m_templateParams; }
    const SubmissionResult& LastResult() const { return m_result; }
    const BatchReport& Batch() const override { return m_result.batch; }
    std::shared_ptr<ReservedReport> Reserved() const override { return m_result.reserved; }
    // The choices of the batch that was submitted (files, sheet, template values).
    const PayloadPlan& SubmittedInput() const override { return m_submitted; }
    // "Keep provisioning new devices" was on when the batch was submitted.
    bool KeepProvisioning() const override;
    QCheckBox* KeepProvisioningSwitch() const { return m_keepProvisioning; }
    // "Provision again units already provisioned" was on when the batch was submitted.
    bool ProvisionAgain() const override;
    QCheckBox* ProvisionAgainSwitch() const { return m_provisionAgain; }

    QLineEdit* PictureField() const { return m_logo.field; }
    QLineEdit* TemplateField() const { return m_templateField; }
    QLineEdit* SheetField() const { return m_sheetField; }
    QLineEdit* GenerateField() const { return m_generateField; }
    // The file format of the exported sheet: .xls first, then .xlsx, .ods, .csv.
    QComboBox* SheetFormatChooser() const { return m_sheetFormat; }
    CTStatic* Caption() const { return m_logo.caption; }
    CLogoPreview* Preview() const { return m_logo.preview; }
    CTButtonPicture* TemplateButton() const { return m_templateButton; }
    CTButtonPicture* ModifyButton() const { return m_modifyButton; }
    CTButtonPicture* SubmitButton() const { return m_submitButton; }
    CTButtonPicture* PreviewButton() const { return m_previewButton; }
    // The preview the last OnPreview opened, while it is open.
    CBatchPreviewDlg* OpenPreview() const { return m_preview; }
    QPushButton* PictureButton() const { return m_logo.scan; }
    // The account pools of the station's history, each with its free rows;
    // the first entry sends from the parameter sheet. Hidden without pools.
    QComboBox* PoolBox() const { return m_poolBox; }
    // Lists the pools again with their free rows now.
    void RefreshPools();

private:
    void ClearPicture();
    PayloadPlan ChosenInput() const;
    // Submit with each device's row taken from the chosen pool.
    void SubmitFromPool(PayloadPlan plan);

    std::vector<MacAddress> m_devices;
    CSqlManagement* m_store;
    PayloadKind m_kind = PayloadKind::Logo;
    DeviceParams m_templateParams{};
    std::string m_xmlPath;
    std::string m_sheetPath;
    std::string m_picturePath;
    SubmissionResult m_result;
    PayloadPlan m_submitted;

    SubmissionDialogParts::LogoPickerParts m_logo{};
    QLineEdit* m_templateField = nullptr;
    QLineEdit* m_sheetField = nullptr;
    CTStatic* m_sheetLabel = nullptr;
    CTStatic* m_generateLabel = nullptr;
    QLineEdit* m_generateField = nullptr;
    QComboBox* m_sheetFormat = nullptr;
    CTButtonPicture* m_templateButton = nullptr;
    CTButtonPicture* m_modifyButton = nullptr;
    CTButtonPicture* m_submitButton = nullptr;
    CTButtonPicture* m_previewButton = nullptr;
    QPointer<CBatchPreviewDlg> m_preview;
    QCheckBox* m_keepProvisioning = nullptr;
    QCheckBox* m_provisionAgain = nullptr;
    QComboBox* m_poolBox = nullptr;
};
