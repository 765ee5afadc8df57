/*
 * Lists devices with a check box, Serial, MAC and one status column per setup entry, and ties the
 * setup's submission dialog to a batch follower, a bench station and label printing. OnModify
 * collects the checked rows, runs the dialog modally and, when it left a non-empty batch, arms the
 * labels, begins following the batch and may start the bench station; the refresh timer then
 * starts. Each tick reads every followed device's status and transfer progress per column from the
 * store, polls the batch and follows the station. The batch and the station both call m_labels on
 * a unit's success until the destructor detaches it.
 */
#include "screens/CModifyPage.h"

#include "base/Language.h"
#include "base/MessageSeam.h"
#include "base/OperationLog.h"
#include "base/ProgramDirectory.h"
#include "controls/DialogUnits.h"
#include "records/CSqlManagement.h"
#include "screens/LabelPrinting.h"
#include "screens/ScreenSeams.h"

#include <QApplication>
#include <QSystemTrayIcon>

#include <cstring>
#include <set>

namespace {

// The check box, Serial and MAC columns come first.
constexpr int kFirstStatusColumn = 3;

// The check-box column is 60 wide and unsortable (key -1), MAC sorts by SortByMac, and status
// columns follow in setup order, so entry i lands at column 3 + i, which kFirstStatusColumn and
// the timer's column count rely on.
std::vector<ListColumn> Columns(const ModifyPageSetup& setup) {
    std::vector<ListColumn> columns{
        {"", 60, -1}, {"Serial", setup.serialWidth, -1}, {"MAC", setup.macWidth, SortByMac}};
    for (const StatusColumn& status : setup.statusColumns)
        columns.push_back({status.header, status.width, status.sortKey});
    return columns;
}

} // namespace

// The base class is built before m_setup, so Columns(setup) still reads the parameter before it is
// moved into the member.
CModifyPage::CModifyPage(ModifyPageSetup setup, QWidget* parent, CSqlManagement* store)
    : CDeviceListPage(setup.pageId, parent, Columns(setup), SortByMac, false, store),
      m_setup(std::move(setup)) {
    setObjectName(QString::fromLatin1(m_setup.objectName));
    // Every column of a modify page shows the hand cursor.
    std::set<int> handColumns;
    for (int column = 0; column < Grid()->columnCount(); ++column)
        handColumns.insert(column);
    SetHandColumns(std::move(handColumns));
    const DialogUnits& du = DialogUnits::Default();
    m_modify = MakePageButton("Modify", du.Rect(7, 5, 40, 18));
    m_modify->setObjectName(QStringLiteral("modifyButton"));
    connect(m_modify, &QPushButton::clicked, this, [this] { OnModify(); });
    const QRect search = m_setup.hiddenSearchUnits;
    // The hidden Search button's rectangle comes from the setup in dialog units and is converted
    // like the fixed buttons.
    m_hiddenSearch =
        MakePageButton("Search", du.Rect(search.x(), search.y(), search.width(), search.height()));
    m_hiddenSearch->hide();
    // The timeout passes kRefreshTimer so that OnTimer's id check lets the tick through.
    connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(kRefreshTimer); });
    m_retry = MakePageButton("Retry failed", du.Rect(102, 5, 60, 18));
    m_retry->setObjectName(QStringLiteral("retryFailedButton"));
    connect(m_retry, &QPushButton::clicked, this, [this] { OnRetryFailed(); });
    m_stopProvisioning = MakePageButton("Stop provisioning", du.Rect(164, 5, 70, 18));
    m_stopProvisioning->setObjectName(QStringLiteral("stopProvisioningButton"));
    m_stopProvisioning->hide();
    connect(m_stopProvisioning, &QPushButton::clicked, this, [this] { OnStopProvisioning(); });
    m_printLabels = MakePageButton("Print labels", du.Rect(236, 5, 52, 18));
    m_printLabels->setObjectName(QStringLiteral("printLabelsButton"));
    connect(m_printLabels, &QPushButton::clicked, this, [this] { OnPrintLabels(); });
    m_printOnSuccess =
        new QCheckBox(TranslateText(QStringLiteral("Print each label on success")), this);
    m_printOnSuccess->setObjectName(QStringLiteral("printOnSuccessSwitch"));
    m_printOnSuccess->setGeometry(du.Rect(256, 345, 140, 12));
    m_batch.SetSuccessHook(&m_labels);
    m_station.SetSuccessHook(&m_labels);
}

CModifyPage::~CModifyPage() {
    // The batch and the station are written as the page goes; no label is
    // printed for what they find then.
    m_batch.SetSuccessHook(nullptr);
    m_station.SetSuccessHook(nullptr);
}

void CModifyPage::OnPrintLabels() {
    std::vector<LabelRow> rows;
    // Only ticked rows whose MAC cell (column 2) parses exactly give a label; unparseable MACs are
    // skipped without a message.
    for (int r = 1; r <= DataRowCount(); ++r) {
        if (!RowChecked(r))
            continue;
        if (const std::optional<MacAddress> mac =
                MacAddress::ParseExact(CellText(r, 2).toStdString()))
            rows.push_back(m_labels.ValuesOf(*mac));
    }
    if (rows.empty()) {
        ShowMessage(TranslateText(std::string("Please select the devices!")),
                    MessageIcon::Exclamation, std::string());
        return;
    }
    // Checked after the selection, so an empty selection is reported first even when no batch has
    // armed the labels.
    if (!m_labels.Armed()) {
        ShowMessage(TranslateText(std::string("Labels carry the values a batch sent: submit the "
                                              "devices first!")),
                    MessageIcon::Exclamation, std::string());
        return;
    }
    if (!ChooseLabelPrinter(m_printer, this))
        return;
    if (!PrintLabels(m_printer, LoadLabelLayout(GetProgramDirectory()), rows))
        ShowMessage(TranslateText(std::string("The labels could not be printed!")),
                    MessageIcon::Exclamation, std::string());
}

void CModifyPage::ArmLabels(const PayloadPlan& plan) {
    std::string error;
    // The success callback tests the switch at the moment each unit succeeds and prints that one
    // row, reloading the layout each time; a failed Arm is only logged and the batch still goes
    // ahead without labels.
    const bool armed = m_labels.Arm(
        plan,
        [this](const LabelRow& row) {
            if (m_printOnSuccess->isChecked())
                PrintLabels(m_printer, LoadLabelLayout(GetProgramDirectory()), {row});
        },
        error);
    if (!armed)
        QV_DIAGNOSTIC(1, "labels: %s", error.c_str());
}

void CModifyPage::OnStopProvisioning() {
    m_station.Stop();
    m_stopProvisioning->hide();
    // The count area shows the station's own status line once it has stopped.
    CountText()->setText(QString::fromStdString(m_station.StatusLine()));
}

void CModifyPage::OnRetryFailed() {
    std::vector<MacAddress> devices;
    if (!RetryFailed(devices))
        return;
    // On success the timer follows only the retried devices, replacing the earlier selection.
    m_selected = devices;
    m_timer.start(m_setup.refreshMs);
}

void CModifyPage::FillRecordCells(int row, const ap_info_stu& record) {
    // The record's MAC is a fixed-size char array; strnlen bounds the read by its size, so a field
    // without a terminator still parses, and an unparseable MAC draws an empty progress bar.
    const std::optional<MacAddress> mac = MacAddress::ParseExact(
        std::string_view(record.mac, strnlen(record.mac, sizeof record.mac)));
    int column = kFirstStatusColumn;
    for (const StatusColumn& status : m_setup.statusColumns)
        SetStatusCell(row, column++, record.*status.listed,
                      mac ? Store().GetProgress(*mac, status.file) : TransferProgress{});
}

void CModifyPage::OnModify() {
    CollectCheckedDevices();
    // With refuseEmptySelection off, the dialog opens even for an empty selection.
    if (m_selected.empty() && m_setup.refuseEmptySelection) {
        ShowMessage(TranslateText(std::string("Please select the devices!")),
                    MessageIcon::Exclamation, std::string());
        return;
    }
    {
        const OpenedSubmissionDialog dialog = m_setup.openDialog(m_selected, this, &Store());
        RunModalDialog(*dialog.window);
        const SubmittedBatchSource& submitted = *dialog.submitted;
        // An empty batch (dialog closed without submitting) skips the labels, batch and station,
        // but the timer still starts below.
        if (!submitted.Batch().Empty()) {
            ArmLabels(submitted.SubmittedInput());
            BeginBatch(submitted.Batch(), submitted.Reserved());
            if (submitted.KeepProvisioning()) {
                // The provision-again choice is handed to the station before it starts.
                m_station.ProvisionAgain(submitted.ProvisionAgain());
                StartBenchStation(m_station, submitted.SubmittedInput(), submitted.Batch(),
                                  m_stopProvisioning);
            }
        }
    }
    m_timer.start(m_setup.refreshMs);
}

void CModifyPage::OnTimer(int timerId) {
    // Only the page's own refresh id is handled; any other id is ignored.
    if (timerId != kRefreshTimer)
        return;
    for (const MacAddress& mac : m_selected) {
        int column = kFirstStatusColumn;
        for (const StatusColumn& cell : m_setup.statusColumns) {
            // current is a store member-function pointer, so each column asks the store its own
            // status for this MAC.
            const int status = (Store().*cell.current)(mac);
            const TransferProgress progress = Store().GetProgress(mac, cell.file);
            UpdateStatusCell(mac.Text(), column++, status, &progress);
        }
    }
    // A notice comes only on the tick where every job of the open batch has become final.
    if (const std::optional<QString> notice = PollBatch())
        ShowNotice(*notice, CountText());
    FollowBenchStation(m_station);
}

void CModifyPage::BeginBatch(BatchReport batch, std::shared_ptr<ReservedReport> reserved) {
    m_batch.Begin(std::move(batch), std::move(reserved));
}

std::optional<QString> CModifyPage::PollBatch() {
    // No open batch, or any job still not final, yields nothing; once all are final the report is
    // written and, e.g., 5 succeeded and 2 failed give "Batch done: 5 succeeded, 2 failed".
    if (!m_batch.Open())
        return std::nullopt;
    m_batch.Poll();
    if (!m_batch.AllFinal())
        return std::nullopt;
    m_batch.Write();
    return QString::fromStdString(TranslateText(std::string("Batch done: %1 succeeded, %2 failed")))
        .arg(m_batch.Report().SucceededCount())
        .arg(m_batch.Report().FailedCount());
}

bool CModifyPage::RetryFailed(std::vector<MacAddress>& devices) {
    // Polling first makes the failed rows reflect the latest statuses before they are counted,
    // e.g. 3 rows ask "Retry the 3 failed devices of the last batch?".
    m_batch.Poll();
    const std::vector<BatchRow> rows = m_batch.FailedRows();
    if (rows.empty()) {
        ShowMessage(TranslateText(std::string("No failed device in the last batch!")),
                    MessageIcon::Exclamation, std::string());
        return false;
    }
    const std::string question =
        QString::fromStdString(
            TranslateText(std::string("Retry the %1 failed devices of the last batch?")))
            .arg(rows.size())
            .toStdString();
    if (ShowMessage(question, MessageIcon::Question, std::string()) != MessageAnswer::Ok)
        return false;
    if (!m_batch.Retry(CurrentDeviceLink(), rows, GetProgramDirectory()))
        return false;
    // devices is cleared and filled only once the retry was accepted, so it is untouched on every
    // false return.
    devices.clear();
    for (const BatchRow& row : rows)
        devices.push_back(row.mac);
    return true;
}

void CModifyPage::ShowNotice(const QString& text, CTStatic* countArea) {
    // The first visible tray icon found among the top-level windows' children takes the notice;
    // with none, the count area shows it, and with a null count area nothing is shown.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        for (QSystemTrayIcon* tray : window->findChildren<QSystemTrayIcon*>()) {
            if (tray->isVisible()) {
                tray->showMessage(QStringLiteral("Quorvantix"), text);
                return;
            }
        }
    }
    if (countArea != nullptr) {
        countArea->setText(text);
        countArea->update();
    }
}
