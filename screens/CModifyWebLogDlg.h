#pragma once

#include "screens/BatchFollower.h"
#include "screens/CDeviceListPage.h"
#include "screens/ScreenSeams.h"
#include "station/BenchStation.h"

#include <QTimer>

// The logo page (136): the logo job's state per device, Modify opens the logo
// submission dialog, and a 3-second timer then follows the logo status cells.
class CModifyWebLogDlg : public CDeviceListPage {
    Q_OBJECT
public:
    static constexpr int kRefreshTimer = 1000;
    static constexpr int kRefreshMs = 3000;

    explicit CModifyWebLogDlg(QWidget* parent, CSqlManagement* store = nullptr);

    void OnModify();
    void OnTimer(int timerId);
    // Sends the last batch's failed devices again, after one question.
    void OnRetryFailed();

    CTButtonPicture* ModifyButton() const { return m_modify; }
    CTButtonPicture* RetryButton() const { return m_retry; }
    CTButtonPicture* StopProvisioningButton() const { return m_stopProvisioning; }
    const BenchStation& Station() const { return m_station; }
    // Ends "Keep provisioning new devices" and writes the run's report.
    void OnStopProvisioning();
    const BatchFollower& Batch() const { return m_batch; }
    const QTimer& RefreshTimer() const { return m_timer; }

protected:
    void FillRecordCells(int row, const ap_info_stu& record) override;

private:
    CTButtonPicture* m_modify = nullptr;
    CTButtonPicture* m_hiddenSearch = nullptr;
    CTButtonPicture* m_retry = nullptr;
    CTButtonPicture* m_stopProvisioning = nullptr;
    BatchFollower m_batch;
    BenchStation m_station{CurrentDeviceLink(), Store()};
    QTimer m_timer;
};
