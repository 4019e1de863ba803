/*
 * Extracts or checks one archive entry at a time. ExtractEntry picks the destination,
 * ReadEntryData picks a decoder from the entry's recorded method, encryption and sizes, and the
 * decoder hands its data to an EntrySink. A target is written under a temporary name and renamed
 * into place only once the data has been read and checked, so a failure before that leaves what
 * stood under the target name. The steps report failure as a text, and an empty text means
 * success.
 */
#include "EntryOutput.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libdeflate.h>
#include <zlib.h>

namespace unzip_library {

namespace {

// Chunks of this size keep zlib near its own speed on big entries; entries
// whose data fits are inflated whole by libdeflate, which is faster on them.
constexpr std::size_t kChunkSize = 1 << 20;

std::string SystemErrorText(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

// Gives "." for "a", "/" for "/a" and "/x" for "/x/a", so the result can be put before a further
// "/" and name.
std::string FolderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A new file beside the target, removed again unless Commit renamed it over
// the target.
class OutputFile {
public:
    explicit OutputFile(const EntryTask& task) : task_(task) {}
    ~OutputFile() { Abort(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the file in the target's own folder, because rename cannot move a file to another
    // file system.
    std::string Open() {
        // Shared by all threads of the process: together with the process id it gives each attempt
        // its own name, such as .kvunzip-42-7 for process 42 and count 7.
        static std::atomic<unsigned> counter{0};
        const std::string folder = FolderOf(task_.target);
        const mode_t mode = task_.executable ? 0777 : 0666;  // the umask applies
        for (int attempt = 0; attempt < 100; ++attempt) {
            temp_ = folder + "/.kvunzip-" + std::to_string(::getpid()) + "-" +
                    std::to_string(counter.fetch_add(1));
            fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (fd_ >= 0) return {};
            // Only a name already taken is worth another attempt; a missing folder or missing
            // rights would fail the same way each time.
            if (errno != EEXIST) break;
        }
        int error = errno;
        // The file under the last name tried is not ours, so the destructor must not find the name
        // and unlink it.
        temp_.clear();
        return SystemErrorText("cannot create a file in " + folder, error);
    }

    std::string Write(const unsigned char* data, std::size_t length) {
        while (length > 0) {
            // write may take only part of the data: when 4 of 10 bytes are taken, the pointer
            // moves on by 4 and the loop goes round for the other 6.
            ssize_t written = ::write(fd_, data, length);
            if (written < 0) {
                if (errno == EINTR) continue;
                return SystemErrorText("cannot write " + task_.target, errno);
            }
            data += written;
            length -= static_cast<std::size_t>(written);
        }
        return {};
    }

    std::string Commit() {
        // Set after the last write, which would otherwise move the modification time to now again.
        // The entry's time serves as access time too.
        struct timespec times[2] = {{task_.mtime, 0}, {task_.mtime, 0}};
        ::futimens(fd_, times);  // a file without its date is still a good file
        // A replaced file must not be lost to a crash right after the rename.
        if (task_.replacing && ::fsync(fd_) != 0)
            return SystemErrorText("cannot write " + task_.target, errno);
        // The descriptor is given up before close, even if close fails. A second close in Abort
        // could hit a file that another thread has meanwhile opened under the same number.
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) return SystemErrorText("cannot write " + task_.target, errno);
        if (::rename(temp_.c_str(), task_.target.c_str()) != 0)
            return SystemErrorText("cannot replace " + task_.target, errno);
        // An empty name marks the file as committed and leaves the destructor nothing to remove.
        temp_.clear();
        return {};
    }

private:
    // Runs from the destructor, so each early return in ExtractEntry removes the unfinished file.
    // After a successful Commit both conditions are false.
    void Abort() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (!temp_.empty()) ::unlink(temp_.c_str());
        temp_.clear();
    }

    // Only a reference: the task must outlive this object.
    const EntryTask& task_;
    std::string temp_;
    int fd_ = -1;
};

// Where the entry's data goes: the output file, or nowhere when only checked.
class EntrySink {
public:
    explicit EntrySink(OutputFile* file) : file_(file) {}
    std::string Write(const unsigned char* data, std::size_t length) {
        return file_ ? file_->Write(data, length) : std::string();
    }

private:
    OutputFile* file_;
};

std::string LibzipErrorText(const std::string& what, zip_error_t* error) {
    return what + ": " + zip_error_strerror(error);
}

// For codes that come without an error object, such as the result of zip_fclose, after which the
// file can no longer be asked. The text is copied before zip_error_fini releases what it may point
// to.
std::string LibzipErrorText(const std::string& what, int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = LibzipErrorText(what, &error);
    zip_error_fini(&error);
    return text;
}

// libzip's own read path: every method and encryption it knows; it checks the
// CRC itself after the last data and reports a mismatch on that read or in
// zip_fclose.
std::string ReadThroughLibzip(zip_file_t* file, const std::string& path, EntrySink& sink,
                              EntryBuffers& buffers) {
    std::string failure;
    for (;;) {
        zip_int64_t got = zip_fread(file, buffers.output.data(), buffers.output.size());
        if (got < 0) {
            failure = LibzipErrorText("damaged entry " + path, zip_file_get_error(file));
            break;
        }
        if (got == 0) break;
        failure = sink.Write(buffers.output.data(), static_cast<std::size_t>(got));
        if (!failure.empty()) break;
    }
    // Closes the file after a failure as well, but an earlier message is kept, as it is nearer to
    // the cause.
    int closed = zip_fclose(file);
    if (failure.empty() && closed != 0)
        failure = LibzipErrorText("damaged entry " + path, closed);
    return failure;
}

// The CRC and size check that the raw-stream paths do themselves.
std::string CheckInflated(const std::string& path, const zip_stat_t& stat, zip_uint64_t size,
                          uLong crc) {
    if (size != stat.size) return "damaged entry " + path + ": wrong length";
    if (crc != stat.crc) return "damaged entry " + path + ": CRC error";
    return {};
}

// Reads up to `length` bytes of the raw stream; fewer only at its end.
std::string ReadCompressed(zip_file_t* file, unsigned char* into, std::size_t length,
                           const std::string& path, std::size_t& got) {
    // One zip_fread may return less than asked for, so reads are added up until the block is full
    // or the stream ends. The caller compares the count with what it expected.
    got = 0;
    while (got < length) {
        zip_int64_t read = zip_fread(file, into + got, length - got);
        if (read < 0) return LibzipErrorText("damaged entry " + path, zip_file_get_error(file));
        if (read == 0) break;
        got += static_cast<std::size_t>(read);
    }
    return {};
}

// A deflated entry whose compressed and inflated data both fit the buffers.
std::string InflateWhole(zip_file_t* raw, const std::string& path, const zip_stat_t& stat,
                         EntrySink& sink, EntryBuffers& buffers) {
    std::size_t got = 0;
    // The whole compressed size is read into the input buffer without a bound of its own;
    // ReadEntryData comes here only when both sizes fit.
    std::string failure = ReadCompressed(raw, buffers.input.data(), stat.comp_size, path, got);
    if (!failure.empty()) return failure;
    if (got != stat.comp_size) return "damaged entry " + path + ": data cut short";
    std::size_t produced = 0;
    // The output limit is the recorded size, so a stream that inflates to more fails here. One
    // that inflates to less succeeds with a smaller count, which CheckInflated then refuses.
    libdeflate_result result =
        libdeflate_deflate_decompress(buffers.deflate, buffers.input.data(), got,
                                      buffers.output.data(), stat.size, &produced);
    if (result != LIBDEFLATE_SUCCESS) return "damaged entry " + path + ": invalid compressed data";
    uLong crc = libdeflate_crc32(0, buffers.output.data(), produced);
    failure = CheckInflated(path, stat, produced, crc);
    if (!failure.empty()) return failure;
    return sink.Write(buffers.output.data(), produced);
}

// A deflated entry of any size, inflated in fixed chunks.
std::string InflateStreaming(zip_file_t* raw, const std::string& path, const zip_stat_t& stat,
                             EntrySink& sink, EntryBuffers& buffers) {
    z_stream stream{};
    // Negative window bits select bare deflate data, as zip entries hold it, without zlib's header
    // and checksum. That is why the CRC is computed here.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return "cannot extract " + path + ": out of memory";
    std::string failure;
    zip_uint64_t remaining = stat.comp_size;
    zip_uint64_t produced = 0;
    uLong crc = crc32(0, Z_NULL, 0);
    int status = Z_OK;
    while (failure.empty() && status != Z_STREAM_END) {
        if (stream.avail_in == 0) {
            if (remaining == 0) {
                failure = "damaged entry " + path + ": data cut short";
                break;
            }
            // An entry of 2,500,000 compressed bytes is asked for in blocks of 1,048,576,
            // 1,048,576 and 402,848.
            std::size_t want = remaining < buffers.input.size() ? remaining : buffers.input.size();
            std::size_t got = 0;
            failure = ReadCompressed(raw, buffers.input.data(), want, path, got);
            if (!failure.empty()) break;
            if (got == 0) {
                failure = "damaged entry " + path + ": data cut short";
                break;
            }
            remaining -= got;
            stream.next_in = buffers.input.data();
            stream.avail_in = static_cast<uInt>(got);
        }
        stream.next_out = buffers.output.data();
        stream.avail_out = static_cast<uInt>(buffers.output.size());
        status = inflate(&stream, Z_NO_FLUSH);
        // Z_BUF_ERROR is no damage: it says that inflate could make no progress with the buffers
        // it had, and the next round offers an empty output buffer again.
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            failure = "damaged entry " + path + ": invalid compressed data";
            break;
        }
        std::size_t length = buffers.output.size() - stream.avail_out;
        produced += length;
        // Checked before the write, so no byte beyond the recorded size reaches the sink and a
        // stream that inflates without end is stopped within one chunk.
        if (produced > stat.size) {
            failure = "damaged entry " + path + ": wrong length";
            break;
        }
        // The data goes out before the final CRC is known. A mismatch is found only after the
        // loop, and the temporary file is then dropped instead of committed.
        crc = crc32(crc, buffers.output.data(), static_cast<uInt>(length));
        failure = sink.Write(buffers.output.data(), length);
    }
    inflateEnd(&stream);
    if (!failure.empty()) return failure;
    return CheckInflated(path, stat, produced, crc);
}

// Takes over the opened file, if there is one: it is closed here when the entry's facts cannot be
// read, and otherwise by ReadThroughLibzip.
std::string ReadEntryData(zip_t* archive, const EntryTask& task, zip_file_t* opened,
                          EntrySink& sink, EntryBuffers& buffers) {
    zip_stat_t stat;
    if (zip_stat_index(archive, task.index, 0, &stat) != 0) {
        if (opened) zip_fclose(opened);
        return LibzipErrorText("cannot read entry " + task.path, zip_get_error(archive));
    }
    const zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC |
                                ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    // The raw path needs each of these facts to be known, as it checks size and CRC against them.
    // A file that is already open delivers inflated data, so it stays with libzip.
    const bool rawDeflate = opened == nullptr && (stat.valid & needed) == needed &&
                            stat.encryption_method == ZIP_EM_NONE &&
                            stat.comp_method == ZIP_CM_DEFLATE;
    if (!rawDeflate) {
        zip_file_t* file = opened ? opened : zip_fopen_index(archive, task.index, 0);
        if (file == nullptr)
            return LibzipErrorText("cannot extract " + task.path, zip_get_error(archive));
        return ReadThroughLibzip(file, task.path, sink, buffers);
    }
    // With this flag libzip hands out the stored bytes without inflating them.
    zip_file_t* raw = zip_fopen_index(archive, task.index, ZIP_FL_COMPRESSED);
    if (raw == nullptr)
        return LibzipErrorText("cannot extract " + task.path, zip_get_error(archive));
    // Both sizes must fit: data that inflates to 1,048,576 bytes may go whole, one byte more is
    // streamed, however small it is compressed.
    std::string failure =
        stat.size <= buffers.output.size() && stat.comp_size <= buffers.input.size()
            ? InflateWhole(raw, task.path, stat, sink, buffers)
            : InflateStreaming(raw, task.path, stat, sink, buffers);
    zip_fclose(raw);
    return failure;
}

}  // namespace

// A failed allocation leaves the decompressor null, which ExtractEntry reports for each entry. A
// decompressor serves one thread at a time, so threads that extract side by side need buffers of
// their own.
EntryBuffers::EntryBuffers()
    : input(kChunkSize), output(kChunkSize), deflate(libdeflate_alloc_decompressor()) {}

EntryBuffers::~EntryBuffers() { libdeflate_free_decompressor(deflate); }

// Owns the opened file from the call on and closes it whether or not the extraction succeeds, so
// the caller must not use it again.
std::string ExtractEntry(zip_t* archive, const EntryTask& task, zip_file_t* opened,
                         EntryBuffers& buffers) {
    if (buffers.deflate == nullptr) {
        if (opened) zip_fclose(opened);
        return "cannot extract " + task.path + ": out of memory";
    }
    // An empty target means a check only: the data is read and verified in full but written
    // nowhere.
    if (task.target.empty()) {
        EntrySink discard(nullptr);
        return ReadEntryData(archive, task, opened, discard, buffers);
    }
    // Declared before the sink that points to it, and destroyed on each return below, which
    // removes the temporary file unless Commit succeeded.
    OutputFile file(task);
    std::string failure = file.Open();
    if (!failure.empty()) {
        if (opened) zip_fclose(opened);
        return failure;
    }
    EntrySink sink(&file);
    failure = ReadEntryData(archive, task, opened, sink, buffers);
    if (!failure.empty()) return failure;
    return file.Commit();
}

// Makes one folder after another below the root, which must exist already. Empty parts are
// skipped: "a//b/" below "/r" makes "/r/a" and then "/r/a/b", and an empty relative path makes
// nothing.
std::string CreateFoldersBelow(const std::string& root, const std::string& relative) {
    std::string path = root;
    std::size_t start = 0;
    while (start < relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        if (end > start) {
            path += "/" + relative.substr(start, end - start);
            if (::mkdir(path.c_str(), 0777) != 0) {
                // Kept before stat can overwrite errno. A folder that is already there, perhaps
                // just made by another thread, counts as success; a file in its place does not.
                int error = errno;
                struct stat info;
                if (error != EEXIST || ::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
                    return SystemErrorText("cannot create the folder " + path, error);
            }
        }
        start = end + 1;
    }
    return {};
}

// lstat looks at the name itself, so a link counts as taken even when what it points to is
// missing. A path that cannot be looked up for any reason counts as free.
bool PathTaken(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace unzip_library
