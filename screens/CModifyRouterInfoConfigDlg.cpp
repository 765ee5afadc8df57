/*
 * A fixed-size dialog that collects a logo picture, an XML template and either an exported
 * parameter sheet or an account pool, then submits them to its list of devices.
 * ConfigurationModify parses the template and an optional credential recipe, exports a per-device
 * sheet through the current sheet backend and opens it for editing. Submit reads the fields into a
 * PayloadPlan (ChosenInput) and either takes rows from the chosen pool or prepares a parameter
 * submission from the sheet; on a successful start it records the kind, result and plan and
 * accepts the dialog. Preview prepares the same way without starting, writes the per-device copies
 * and shows each device's changed entries in a separate preview window.
 */
#include "screens/CModifyRouterInfoConfigDlg.h"

#include "base/FileUtil.h"
#include "base/Language.h"
#include "base/MessageSeam.h"
#include "base/ProgramDirectory.h"
#include "base/Settings.h"
#include "controls/DialogTitleBar.h"
#include "payload/ConfigXml.h"
#include "payload/LogoImage.h"
#include "records/CSqlManagement.h"
#include "screens/CBatchPreviewDlg.h"
#include "screens/CLogoPreview.h"
#include "screens/FileChooser.h"
#include "screens/ScreenSeams.h"
#include "station/StationAccounts.h"
#include "station/StationHistory.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>

using namespace SubmissionDialogParts;

namespace {

// Layout rectangles derive from these: the groups are kWidth - 28 = 532 wide, leaving a 14-pixel
// margin each side.
constexpr int kWidth = 560;
constexpr int kHeight = 450;

// The caption defaults to kAppCaption; the text is translated before showing.
void Warn(const char* text, const std::string& caption = kAppCaption) {
    ShowMessage(TranslateText(std::string(text)), MessageIcon::Exclamation, caption);
}

// True only for an Ok answer; any other answer counts as no.
bool Ask(const char* text) {
    return ShowMessage(TranslateText(std::string(text)), MessageIcon::Question, std::string()) ==
           MessageAnswer::Ok;
}

// A titleless framed backdrop; widgets placed over it are its siblings, and because it is created
// first, later siblings are drawn above it.
QGroupBox* AddGroup(QWidget* parent, const QRect& rect) {
    auto* group = new QGroupBox(parent);
    group->setGeometry(rect);
    group->setStyleSheet(QStringLiteral(
        "QGroupBox { border: 1px solid #c8ccd2; border-radius: 4px; background: transparent; }"));
    return group;
}

} // namespace

CModifyRouterInfoConfigDlg::CModifyRouterInfoConfigDlg(std::vector<MacAddress> devices,
                                                       QWidget* parent, CSqlManagement* store)
    : CTDialog(parent, Kind::Window), m_devices(std::move(devices)), m_store(store) {
    setObjectName(QStringLiteral("parameterSubmissionDialog"));
    setFixedSize(kWidth, kHeight);
    SetFillBackground(true, Settings().childBkColor);

    // The title bar expects the dialog's final size, so setFixedSize comes first.
    AddTitleBar(this, TranslateText(QStringLiteral("Device Modify Configration")));

    // Logo part.
    AddGroup(this, QRect(14, 48, kWidth - 28, 150));
    // The caption sits at 160, inside the logo group that spans 48 to 198.
    m_logo = AddLogoPicker(this, 160);
    m_logo.scan->setObjectName(QStringLiteral("pictureButton"));

    // Configuration part.
    AddGroup(this, QRect(14, 210, kWidth - 28, 140));
    AddLabel(this, "ChooseXmlFile", QRect(28, 226, 130, 22));
    m_templateField = AddPathField(this, QRect(160, 226, 280, 24));
    m_templateField->setObjectName(QStringLiteral("templateField"));
    m_templateButton = AddButton(this, "Scan", QRect(450, 224, 84, 28), false);
    m_templateButton->setObjectName(QStringLiteral("templateButton"));
    // The sheet label and field share the rectangle of the Generate row and stay hidden; the field
    // still holds the exported sheet's path that ChosenInput sends.
    m_sheetLabel = AddLabel(this, "ChooseExcelFile", QRect(28, 262, 130, 22));
    m_sheetLabel->hide();
    m_sheetField = AddPathField(this, QRect(160, 262, 280, 24));
    m_sheetField->setObjectName(QStringLiteral("sheetField"));
    m_sheetField->hide();
    m_generateLabel = AddLabel(this, "Generate", QRect(28, 262, 130, 22));
    m_generateField = new QLineEdit(this);
    m_generateField->setGeometry(160, 262, 280, 24);
    m_generateField->setObjectName(QStringLiteral("generateField"));
    m_generateField->setPlaceholderText(QStringLiteral("ssid=Net-{mac4},key=12,password=10"));
    m_generateField->setToolTip(
        TranslateText(QStringLiteral("Fills the empty SSID, key and login password cells")));
    m_modifyButton = AddButton(this, "ConfigrationModify", QRect(160, 298, 150, 36), true);
    m_modifyButton->setObjectName(QStringLiteral("configurationModifyButton"));
    // The format the sheet is exported in; a CSV carries no cell types, so
    // the spreadsheet program must be told to import its columns as text.
    m_sheetFormat = new QComboBox(this);
    m_sheetFormat->setObjectName(QStringLiteral("sheetFormatChooser"));
    m_sheetFormat->setGeometry(QRect(316, 303, 70, 26));
    // Each item carries its format as int data, which OnConfigurationModify converts back to
    // SheetFormat for the export.
    for (SheetFormat format :
         {SheetFormat::Xls, SheetFormat::Xlsx, SheetFormat::Ods, SheetFormat::Csv})
        m_sheetFormat->addItem(QString::fromLatin1(SheetSuffix(format)), int(format));
    m_poolBox = new QComboBox(this);
    m_poolBox->setObjectName(QStringLiteral("poolBox"));
    m_poolBox->setGeometry(QRect(392, 303, 142, 26));
    m_poolBox->setToolTip(TranslateText(QStringLiteral(
        "Each device takes the next free row of an account pool in place of a sheet")));
    // Needs m_poolBox built; the box is hidden unless at least one pool is listed.
    RefreshPools();

    // The keep switch watches the logo and template path fields, so it is enabled only while
    // either holds a path.
    m_keepProvisioning =
        AddKeepProvisioningSwitch(this, QRect(28, 360, 224, 24), {m_logo.field, m_templateField});
    m_provisionAgain =
        AddProvisionAgainSwitch(this, QRect(256, 360, kWidth - 284, 24), m_keepProvisioning);
    m_submitButton =
        AddButton(this, "ConfigrationSubmit", QRect(kWidth / 2 - 110, 394, 220, 40), true);
    m_submitButton->setObjectName(QStringLiteral("configurationSubmitButton"));
    m_previewButton = AddButton(this, "Preview", QRect(kWidth / 2 + 124, 394, 120, 40), true);
    m_previewButton->setObjectName(QStringLiteral("previewButton"));

    connect(m_templateButton, &QPushButton::clicked, this, [this] { OnChooseTemplate(); });
    connect(m_logo.scan, &QPushButton::clicked, this, [this] { OnChoosePicture(); });
    connect(m_modifyButton, &QPushButton::clicked, this, [this] { OnConfigurationModify(); });
    connect(m_submitButton, &QPushButton::clicked, this, [this] { OnConfigurationSubmit(); });
    connect(m_previewButton, &QPushButton::clicked, this, [this] { OnPreview(); });
    // A preview would take rows from the pool: it is for sheets only.
    connect(m_poolBox, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_previewButton->setEnabled(index <= 0); });
    AddWindowBorder(this);
}

bool CModifyRouterInfoConfigDlg::KeepProvisioning() const {
    return m_keepProvisioning->isChecked();
}

bool CModifyRouterInfoConfigDlg::ProvisionAgain() const {
    return m_provisionAgain->isChecked();
}

void CModifyRouterInfoConfigDlg::OnChooseTemplate() {
    const QString path =
        FileChooser::GetOpenFileName(this, QStringLiteral("Files (*.xml);;All files (*)"));
    // A cancelled chooser keeps the current template; m_xmlPath and the field change only when the
    // file passes CheckTemplateFile.
    if (path.isEmpty())
        return;
    if (!CheckTemplateFile(path.toStdString()))
        return;
    m_xmlPath = path.toStdString();
    m_templateField->setText(path);
}

void CModifyRouterInfoConfigDlg::ClearPicture() {
    ClearLogoPicker(m_logo);
    repaint();
}

void CModifyRouterInfoConfigDlg::OnChoosePicture() {
    const QString path =
        FileChooser::GetOpenFileName(this, QStringLiteral("Files (*.jpg);;All files (*)"));
    // A cancelled chooser keeps the current picture; once a file is chosen the old one is cleared
    // before the checks.
    if (path.isEmpty())
        return;
    ClearPicture();
    // A refused picture leaves no logo to send.
    m_picturePath.clear();
    const std::string file = path.toStdString();
    if (!CheckTransferPath(file) || !CheckLogoFileSize(file))
        return;
    LogoPicture picture;
    if (!CheckLogoPicture(file, picture))
        return;
    m_logo.caption->setText(picture.caption);
    m_logo.preview->SetImage(picture.image);
    m_logo.field->setText(path);
    m_picturePath = file;
}

void CModifyRouterInfoConfigDlg::OnConfigurationModify() {
    // Order: empty path, wrong suffix, then the question; only after OK is the template parsed.
    const std::string templatePath = m_templateField->text().toStdString();
    if (templatePath.empty()) {
        Warn("Please select the xml file!");
        return;
    }
    if (!HasSuffix(templatePath, ".xml")) {
        Warn("Modify file is not .xml file!");
        return;
    }
    if (!Ask("Are you sure you want to modify configration?"))
        return;
    // Params are reset first, so a failed parse leaves empty params rather than the last
    // template's.
    m_templateParams = DeviceParams{};
    if (!ParseTemplateXml(m_xmlPath, m_templateParams)) {
        Warn("Analysis xml settting error?");
        return;
    }
    if (!CheckTemplateValues(m_templateParams))
        return;
    CredentialRecipe generate;
    // An empty Generate field leaves the default recipe; a recipe that fails to parse or does not
    // fit the template aborts with the parser's own error text.
    if (const std::string text = m_generateField->text().trimmed().toStdString(); !text.empty()) {
        std::string error;
        const std::optional<CredentialRecipe> recipe = ParseCredentialRecipe(text, error);
        if (!recipe || !GenerateFitsTemplate(*recipe, m_templateParams, error)) {
            ShowMessage(error, MessageIcon::Exclamation, kAppCaption);
            return;
        }
        generate = *recipe;
    }
    std::string sheetPath;
    ParameterSheetBackend& sheet = CurrentParameterSheetBackend();
    // The recipe and export format are set on the shared backend before ExportSheet, which reads
    // them.
    sheet.SetCredentialRecipe(generate);
    // Without a store given at construction, the process-wide instance is used.
    CSqlManagement& store = m_store ? *m_store : *CSqlManagement::GetInstance();
    sheet.SetExportFormat(SheetFormat(m_sheetFormat->currentData().toInt()));
    if (!sheet.ExportSheet(m_templateParams, m_devices, sheetPath, store)) {
        Warn("Create excel fields Info error!");
        return;
    }
    // The sheet path changes only on a successful export; a sheet that fails to open is only
    // warned about and its path stays for Submit.
    m_sheetPath = sheetPath;
    m_sheetField->setText(QString::fromStdString(m_sheetPath));
    if (!sheet.OpenSheet(m_sheetPath))
        Warn("Unable to open excel file!");
}

void CModifyRouterInfoConfigDlg::RefreshPools() {
    // The chosen pool's name is remembered so the rebuilt list can reselect it; index 0 carries
    // empty data, so "no pool" maps back to 0.
    const QString chosen = m_poolBox->currentData().toString();
    m_poolBox->clear();
    m_poolBox->addItem(TranslateText(QStringLiteral("No account pool")), QString());
    std::string error;
    // Pools are queried only when station history exists; no history or a failed List leaves just
    // the "No account pool" item.
    AccountPools* pools = CurrentStationHistory() ? CurrentAccountPools(error) : nullptr;
    const std::optional<std::vector<PoolSummary>> list =
        pools ? pools->List() : std::optional<std::vector<PoolSummary>>();
    if (list) {
        for (const PoolSummary& pool : *list) {
            const QString name = QString::fromStdString(pool.name);
            // E.g. pool "A" with 10 rows and 3 free reads "Pool A (3 of 10 free)".
            m_poolBox->addItem(TranslateText(QStringLiteral("Pool %1 (%2 of %3 free)"))
                                   .arg(name)
                                   .arg(pool.Free())
                                   .arg(pool.rows),
                               name);
        }
    }
    const int again = m_poolBox->findData(chosen);
    m_poolBox->setCurrentIndex(again > 0 ? again : 0);
    m_poolBox->setVisible(m_poolBox->count() > 1);
}

PayloadPlan CModifyRouterInfoConfigDlg::ChosenInput() const {
    PayloadPlan plan;
    plan.devices = m_devices;
    plan.logo = m_logo.field->text().toStdString();
    plan.config = m_templateField->text().toStdString();
    plan.pool = m_poolBox->currentData().toString().toStdString();
    // With a pool chosen the sheet path is dropped, so a plan carries a pool or a sheet, never
    // both.
    plan.sheet = plan.pool.empty() ? m_sheetField->text().toStdString() : std::string();
    plan.templateParams = m_templateParams;
    return plan;
}

void CModifyRouterInfoConfigDlg::SubmitFromPool(PayloadPlan plan) {
    if (plan.config.empty()) {
        Warn("Please select the xml file!");
        return;
    }
    // A true result means failure here, as it does for Prepare below.
    if (plan.ReadTemplateValues()) {
        Warn("Analysis xml settting error?");
        return;
    }
    std::optional<PlanRefusal> refusal;
    // A null result comes with refusal set; otherwise devices the pool had no row for are listed
    // in Refused and left out of Devices.
    std::unique_ptr<PoolBatch> rows = PoolBatch::Take(plan, m_devices, refusal);
    if (!rows) {
        ShowMessage(refusal->Text(), MessageIcon::Exclamation, kAppCaption);
        return;
    }
    // The devices the pool had no row for get nothing; the others go on.
    if (!rows->Refused().empty()) {
        std::string text;
        for (const auto& [mac, why] : rows->Refused())
            text += (text.empty() ? "" : "\n") + mac.Text() + ": " + why;
        ShowMessage(text, MessageIcon::Exclamation, kAppCaption);
    }
    // No device got a row: the pool counts are refreshed and the dialog stays open.
    if (rows->Devices().empty()) {
        RefreshPools();
        return;
    }
    DeviceLink& link = CurrentDeviceLink();
    CSqlManagement& store = m_store ? *m_store : *CSqlManagement::GetInstance();
    CParameterSubmission submission(store, link.AdapterMac(), JobStarterOn(link), rows.get());
    submission.ReserveReportIn(GetProgramDirectory());
    // On a refused prepare or failed start the taken rows go back to the pool and the counts are
    // refreshed, so the free numbers stay right.
    if (plan.Prepare(submission, rows->Devices())) {
        rows->GiveBack();
        RefreshPools();
        return;
    }
    m_kind = *submission.PreparedKind();
    if (!submission.Start(rows->Devices(), m_result)) {
        rows->GiveBack();
        RefreshPools();
        return;
    }
    // The plan is recorded and the dialog accepted only after Start succeeded.
    m_submitted = plan;
    accept();
}

void CModifyRouterInfoConfigDlg::OnPreview() {
    const PayloadPlan plan = ChosenInput();
    CurrentParameterSheetBackend().SetBatch(m_devices);
    CSqlManagement& store = m_store ? *m_store : *CSqlManagement::GetInstance();
    // No adapter MAC and a default job starter: the preview submission only prepares and writes
    // copies, and false passed to Prepare below keeps it from going further.
    CParameterSubmission submission(store, {}, TransferJobStarter{},
                                    &CurrentParameterSheetBackend());
    if (plan.Prepare(submission, m_devices, false))
        return;
    SubmissionResult copies;
    if (!submission.WriteCopies(m_devices, copies))
        return;
    std::vector<DevicePreview> devices;
    for (const BatchRow& row : copies.batch.Rows()) {
        DevicePreview device;
        device.mac = row.mac.Text();
        if (row.SendsLogo())
            device.logoPath = row.logo.path;
        if (row.SendsConfig()) {
            device.configPath = row.config.path;
            // On a failed comparison the changes are cleared and the problem kept; on success the
            // problem is cleared.
            if (!ChangedEntriesOfFiles(plan.config, row.config.path, device.changes,
                                       device.problem))
                device.changes.clear();
            else
                device.problem.clear();
        }
        devices.push_back(std::move(device));
    }
    // Only one preview window is open at a time; WA_DeleteOnClose deletes each when closed.
    if (m_preview)
        m_preview->close();
    m_preview = new CBatchPreviewDlg(std::move(devices), this);
    m_preview->setAttribute(Qt::WA_DeleteOnClose);
    m_preview->open();
}

void CModifyRouterInfoConfigDlg::OnConfigurationSubmit() {
    const PayloadPlan plan = ChosenInput();
    if (!plan.pool.empty()) {
        SubmitFromPool(plan);
        return;
    }

    // The sheet backend is bound to this dialog's devices before the submission reads from it.
    CurrentParameterSheetBackend().SetBatch(m_devices);
    DeviceLink& link = CurrentDeviceLink();
    CSqlManagement& store = m_store ? *m_store : *CSqlManagement::GetInstance();
    CParameterSubmission submission(store, link.AdapterMac(), JobStarterOn(link),
                                    &CurrentParameterSheetBackend());
    submission.ReserveReportIn(GetProgramDirectory());
    if (plan.Prepare(submission, m_devices)) {
        // The kind is decided once the names have passed, before its question:
        // a Cancel or a refused sheet keeps it.
        switch (submission.LastRefusal()) {
        case PrepareRefusal::LogoName:
        case PrepareRefusal::TemplateName:
        case PrepareRefusal::SheetName:
        case PrepareRefusal::NothingChosen:
            break;
        default:
            if (const std::optional<PayloadKind> kind = plan.Kind())
                m_kind = *kind;
        }
        return;
    }
    // Prepare succeeded, so PreparedKind holds a value; the kind is kept even if Start then fails.
    m_kind = *submission.PreparedKind();
    if (!submission.Start(m_devices, m_result))
        return;
    m_submitted = plan;
    accept();
}
