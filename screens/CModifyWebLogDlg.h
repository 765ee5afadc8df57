#pragma once

#include "screens/CModifyPage.h"

// The logo page (136): the logo job's state per device, Modify opens the logo
// submission dialog, and a 3-second timer then follows the logo status cells.
class CModifyWebLogDlg : public CModifyPage {
    Q_OBJECT
public:
    explicit CModifyWebLogDlg(QWidget* parent, CSqlManagement* store = nullptr);
};
