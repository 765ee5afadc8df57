#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

struct zip;
struct zip_source;

// A zip archive held in memory, read within bounds: the entry count is taken
// from the central directory before anything is inflated, an entry whose
// declared size is over the bound is refused unread, and every entry is read
// only up to the bound whatever it declares (a lying header cannot make it
// inflate more). Any thread; one owner.
class SheetZipReader {
public:
    static constexpr size_t kMaxEntries = 4096;
    static constexpr size_t kMaxEntryBytes = size_t(32) << 20;
    static constexpr size_t kMaxTotalBytes = size_t(64) << 20;

    SheetZipReader() = default;
    ~SheetZipReader();
    SheetZipReader(const SheetZipReader&) = delete;
    SheetZipReader& operator=(const SheetZipReader&) = delete;

    // Opens the archive in bytes (which must outlive the reader). False with
    // error set when it is not a zip archive or has too many entries.
    bool Open(const std::string& bytes, std::string& error);
    bool Has(const std::string& name) const;
    // The entry's contents. False with error set when it is missing, damaged,
    // or its contents (or all read so far) exceed the bounds.
    bool Read(const std::string& name, std::string& out, std::string& error);

private:
    zip* archive_ = nullptr;
    size_t totalRead_ = 0;
};

// A zip archive built in memory: entries in the order added.
class SheetZipWriter {
public:
    // stored: kept uncompressed (the ODF "mimetype" entry must be).
    void Add(const std::string& name, std::string contents, bool stored = false);
    // The archive's bytes; empty on failure.
    std::string Finish();

private:
    struct Entry {
        std::string name;
        std::string contents;
        bool stored;
    };
    std::deque<Entry> entries_;
};
