#pragma once

#include "records/TransferProgress.h"
#include "screens/BatchFollower.h"
#include "screens/BenchStation.h"
#include "screens/CDeviceListPage.h"
#include "screens/SubmittedBatchSource.h"

#include <QDialog>
#include <QRect>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A submission dialog a modify page opened, not yet run.
struct OpenedSubmissionDialog {
    std::unique_ptr<QDialog> window;
    const SubmittedBatchSource* submitted = nullptr;
};

using SubmissionDialogFactory = std::function<OpenedSubmissionDialog(
    const std::vector<std::string>& devices, QWidget* parent, CSqlManagement* store)>;

// The factory of a dialog class taking (devices, parent, store).
template <class Dialog> SubmissionDialogFactory SubmissionDialogOf() {
    return [](const std::vector<std::string>& devices, QWidget* parent, CSqlManagement* store) {
        auto dialog = std::make_unique<Dialog>(devices, parent, store);
        const SubmittedBatchSource* submitted = dialog.get();
        return OpenedSubmissionDialog{std::move(dialog), submitted};
    };
}

// A status column of a modify page: header, width and order, the record field
// the list fills it from, the store's current status the timer follows, and
// the file whose progress draws its bar.
struct StatusColumn {
    const char* header;
    int width;
    int sortKey;
    std::int32_t ap_info_stu::*listed;
    int (CSqlManagement::*current)(const std::string& macText);
    TransferFile file;
};

struct ModifyPageSetup {
    int pageId;
    const char* objectName;
    // The widths of the Serial and MAC columns, after the check-box column.
    int serialWidth;
    int macWidth;
    // The columns from the fourth on.
    std::vector<StatusColumn> statusColumns;
    int refreshMs;
    // The hidden Search button, in dialog units.
    QRect hiddenSearchUnits;
    // Modify without checked rows: "Please select the devices!" instead of
    // the dialog.
    bool refuseEmptySelection;
    SubmissionDialogFactory openDialog;
};

// A modify page: the job states of each device, Modify opens the page's
// submission dialog for the checked rows, and a timer then follows the
// submitted devices' status cells, the batch and "Keep provisioning new
// devices".
class CModifyPage : public CDeviceListPage {
    Q_OBJECT
public:
    static constexpr int kRefreshTimer = 1000;

    CModifyPage(ModifyPageSetup setup, QWidget* parent, CSqlManagement* store);

    void OnModify();
    void OnTimer(int timerId);
    // Sends the last batch's failed devices again, after one question.
    void OnRetryFailed();
    // Ends "Keep provisioning new devices" and writes the run's report.
    void OnStopProvisioning();

    CTButtonPicture* ModifyButton() const { return m_modify; }
    CTButtonPicture* HiddenSearchButton() const { return m_hiddenSearch; }
    CTButtonPicture* RetryButton() const { return m_retry; }
    CTButtonPicture* StopProvisioningButton() const { return m_stopProvisioning; }
    const CBenchStation& Station() const { return m_station; }
    const BatchFollower& Batch() const { return m_batch; }
    const QTimer& RefreshTimer() const { return m_timer; }

protected:
    void FillRecordCells(int row, const ap_info_stu& record) override;

private:
    ModifyPageSetup m_setup;
    CTButtonPicture* m_modify = nullptr;
    CTButtonPicture* m_hiddenSearch = nullptr;
    CTButtonPicture* m_retry = nullptr;
    CTButtonPicture* m_stopProvisioning = nullptr;
    BatchFollower m_batch;
    CBenchStation m_station;
    QTimer m_timer;
};
