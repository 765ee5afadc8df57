#include "screens/OperatorPages.h"

#include "screens/CHistoryPage.h"
#include "screens/CModifyRouterInfoDlg.h"
#include "screens/CModifyWebLogDlg.h"
#include "screens/CStatusDlg.h"

// Each call makes a new page widget parented to host, one per known page id. Any other id yields
// null, which the page host replaces with an empty page.
CTPage* MakeOperatorPage(int pageId, QWidget* host) {
    switch (pageId) {
    case CTPage::kStatusPage:
        return new CStatusDlg(host);
    case CTPage::kParameterPage:
        return new CModifyRouterInfoDlg(host);
    case CTPage::kLogoPage:
        return new CModifyWebLogDlg(host);
    case CTPage::kHistoryPage:
        return new CHistoryPage(host);
    default:
        return nullptr;
    }
}
