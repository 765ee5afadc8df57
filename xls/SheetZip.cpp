/*
 * Reads zip archives held in memory and builds new ones with libzip. The reader opens an archive
 * over the caller's buffer and then unpacks named entries one at a time. It keeps a running total
 * of bytes read, so entries read later get a smaller bound. The writer queues entries, and Finish
 * builds them into an in-memory buffer and copies its bytes out.
 */
#include "xls/SheetZip.h"

#include <algorithm>
#include <zip.h>

SheetZipReader::~SheetZipReader() {
    if (archive_)
        zip_discard(archive_);
}

bool SheetZipReader::Open(const std::string& bytes, std::string& error) {
    zip_error_t ze;
    zip_error_init(&ze);
    // Flag 0 tells libzip not to free the caller's buffer, which is why bytes must outlive the
    // reader.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &ze);
    if (!source) {
        zip_error_fini(&ze);
        error = "not a zip archive";
        return false;
    }
    archive_ = zip_open_from_source(source, ZIP_RDONLY, &ze);
    if (!archive_) {
        // When the open fails, libzip has not taken the source, so it is freed here.
        zip_source_free(source);
        error = zip_error_code_zip(&ze) == ZIP_ER_NOZIP
                    ? std::string("not a zip archive")
                    : "not a zip archive that can be read (" +
                          std::string(zip_error_strerror(&ze)) + ")";
        zip_error_fini(&ze);
        return false;
    }
    zip_error_fini(&ze);
    const zip_int64_t entries = zip_get_num_entries(archive_, 0);
    // A negative count is a libzip error and is refused along with too many entries.
    if (entries < 0 || size_t(entries) > kMaxEntries) {
        error = "the archive holds more than " + std::to_string(kMaxEntries) + " entries";
        return false;
    }
    return true;
}

bool SheetZipReader::Has(const std::string& name) const {
    return archive_ && zip_name_locate(archive_, name.c_str(), 0) >= 0;
}

bool SheetZipReader::Read(const std::string& name, std::string& out, std::string& error) {
    out.clear();
    const zip_int64_t index = archive_ ? zip_name_locate(archive_, name.c_str(), 0) : -1;
    if (index < 0) {
        error = "the archive has no " + name;
        return false;
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, zip_uint64_t(index), 0, &st) != 0) {
        error = name + " is damaged";
        return false;
    }
    // The bound is what is left of both budgets. Example: after 50 MiB has been read, the bound is
    // min(32, 64 - 50) = 14 MiB. totalRead_ grows only by at most this bound, so the subtraction
    // cannot wrap.
    const size_t bound = std::min(kMaxEntryBytes, kMaxTotalBytes - totalRead_);
    const std::string tooLarge = name + " unpacks to more than " +
                                 std::to_string(kMaxEntryBytes >> 20) + " MiB (" +
                                 std::to_string(kMaxTotalBytes >> 20) + " MiB in all)";
    // The declared size is trusted only to refuse early, and only when libzip reports it as valid.
    if ((st.valid & ZIP_STAT_SIZE) && st.size > bound) {
        error = tooLarge;
        return false;
    }
    zip_file_t* file = zip_fopen_index(archive_, zip_uint64_t(index), 0);
    if (!file) {
        error = name + " cannot be unpacked (" + std::string(zip_strerror(archive_)) + ")";
        return false;
    }
    // Read in steps, never past the bound, whatever the entry declared.
    char buf[65536];
    bool ok = true;
    for (;;) {
        const zip_int64_t n = zip_fread(file, buf, sizeof buf);
        if (n < 0) {
            error = name + " cannot be unpacked (" + std::string(zip_file_strerror(file)) + ")";
            ok = false;
            break;
        }
        if (n == 0)
            break;
        // The check comes before the append, so out never holds more than bound bytes.
        if (out.size() + size_t(n) > bound) {
            error = tooLarge;
            ok = false;
            break;
        }
        out.append(buf, size_t(n));
    }
    zip_fclose(file);
    // A failed read leaves out empty and adds nothing to totalRead_.
    if (!ok) {
        out = std::string();
        return false;
    }
    totalRead_ += out.size();
    return true;
}

void SheetZipWriter::Add(const std::string& name, std::string contents, bool stored) {
    entries_.push_back({name, std::move(contents), stored});
}

std::string SheetZipWriter::Finish() {
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &ze);
    zip_error_fini(&ze);
    if (!target)
        return {};
    // The extra reference keeps the buffer alive after zip_close, so its bytes can be read back
    // below and freed at the end.
    zip_source_keep(target);
    zip_error_init(&ze);
    zip_t* archive = zip_open_from_source(target, ZIP_TRUNCATE, &ze);
    zip_error_fini(&ze);
    bool ok = archive != nullptr;
    for (const Entry& e : entries_) {
        if (!ok)
            break;
        // The source refers to e.contents without copying it. The entries must stay until
        // zip_close, so entries_ is cleared only after that.
        zip_source_t* data = zip_source_buffer(archive, e.contents.data(), e.contents.size(), 0);
        const zip_int64_t index =
            data ? zip_file_add(archive, e.name.c_str(), data, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            // A source that zip_file_add did not take still belongs to the caller.
            if (data)
                zip_source_free(data);
            ok = false;
            break;
        }
        ok = zip_set_file_compression(archive, zip_uint64_t(index),
                                      e.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) == 0;
    }
    if (archive) {
        if (ok)
            ok = zip_close(archive) == 0;
        if (!ok)
            zip_discard(archive);
    }
    std::string bytes;
    zip_stat_t st;
    zip_stat_init(&st);
    // After closing, the source's size is that of the finished archive. A short read yields empty
    // bytes.
    if (ok && zip_source_stat(target, &st) == 0 && zip_source_open(target) == 0) {
        bytes.resize(size_t(st.size));
        const zip_int64_t n = zip_source_read(target, bytes.data(), st.size);
        zip_source_close(target);
        if (n < 0 || zip_uint64_t(n) != st.size)
            bytes.clear();
    }
    zip_source_free(target);
    entries_.clear();
    return bytes;
}
