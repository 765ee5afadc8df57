#include "screens/CModifyRouterInfoDlg.h"

#include "records/CSqlManagement.h"
#include "screens/CModifyRouterInfoConfigDlg.h"

namespace {

ModifyPageSetup ParameterPage() {
    return {
        .pageId = CTPage::kParameterPage,
        .objectName = "parameterPage",
        .columns = {{"", 60, -1},
                    {"Serial", 60, -1},
                    {"MAC", 260, SortByMac},
                    {"LogoStatus", 120, SortByLogStatus},
                    {"ParaStatus", 120, SortByParaStatus}},
        .handColumns = {0, 1, 2, 3, 4},
        .followed = {{3, &ap_info_stu::ap_log_status, &CSqlManagement::GetLogStatus,
                      TransferFile::Logo},
                     {4, &ap_info_stu::ap_para_status, &CSqlManagement::GetParaStatus,
                      TransferFile::Config}},
        .refreshMs = 2000,
        .hiddenSearchUnits = QRect(49, 5, 40, 18),
        .refuseEmptySelection = true,
        .openDialog = SubmissionDialogOf<CModifyRouterInfoConfigDlg>(),
    };
}

} // namespace

CModifyRouterInfoDlg::CModifyRouterInfoDlg(QWidget* parent, CSqlManagement* store)
    : CModifyPage(ParameterPage(), parent, store) {}
