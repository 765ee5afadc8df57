/*
 * Works out the station and operator names written into history records. Each name has a Choose
 * function that applies the precedence to values already looked up. A wrapper gathers those values
 * from the command-line option, Setting.ini, the host name, SUDO_USER and the password database.
 */
#include "history/StationIdentity.h"

#include "base/Settings.h"

#include <cstdlib>
#include <limits.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    // The array is zero-filled and gethostname is given one byte less than its size, so the last
    // byte always stays a terminator. On failure the result is empty and the caller falls through
    // to the next source.
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

std::string AccountName(uid_t uid) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no suggested size, and then 16384 bytes are used. An empty
    // result means "not found" to ChooseOperatorName.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_name)
        return {};
    return found->pw_name;
}

} // namespace

std::string ChooseStationName(const std::string& stationOption, const std::string& iniName,
                              const std::string& hostName) {
    if (!stationOption.empty())
        return stationOption;
    if (!iniName.empty())
        return iniName;
    return hostName;
}

std::string StationName(const std::string& stationOption, const std::string& programDirectory) {
    // Returning here first means neither Setting.ini nor the host name is read when --station was
    // given.
    if (!stationOption.empty())
        return stationOption;
    return ChooseStationName({}, GetSettingString(programDirectory, "Station", "Name", ""),
                             HostName());
}

std::string ChooseOperatorName(const std::string& sudoUser, bool runningAsRoot,
                               const std::string& accountName, const std::string& operatorOption) {
    // Example: SUDO_USER set and uid 0 gives the sudo user. The same SUDO_USER with a non-zero uid
    // is ignored and the account name is used.
    if (runningAsRoot && !sudoUser.empty())
        return sudoUser;
    if (!accountName.empty())
        return accountName;
    return operatorOption;
}

std::string OperatorName(const std::string& operatorOption) {
    const char* sudoUser = std::getenv("SUDO_USER");
    const uid_t uid = ::getuid();
    return ChooseOperatorName(sudoUser ? sudoUser : "", uid == 0, AccountName(uid), operatorOption);
}
