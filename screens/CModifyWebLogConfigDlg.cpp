/*
 * Builds and runs the logo submission dialog: a picker for one file, two provisioning switches and
 * the ModifyLogo button. OnChoosePicture fills the picker and remembers the path. OnModifyLogo
 * checks the field's text again, asks for confirmation, reserves the batch report on disk and only
 * then marks each device's logo status and hands one transfer job per device to the current device
 * link. The dialog then closes with accept, leaving Batch, Reserved, SubmittedInput and the switch
 * states for the page that opened it.
 */
#include "screens/CModifyWebLogConfigDlg.h"

#include "base/Language.h"
#include "base/MessageSeam.h"
#include "base/ProgramDirectory.h"
#include "base/Settings.h"
#include "controls/DialogTitleBar.h"
#include "link/TransferJob.h"
#include "link/TransmitFrame.h"
#include "payload/LogoImage.h"
#include "payload/ReservedReport.h"
#include "payload/Submission.h"
#include "records/CSqlManagement.h"
#include "screens/CLogoPreview.h"
#include "screens/FileChooser.h"
#include "screens/ScreenSeams.h"

#include <QCheckBox>
#include <QGroupBox>

#include <array>

using namespace SubmissionDialogParts;

namespace {
constexpr int kWidth = 560;
constexpr int kHeight = 330;
} // namespace

CModifyWebLogConfigDlg::CModifyWebLogConfigDlg(std::vector<MacAddress> devices, QWidget* parent,
                                               CSqlManagement* store)
    : CTDialog(parent, Kind::Window), m_devices(std::move(devices)), m_store(store) {
    setObjectName(QStringLiteral("logoSubmissionDialog"));
    setFixedSize(kWidth, kHeight);
    SetFillBackground(true, Settings().childBkColor);

    AddTitleBar(this, TranslateText(QStringLiteral("Device Modify Logo")));
    auto* group = new QGroupBox(this);
    group->setGeometry(14, 48, kWidth - 28, 170);
    group->setStyleSheet(QStringLiteral(
        "QGroupBox { border: 1px solid #c8ccd2; border-radius: 4px; background: transparent; }"));
    m_logo = AddLogoPicker(this, 162);
    m_logo.scan->setObjectName(QStringLiteral("scanButton"));
    m_clear = AddButton(this, "Clear", QRect(450, 100, 84, 28), false);
    m_clear->hide();
    m_keepProvisioning = AddKeepProvisioningSwitch(this, QRect(28, 228, 224, 24), {m_logo.field});
    m_provisionAgain =
        AddProvisionAgainSwitch(this, QRect(256, 228, kWidth - 284, 24), m_keepProvisioning);
    m_modifyLogo = AddButton(this, "ModifyLogo", QRect(kWidth / 2 - 110, 262, 220, 40), true);
    m_modifyLogo->setObjectName(QStringLiteral("modifyLogoButton"));

    connect(m_logo.scan, &QPushButton::clicked, this, [this] { OnChoosePicture(); });
    connect(m_clear, &QPushButton::clicked, this, [this] { OnClear(); });
    connect(m_modifyLogo, &QPushButton::clicked, this, [this] { OnModifyLogo(); });
    AddWindowBorder(this);
}

bool CModifyWebLogConfigDlg::KeepProvisioning() const {
    return m_keepProvisioning->isChecked();
}

bool CModifyWebLogConfigDlg::ProvisionAgain() const {
    return m_provisionAgain->isChecked();
}

void CModifyWebLogConfigDlg::OnClear() {
    ClearLogoPicker(m_logo);
    repaint();
}

void CModifyWebLogConfigDlg::OnChoosePicture() {
    const QString path =
        FileChooser::GetOpenFileName(this, QStringLiteral("Files (*);;All files (*)"));
    if (path.isEmpty())
        return;
    OnClear();
    if (!CheckTransferPath(path.toStdString()))
        return;
    m_logo.field->setText(path);
    // m_picturePath changes only for a path that passed the check.
    m_picturePath = path.toStdString();
    const LogoPicture picture = LoadLogoPicture(m_picturePath);
    m_logo.caption->setText(picture.caption);
    m_logo.preview->SetImage(picture.image);
}

void CModifyWebLogConfigDlg::OnModifyLogo() {
    // The field's text, not m_picturePath, is what gets checked and sent.
    const std::string path = m_logo.field->text().toStdString();
    if (path.empty()) {
        ShowMessage(TranslateText(std::string("Please select the jpg file!")));
        return;
    }
    if (!CheckLogoName(path) || !CheckTransferPath(path))
        return;
    if (ShowMessage(TranslateText(std::string("Are you sure you want to moodify web logo?")),
                    MessageIcon::Question, std::string()) != MessageAnswer::Ok)
        return;

    // The batch's report gets its room on the disk before anything is sent.
    auto reserved = std::make_shared<ReservedReport>();
    // Create is told the device count. When it fails the dialog stays open and no status or job
    // has been touched.
    if (!reserved->Create(GetProgramDirectory(), std::chrono::system_clock::now(),
                          m_devices.size())) {
        ShowMessage(
            TranslateText(std::string("The batch report cannot be reserved: nothing was sent!")));
        return;
    }
    m_reserved = std::move(reserved);
    // After this, the dialog has no button left for a second choice or a second submission.
    m_logo.scan->setEnabled(false);
    m_modifyLogo->hide();
    DeviceLink& link = CurrentDeviceLink();
    // Without a store handed in, the shared instance is written.
    CSqlManagement& store = m_store ? *m_store : *CSqlManagement::GetInstance();
    const MacAddress adapter = link.AdapterMac();
    m_batch = BatchReport();
    const BatchFile logo = BatchReport::DescribeFile(path);
    // Every device gets a row with the same file description and logo status 1, whether or not the
    // link accepts its job; m_jobsStarted counts only accepted jobs. With 3 devices and one
    // refused job, the batch has 3 rows and JobsStarted grows by 2. With no devices the batch
    // stays empty and the page starts nothing.
    for (size_t k = 0; k < m_devices.size(); ++k) {
        BatchRow row;
        row.mac = m_devices[k];
        row.kind = PayloadKind::Logo;
        row.logo = logo;
        m_batch.AddRow(std::move(row));
        store.SetLogStatus(m_devices[k], 1);
        const TransferJob job =
            MakeTransferJob(m_devices[k], adapter, PayloadKind::Logo, std::string(), path);
        if (link.StartJob(job))
            ++m_jobsStarted;
    }
    // The plan is reset first so only its logo field carries this submission.
    m_submitted = PayloadPlan{};
    m_submitted.logo = path;
    accept();
}
