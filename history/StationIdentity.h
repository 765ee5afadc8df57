#pragma once

#include <string>

// Who and where an attempt was made, for the history records.

// The station name: stationOption (the --station value) when not empty, else
// [Station] Name= of the program folder's Setting.ini when not empty, else
// the host name.
std::string StationName(const std::string& stationOption, const std::string& programDirectory);
// The same rule over values already looked up.
std::string ChooseStationName(const std::string& stationOption, const std::string& iniName,
                              const std::string& hostName);

// The operator: the login name of the real user (SUDO_USER when run as root
// through sudo, else the account name of getuid()), else operatorOption (the
// --operator value) when no login name can be found.
std::string OperatorName(const std::string& operatorOption);
// The same rule over values already looked up; an empty text is "not found".
// sudoUser counts only when runningAsRoot.
std::string ChooseOperatorName(const std::string& sudoUser, bool runningAsRoot,
                               const std::string& accountName, const std::string& operatorOption);
