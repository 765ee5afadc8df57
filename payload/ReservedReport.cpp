#include "payload/ReservedReport.h"

#include "base/SafeFile.h"
#include "payload/BatchReport.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sets aside len bytes from the start of the file without changing its
// length (so a file still empty reads as empty); where the filesystem cannot
// do that, posix_fallocate, which writes its length as well.
bool Allocate(int fd, std::size_t len) {
    const auto bytes = static_cast<off_t>(len);
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, bytes) == 0)
        return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS)
        return false;
    return ::posix_fallocate(fd, 0, bytes) == 0;
}

bool WriteAt0(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return ::ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 && ::fdatasync(fd) == 0;
}

} // namespace

ReservedReport::~ReservedReport() {
    Close(!written_);
}

void ReservedReport::Close(bool remove) {
    for (int* fd : {&csvFd_, &jsonFd_}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    if (remove && !base_.empty()) {
        ::unlink(CsvPath().c_str());
        ::unlink(JsonPath().c_str());
    }
    base_.clear();
    reservedBytes_ = 0;
}

bool ReservedReport::Create(const std::string& programDirectory,
                            std::chrono::system_clock::time_point started, std::size_t rows) {
    Close(!written_);
    written_ = false;
    std::string dir, stem;
    if (!BatchReportPlace(programDirectory, started, dir, stem))
        return false;
    constexpr int kFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    // Two batches started in one second each keep their own pair of files;
    // a name taken by anything, a link included, is never opened.
    for (int n = 1; n < 1000 && jsonFd_ < 0; ++n) {
        const std::string base = dir + stem + (n > 1 ? "-" + std::to_string(n) : std::string());
        const int csv = ::open((base + ".csv").c_str(), kFlags, 0600);
        if (csv < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        const int json = ::open((base + ".json").c_str(), kFlags, 0600);
        if (json < 0) {
            const int error = errno;
            ::close(csv);
            ::unlink((base + ".csv").c_str());
            if (error == EEXIST)
                continue;
            return false;
        }
        base_ = base;
        csvFd_ = csv;
        jsonFd_ = json;
    }
    if (jsonFd_ < 0)
        return false;
    if (::fchmod(csvFd_, 0600) != 0 || ::fchmod(jsonFd_, 0600) != 0 || !Reserve(rows)) {
        Close(true);
        return false;
    }
    return true;
}

bool ReservedReport::Reserve(std::size_t rows) {
    if (!Created())
        return false;
    const std::size_t bytes = kHeaderBytes + rows * kBytesPerRow;
    if (bytes <= reservedBytes_)
        return true;
    if (!Allocate(csvFd_, bytes) || !Allocate(jsonFd_, bytes))
        return false;
    reservedBytes_ = bytes;
    return true;
}

bool ReservedReport::Write(std::string_view csv, std::string_view json) {
    if (!Created())
        return false;
    // Within the room reserved no block has to be found; a text larger than
    // the room is still written when the disk has the rest.
    const bool ok = WriteAt0(csvFd_, csv) && WriteAt0(jsonFd_, json);
    written_ = written_ || ok;
    return ok;
}
