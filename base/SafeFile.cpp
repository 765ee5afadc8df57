/*
 * Writes the program's own files with POSIX calls, so a final path component is never followed as
 * a symbolic link and new files start at mode 0600. Appends go through OpenForAppend, which
 * refuses anything but a regular file. Whole-file writes go to a fresh mkostemp name that is
 * renamed into place. Numbered files take the first name O_EXCL can create. WriteAll is the shared
 * loop beneath all three, retrying short and interrupted writes.
 */
#include "base/SafeFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// write may accept fewer bytes than asked, so the view advances by what was written; a zero return
// counts as failure, so the loop cannot spin.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool IsRealFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

int OpenForAppend(const std::string& path) {
    // O_NONBLOCK: a FIFO planted at the name must not hold the open; it is
    // refused by the type check right after.
    const int fd = ::open(
        path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        return -1;
    struct stat st {};
    const int flags = ::fcntl(fd, F_GETFL);
    // O_NONBLOCK is cleared only once the file is known to be regular, so later writes block
    // normally; a failing fstat or fcntl closes the descriptor.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool WriteAllTo(int fd, std::string_view bytes) {
    return WriteAll(fd, bytes);
}

bool AppendToFile(const std::string& path, std::string_view bytes) {
    const int fd = OpenForAppend(path);
    if (fd < 0)
        return false;
    const bool ok = WriteAll(fd, bytes);
    // close is checked too, since it can report a deferred write error; either failure makes the
    // result false.
    return ::close(fd) == 0 && ok;
}

bool WriteWholeFile(const std::string& path, std::string_view bytes) {
    if (path.empty() || path.back() == '/')
        return false;
    std::vector<char> name(path.begin(), path.end());
    // /a/b.xml becomes /a/b.xml.new-XXXXXX and mkostemp replaces the six X's, so the temporary
    // lies in the same folder and rename stays on one file system.
    for (const char c : std::string_view(".new-XXXXXX"))
        name.push_back(c);
    name.push_back('\0');
    // mkostemp creates with O_CREAT|O_EXCL and mode 0600: an existing name,
    // link or not, is never opened.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, bytes);
    ok = ::close(fd) == 0 && ok;
    // rename replaces whatever is at path, a link included, without following it.
    if (ok)
        ok = ::rename(name.data(), path.c_str()) == 0;
    // Any failed step removes the temporary name; path itself was never opened.
    if (!ok)
        ::unlink(name.data());
    return ok;
}

std::string WriteNewNumberedFile(const std::string& stem, const std::string& suffix,
                                 std::string_view bytes) {
    for (int n = 1; n <= 1000; ++n) {
        // n = 1 gives stem + suffix, n = 2 gives stem-2 + suffix, and so on up to stem-1000 +
        // suffix.
        const std::string path = stem + (n > 1 ? "-" + std::to_string(n) : std::string()) + suffix;
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue; // taken, by a file or a link: the next name
            // Any error other than EEXIST, such as a missing folder or a denied permission, ends
            // the search at once.
            return {};
        }
        bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, bytes);
        ok = ::close(fd) == 0 && ok;
        if (!ok) {
            ::unlink(path.c_str());
            return {};
        }
        return path;
    }
    return {};
}

bool MakeFolders(const std::string& path) {
    if (path.empty())
        return false;
    std::string prefix;
    std::size_t at = 0;
    // Each prefix ending before a slash is tried, then the whole path. For a/b/ that is a and a/b;
    // a/b/ itself, and any prefix ending in '/' from a doubled slash, is skipped.
    while (at <= path.size()) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            slash = path.size();
        prefix = path.substr(0, slash);
        at = slash + 1;
        if (prefix.empty() || prefix.back() == '/')
            continue;
        // EEXIST is accepted for any prefix whatever it is; only the final lstat decides the
        // result.
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    std::string whole = path;
    // Trailing slashes are dropped because lstat on link/ would follow the link; the final name
    // itself is examined instead.
    while (whole.size() > 1 && whole.back() == '/')
        whole.pop_back();
    return IsRealFolder(whole);
}
