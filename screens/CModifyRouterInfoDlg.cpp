#include "screens/CModifyRouterInfoDlg.h"

#include "records/CSqlManagement.h"
#include "screens/CModifyRouterInfoConfigDlg.h"

namespace {

ModifyPageSetup ParameterPage() {
    return {
        .pageId = CTPage::kParameterPage,
        .objectName = "parameterPage",
        .serialWidth = 60,
        .macWidth = 260,
        .statusColumns = {{"LogoStatus", 120, SortByLogStatus, &ap_info_stu::ap_log_status,
                           &CSqlManagement::GetLogStatus, TransferFile::Logo},
                          {"ParaStatus", 120, SortByParaStatus, &ap_info_stu::ap_para_status,
                           &CSqlManagement::GetParaStatus, TransferFile::Config}},
        .refreshMs = 2000,
        .hiddenSearchUnits = QRect(49, 5, 40, 18),
        .refuseEmptySelection = true,
        .openDialog = SubmissionDialogOf<CModifyRouterInfoConfigDlg>(),
    };
}

} // namespace

CModifyRouterInfoDlg::CModifyRouterInfoDlg(QWidget* parent, CSqlManagement* store)
    : CModifyPage(ParameterPage(), parent, store) {}
