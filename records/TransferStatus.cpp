#include "records/TransferStatus.h"

#include "base/Language.h"

std::string StatusText(int code) {
    if (code < WaitOperate || code > TransmitFail)
        return {};
    return TranslateText(std::string(StatusName(code)));
}

ColorRef StatusColor(int code, const AppSettings& settings) {
    switch (code) {
    case Operating:
    case TransmitFinish:
        return kBusyStatusColor;
    case OperateSuccess:
        return settings.textOnlineColor;
    case OperateFail:
    case TransmitFail:
        return settings.textUnlineColor;
    default:
        return settings.gridTextColor;
    }
}
