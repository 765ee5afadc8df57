// Status names, the final predicate and the status colours, as the store,
// the batch reports and the list pages share them.

#include "records/TransferStatus.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Each row pairs a code with its expected name, finality and colour; -1, 6 and 1000 are codes
// outside the named ones, which must give an empty name, count as not final and fall back to the
// grid text colour.
TEST(TransferStatus, NamesFinalAndColoursPerCode) {
    AppSettings skin;
    skin.gridTextColor = MakeColorRef(1, 2, 3);
    skin.textOnlineColor = MakeColorRef(0, 153, 0);
    skin.textUnlineColor = MakeColorRef(255, 128, 64);
    // Operating and TransmitFinish expect this fixed colour rather than one from the settings, and
    // the last check ties it to kBusyStatusColor, so a change to either shows up here.
    const ColorRef busy = MakeColorRef(28, 23, 255);
    const struct {
        int code;
        const char* name;
        bool final;
        ColorRef colour;
    } cases[] = {
        {WaitOperate, "WaitOperate", false, skin.gridTextColor},
        {Operating, "Operating", false, busy},
        {OperateSuccess, "OperateSuccess", true, skin.textOnlineColor},
        {OperateFail, "OperateFail", true, skin.textUnlineColor},
        {TransmitFinish, "TransmitFinish", false, busy},
        {TransmitFail, "TransmitFail", true, skin.textUnlineColor},
        {-1, "", false, skin.gridTextColor},
        {6, "", false, skin.gridTextColor},
        {1000, "", false, skin.gridTextColor},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::string(StatusName(c.code)), c.name) << c.code;
        EXPECT_EQ(IsFinalStatus(c.code), c.final) << c.code;
        EXPECT_EQ(StatusColor(c.code, skin), c.colour) << c.code;
    }
    EXPECT_EQ(kBusyStatusColor, busy);
}

} // namespace
