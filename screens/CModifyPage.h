#pragma once

#include "records/TransferProgress.h"
#include "screens/CDeviceListPage.h"
#include "screens/ScreenSeams.h"
#include "screens/SubmittedBatchSource.h"
#include "station/BatchRun.h"
#include "station/BenchStation.h"
#include "station/UnitSuccessHook.h"

#include <QCheckBox>
#include <QDialog>
#include <QPrinter>
#include <QRect>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A submission dialog a modify page opened, not yet run.
struct OpenedSubmissionDialog {
    std::unique_ptr<QDialog> window;
    const SubmittedBatchSource* submitted = nullptr;
};

using SubmissionDialogFactory = std::function<OpenedSubmissionDialog(
    const std::vector<MacAddress>& devices, QWidget* parent, CSqlManagement* store)>;

// The factory of a dialog class taking (devices, parent, store).
template <class Dialog> SubmissionDialogFactory SubmissionDialogOf() {
    return [](const std::vector<MacAddress>& devices, QWidget* parent, CSqlManagement* store) {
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
    int (CSqlManagement::*current)(const MacAddress& mac);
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
    ~CModifyPage() override;

    void OnModify();
    void OnTimer(int timerId);
    // Sends the last batch's failed devices again, after one question.
    void OnRetryFailed();
    // Ends "Keep provisioning new devices" and writes the run's report.
    void OnStopProvisioning();
    // "Print labels": the labels of the ticked units, with the values of the
    // batch they were sent, on the printer the operator chooses.
    void OnPrintLabels();

    CTButtonPicture* ModifyButton() const { return m_modify; }
    CTButtonPicture* HiddenSearchButton() const { return m_hiddenSearch; }
    CTButtonPicture* RetryButton() const { return m_retry; }
    CTButtonPicture* StopProvisioningButton() const { return m_stopProvisioning; }
    CTButtonPicture* PrintLabelsButton() const { return m_printLabels; }
    // "Print each label as its unit succeeds", on the printer last chosen
    // (else the system's default printer).
    QCheckBox* PrintOnSuccessSwitch() const { return m_printOnSuccess; }
    // The values the labels of the last batch's units are made from.
    const UnitSuccessHook& LabelValues() const { return m_labels; }
    QPrinter& LabelPrinter() { return m_printer; }
    const BenchStation& Station() const { return m_station; }
    // The page's last batch, followed on its timer until every job is final,
    // then written to its report and announced; written with the statuses as
    // they stand when the page goes (the program ends) before that.
    const BatchRun& Batch() const { return m_batch; }
    // Starts following batch (an open earlier batch is written first).
    void BeginBatch(BatchReport batch, std::shared_ptr<ReservedReport> reserved = {});
    // Updates the open batch; once every job is final, writes its report and
    // returns "Batch done: N succeeded, M failed".
    std::optional<QString> PollBatch();
    // "Retry failed": asks "Retry the N failed devices of the last batch?"
    // and on OK starts them again with the same files through the device
    // link; devices receives their MACs. False when there was nothing to
    // send (told), the operator cancelled or the retry was refused.
    bool RetryFailed(std::vector<MacAddress>& devices);
    // Shows the notice as a tray message when the program has a visible
    // tray icon, else as the count area's text.
    static void ShowNotice(const QString& text, CTStatic* countArea);
    const QTimer& RefreshTimer() const { return m_timer; }

protected:
    void FillRecordCells(int row, const ap_info_stu& record) override;

private:
    // Reads the values of the submitted batch's units for their labels.
    void ArmLabels(const PayloadPlan& plan);

    ModifyPageSetup m_setup;
    CTButtonPicture* m_modify = nullptr;
    CTButtonPicture* m_hiddenSearch = nullptr;
    CTButtonPicture* m_retry = nullptr;
    CTButtonPicture* m_stopProvisioning = nullptr;
    CTButtonPicture* m_printLabels = nullptr;
    QCheckBox* m_printOnSuccess = nullptr;
    UnitSuccessHook m_labels;
    QPrinter m_printer;
    BatchRun m_batch{Store()};
    BenchStation m_station{CurrentDeviceLink(), Store()};
    QTimer m_timer;
};
