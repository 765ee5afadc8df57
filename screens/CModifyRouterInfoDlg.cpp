/*
 * Runs the parameter page: the constructor places the Modify, Retry failed and Stop provisioning
 * buttons and gives the page's store to the batch follower and the bench station. OnModify
 * collects the checked devices, runs the parameter submission dialog modally and, when a batch was
 * submitted, starts following it (and the bench station when asked), then starts the refresh
 * timer. OnTimer rewrites the logo and parameter cells of m_selected from the store, polls the
 * batch for a notice and follows the station. OnRetryFailed swaps m_selected for the retried
 * devices.
 */
#include "screens/CModifyRouterInfoDlg.h"

#include "base/Language.h"
#include "base/MessageSeam.h"
#include "controls/DialogUnits.h"
#include "records/CSqlManagement.h"
#include "screens/CModifyRouterInfoConfigDlg.h"
#include "screens/ScreenSeams.h"

#include <cstring>

namespace {

// Cells 3 and 4, filled by FillRecordCells and OnTimer, hold the logo and parameter job states;
// each column sorts by its own status order.
std::vector<ListColumn> ParameterColumns() {
    return {{"", 60, -1},
            {"Serial", 60, -1},
            {"MAC", 260, SortByMac},
            {"LogoStatus", 120, SortByLogStatus},
            {"ParaStatus", 120, SortByParaStatus}};
}

} // namespace

CModifyRouterInfoDlg::CModifyRouterInfoDlg(QWidget* parent, CSqlManagement* store)
    : CDeviceListPage(kParameterPage, parent, ParameterColumns(), SortByMac, false, store) {
    setObjectName(QStringLiteral("parameterPage"));
    SetHandColumns({0, 1, 2, 3, 4});
    const DialogUnits& du = DialogUnits::Default();
    m_modify = MakePageButton("Modify", du.Rect(7, 5, 40, 18));
    m_modify->setObjectName(QStringLiteral("modifyButton"));
    connect(m_modify, &QPushButton::clicked, this, [this] { OnModify(); });
    m_hiddenSearch = MakePageButton("Search", du.Rect(49, 5, 40, 18));
    m_hiddenSearch->hide();
    connect(&m_timer, &QTimer::timeout, this, [this] { OnTimer(kRefreshTimer); });
    m_retry = MakePageButton("Retry failed", du.Rect(102, 5, 60, 18));
    m_retry->setObjectName(QStringLiteral("retryFailedButton"));
    connect(m_retry, &QPushButton::clicked, this, [this] { OnRetryFailed(); });
    m_stopProvisioning = MakePageButton("Stop provisioning", du.Rect(164, 5, 70, 18));
    m_stopProvisioning->setObjectName(QStringLiteral("stopProvisioningButton"));
    m_stopProvisioning->hide();
    connect(m_stopProvisioning, &QPushButton::clicked, this, [this] { OnStopProvisioning(); });
    // The batch follower and the bench station are given the page's store, the same one the list
    // and OnTimer read.
    m_batch.SetStore(&Store());
    m_station.SetStore(&Store());
}

void CModifyRouterInfoDlg::OnStopProvisioning() {
    m_station.Stop();
    m_stopProvisioning->hide();
    CountText()->setText(m_station.StatusLine());
}

void CModifyRouterInfoDlg::OnRetryFailed() {
    std::vector<MacAddress> devices;
    // With nothing to retry, the followed devices and the timer stay as they were; otherwise the
    // retried devices become the ones OnTimer follows.
    if (!m_batch.RetryFailed(devices))
        return;
    m_selected = devices;
    m_timer.start(kRefreshMs);
}

void CModifyRouterInfoDlg::FillRecordCells(int row, const ap_info_stu& record) {
    // record.mac is a fixed-size field that may fill its whole size without a terminator, so
    // strnlen bounds the read; a text that does not parse as a MAC shows empty progress in both
    // cells.
    const std::optional<MacAddress> mac = MacAddress::ParseExact(
        std::string_view(record.mac, strnlen(record.mac, sizeof record.mac)));
    const auto progress = [&](TransferFile file) {
        return mac ? Store().GetProgress(*mac, file) : TransferProgress{};
    };
    SetStatusCell(row, 3, record.ap_log_status, progress(TransferFile::Logo));
    SetStatusCell(row, 4, record.ap_para_status, progress(TransferFile::Config));
}

void CModifyRouterInfoDlg::OnModify() {
    CollectCheckedDevices();
    if (m_selected.empty()) {
        ShowMessage(TranslateText(std::string("Please select the devices!")),
                    MessageIcon::Exclamation, std::string());
        return;
    }
    {
        // The dialog lives only in this block, so its results are read before it is destroyed; an
        // empty batch (cancelled, or nothing sent) starts neither the follower nor the station.
        CModifyRouterInfoConfigDlg dialog(m_selected, this, &Store());
        RunModalDialog(dialog);
        if (!dialog.LastResult().batch.Empty())
            m_batch.Begin(dialog.LastResult().batch, dialog.LastResult().reserved);
        if (!dialog.LastResult().batch.Empty() && dialog.KeepProvisioning()) {
            StartBenchStation(m_station, dialog.SubmittedInput(), dialog.LastResult().batch,
                              m_stopProvisioning);
        }
    }
    // The timer starts even when the dialog sent nothing, so the checked rows are refreshed
    // anyway.
    m_timer.start(kRefreshMs);
}

void CModifyRouterInfoDlg::OnTimer(int timerId) {
    if (timerId != kRefreshTimer)
        return;
    for (const MacAddress& mac : m_selected) {
        const int logo = Store().GetLogStatus(mac);
        const int para = Store().GetParaStatus(mac);
        const TransferProgress logoProgress = Store().GetProgress(mac, TransferFile::Logo);
        const TransferProgress paraProgress = Store().GetProgress(mac, TransferFile::Config);
        UpdateStatusCell(mac.Text(), 3, logo, &logoProgress);
        UpdateStatusCell(mac.Text(), 4, para, &paraProgress);
    }
    if (const std::optional<QString> notice = m_batch.Poll())
        BatchFollower::ShowNotice(*notice, CountText());
    FollowBenchStation(m_station);
}
