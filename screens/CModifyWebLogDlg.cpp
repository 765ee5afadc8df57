#include "screens/CModifyWebLogDlg.h"

#include "records/CSqlManagement.h"
#include "screens/CModifyWebLogConfigDlg.h"

namespace {

ModifyPageSetup LogoPage() {
    return {
        .pageId = CTPage::kLogoPage,
        .objectName = "logoPage",
        .serialWidth = 120,
        .macWidth = 264,
        .statusColumns = {{"Status", 160, SortByLogStatus, &ap_info_stu::ap_log_status,
                           &CSqlManagement::GetLogStatus, TransferFile::Logo}},
        .refreshMs = 3000,
        .hiddenSearchUnits = QRect(60, 6, 40, 18),
        // This page opens its dialog also for an empty selection.
        .refuseEmptySelection = false,
        .openDialog = SubmissionDialogOf<CModifyWebLogConfigDlg>(),
    };
}

} // namespace

CModifyWebLogDlg::CModifyWebLogDlg(QWidget* parent, CSqlManagement* store)
    : CModifyPage(LogoPage(), parent, store) {}
