#pragma once

#include "screens/CModifyPage.h"

// The parameter page (137): both job states per device, Modify opens the
// parameter submission dialog for the checked rows, and a 2-second timer then
// follows the submitted devices' status cells.
class CModifyRouterInfoDlg : public CModifyPage {
    Q_OBJECT
public:
    explicit CModifyRouterInfoDlg(QWidget* parent, CSqlManagement* store = nullptr);
};
