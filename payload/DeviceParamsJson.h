#pragma once

#include "payload/DeviceParams.h"

#include <QJsonObject>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// DeviceParams from JSON, for scripted checks. The keys are the parameter
// sheet's column names: "mac", "WanName1".."WanName10", "vid1".., "pppUser1"..,
// "pppPassword1"..; "ssid_5g", "wlanPsk_5g", "ssid_2.4g", "wlanPsk_2.4g";
// "loid", "loidPassword", "ploamPassword", "loginPassword". "wanCount" (a
// number 0..10) gives the WAN connections in use; without it, the highest
// connection named. The older keys still read: "wanName", "vid", "pppUser",
// "pppPassword" as arrays of up to ten strings, "ssid5g", "wlanPsk5g",
// "ssid24g", "wlanPsk24g". A missing key is empty; numbers are taken as their
// decimal text. A text longer than its field is cut and flagged as
// overflowing. An unknown key or a wrongly typed value gives false with a
// reason naming the key in error.
bool DeviceParamsFromJson(const QJsonObject& object, DeviceParams& params, std::string& error);

// The record under the sheet's column names, as DeviceParamsFromJson reads
// it back: "wanCount", each WAN connection in use, the radio and GPON fields
// and the login password. Every text is written, secrets included: the
// caller keeps it where only the station reads it.
QJsonObject DeviceParamsToJson(const DeviceParams& params);

// The most records a parameter file may hold: as many as a sheet has rows.
inline constexpr std::size_t kMaxParamsRecords = 65535;

// Reads a file holding one object or an array of objects (a regular file of
// at most 16 MiB, at most kMaxParamsRecords records, refused before they are
// parsed). The reason names the file.
// The number of items of text's top-level array, counted without parsing and
// no further than just past limit; 1 when the top level is not an array.
std::size_t CountTopLevelItems(std::string_view text, std::size_t limit);

bool ReadDeviceParamsFile(const std::string& path, std::vector<DeviceParams>& records,
                          std::string& error);
