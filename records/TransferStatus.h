#pragma once

#include "base/Settings.h"

#include <cstdint>
#include <string>

// Status code of one job (configuration or logo) of one device.
enum ap_status : std::int32_t {
    WaitOperate = 0,
    Operating = 1,
    OperateSuccess = 2,
    OperateFail = 3,
    TransmitFinish = 4,
    TransmitFail = 5,
};

// The status name as the program shows it untranslated ("OperateSuccess"),
// so a report reads the same whatever the operator's language; "" outside 0..5.
constexpr const char* StatusName(int code) {
    constexpr const char* kNames[] = {"WaitOperate", "Operating",      "OperateSuccess",
                                      "OperateFail", "TransmitFinish", "TransmitFail"};
    return code >= WaitOperate && code <= TransmitFail ? kNames[code] : "";
}

// The translated text of a status code; empty outside 0..5.
std::string StatusText(int code);

// A file whose status changes no more by itself: the device's verdict
// arrived, or the transfer failed (TransmitFinish still waits for a verdict).
constexpr bool IsFinalStatus(int code) {
    return code == OperateSuccess || code == OperateFail || code == TransmitFail;
}

// The text colour of a status: blue while a file is under way, the skin's
// online colour on success, its offline colour on failure, its grid text
// colour otherwise.
inline constexpr ColorRef kBusyStatusColor = MakeColorRef(28, 23, 255);
ColorRef StatusColor(int code, const AppSettings& settings);
