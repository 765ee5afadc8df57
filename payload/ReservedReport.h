#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

// The two files of a batch report, Log/<date>/batch-<HHMMSS>.csv and .json,
// made before the batch sends anything, with disk space set aside for its
// rows: a disk that other files fill while the batch runs cannot lose the
// record of it. Both are new files (O_EXCL, 0600, never through a link); a
// name already taken gets "-2", "-3", ... Until the report is written they
// are empty. Not thread-safe; one owner.
class ReservedReport {
public:
    // Room set aside per row in each file. A row holds two paths of at most
    // 259 bytes, two SHA-256 texts, times, counters, statuses and a few short
    // identifying values of the subscriber: about 1 KiB as JSON, less as CSV.
    static constexpr std::size_t kBytesPerRow = 4096;
    // Room for the parts of each file that do not depend on the rows.
    static constexpr std::size_t kHeaderBytes = 4096;

    ReservedReport() = default;
    // Closes the files; files never written are removed.
    ~ReservedReport();
    ReservedReport(const ReservedReport&) = delete;
    ReservedReport& operator=(const ReservedReport&) = delete;

    // Makes both files under <programDirectory>Log/<date of started>/ and
    // reserves room for rows rows. False, leaving nothing behind, when the
    // folder or a file cannot be made or the disk lacks the room.
    bool Create(const std::string& programDirectory, std::chrono::system_clock::time_point started,
                std::size_t rows);
    // Grows the room to rows rows (never shrinks it). False when the disk
    // lacks the room; what was reserved before stays.
    bool Reserve(std::size_t rows);
    // Writes the texts over the files from their start and cuts each to its
    // text's length. True when both were written whole.
    bool Write(std::string_view csv, std::string_view json);

    bool Created() const { return jsonFd_ >= 0; }
    std::size_t ReservedBytes() const { return reservedBytes_; }
    std::string JsonPath() const { return base_ + ".json"; }
    std::string CsvPath() const { return base_ + ".csv"; }

private:
    void Close(bool remove);

    std::string base_;
    int csvFd_ = -1, jsonFd_ = -1;
    std::size_t reservedBytes_ = 0;
    bool written_ = false;
};
