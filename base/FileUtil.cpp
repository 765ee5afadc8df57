/*
 * Each helper opens the path without blocking and judges it by fstat on that same descriptor, so
 * the file whose type is checked is the file that is read. ReadDescriptor holds one descriptor and
 * its stat result for a single call and closes it on return. OpenedFileKind, GetFileSize and
 * ReadWholeFile build on it. InputFileProblem opens and checks on its own so that it can keep
 * errno for its reason text.
 */
#include "base/FileUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// An open descriptor for reading; closed with the object.
class ReadDescriptor {
public:
    // O_NONBLOCK: opening a FIFO with no writer returns at once instead of
    // waiting for one; the type check refuses it afterwards.
    explicit ReadDescriptor(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
        // A descriptor whose fstat fails is closed and counted as unopened, so IsRegular and Size
        // never read a stat result that was never filled.
        if (fd_ >= 0 && ::fstat(fd_, &st_) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~ReadDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    ReadDescriptor(const ReadDescriptor&) = delete;
    ReadDescriptor& operator=(const ReadDescriptor&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    bool IsRegular() const { return fd_ >= 0 && S_ISREG(st_.st_mode); }
    std::int64_t Size() const { return static_cast<std::int64_t>(st_.st_size); }
    int Fd() const { return fd_; }

private:
    int fd_;
    // Zero-initialised, so Size reads 0 and IsRegular is false whenever the open or fstat failed.
    struct stat st_ {};
};

} // namespace

FileKind OpenedFileKind(const std::string& path) {
    const ReadDescriptor in(path);
    if (!in.IsOpen())
        return FileKind::Missing;
    return in.IsRegular() ? FileKind::Regular : FileKind::Other;
}

std::int64_t GetFileSize(const std::string& path) {
    const ReadDescriptor in(path);
    // A regular file of size 0 and a path that cannot be opened both give 0.
    return in.IsRegular() && in.Size() > 0 ? in.Size() : 0;
}

bool HasSuffix(const std::string& path, const char* suffix) {
    const std::string_view s(suffix);
    return path.size() >= s.size() && std::string_view(path).substr(path.size() - s.size()) == s;
}

std::optional<std::string> ReadWholeFile(const std::string& path, std::size_t maxBytes) {
    const ReadDescriptor in(path);
    if (!in.IsRegular())
        return std::nullopt;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        // The total read never goes past maxBytes + 1 bytes. With maxBytes 10 and 8 bytes held,
        // want is 3. If 3 more bytes arrive, the eleventh byte shows the file is too long without
        // reading any further.
        const std::size_t want = std::min<std::size_t>(sizeof buffer, maxBytes + 1 - bytes.size());
        const ssize_t n = ::read(in.Fd(), buffer, want);
        // A read interrupted by a signal is retried instead of failing the whole file.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
        // Reaching maxBytes + 1 bytes means the file is larger than allowed, so nothing is
        // returned rather than a truncated prefix.
        if (bytes.size() > maxBytes)
            return std::nullopt;
    }
}

std::string InputFileProblem(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT ? std::string("no such file") : std::string(std::strerror(errno));
    struct stat st {};
    const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    return regular ? std::string() : std::string("not a regular file");
}
