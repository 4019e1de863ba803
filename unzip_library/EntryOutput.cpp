#include "unzip_library/EntryOutput.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include <libdeflate.h>
#include <zlib.h>

#include "platform/files/TemporaryFile.h"
#include "unzip_library/FaultedInflate.h"
#include "unzip_library/OutputFile.h"

namespace unzip_library {

namespace {

// Chunks of this size keep zlib near its own speed on big entries; entries
// whose data fits are inflated whole by libdeflate, which is faster on them.
constexpr std::size_t kChunkSize = 1 << 20;
// From this size on an entry is written by a thread of its own while the next
// chunk is inflated.
constexpr zip_uint64_t kPipelinedEntrySize = 4 << 20;
// libdeflate inflates about three times as fast as zlib, but only whole: an
// entry inflated so is held in memory with its compressed data. The entries
// being inflated so hold at most this much together, so that the peak stays
// flat whatever the entries' sizes; bigger ones are inflated as a stream.
constexpr std::size_t kMostWholeBytes = std::size_t{16} << 20;

}  // namespace

std::string SystemErrorText(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

void OutputFileDeleter::operator()(OutputFile* file) const { delete file; }

std::string CreateFoldersBelow(const std::string& root, const std::string& relative,
                               bool throughLinks) {
    return EachFolderBelow(root, relative, [throughLinks](const std::string& path) {
        return CreateFolder(path, throughLinks);
    });
}

namespace {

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


// libzip's own read path: every method and encryption it knows; it checks the
// CRC itself after the last data and reports a mismatch on that read or in
// zip_fclose.
std::string CheckInflated(const std::string& path, const zip_stat_t& stat, zip_uint64_t size,
                          uint32_t crc);

// libzip checks the CRC of what it reads, but gives an entry whose
// compressed size is 0 as an empty stream whatever its size and CRC say:
// the length and the CRC are checked here as well.
std::string ReadThroughLibzip(zip_file_t* file, const EntryTask& task, const zip_stat_t& stat,
                              EntrySink& sink, EntryBuffers& buffers) {
    const std::string& path = task.path;
    std::string failure;
    zip_uint64_t produced = 0;
    uint32_t crc = 0;
    for (;;) {
        zip_int64_t got = zip_fread(file, buffers.output.data(), buffers.output.size());
        if (got < 0) {
            if (task.checkAuthentication && produced == stat.size &&
                zip_error_code_zip(zip_file_get_error(file)) == ZIP_ER_CRC) {
                zip_fclose(file);
                return task.checkAuthentication(crc);
            }
            failure = LibzipErrorText("damaged entry " + path, zip_file_get_error(file));
            break;
        }
        if (got == 0) break;
        produced += static_cast<zip_uint64_t>(got);
        crc = libdeflate_crc32(crc, buffers.output.data(), static_cast<std::size_t>(got));
        failure = sink.Write(buffers.output.data(), static_cast<std::size_t>(got));
        if (!failure.empty()) break;
    }
    int closed = zip_fclose(file);
    if (failure.empty() && closed != 0)
        failure = "damaged entry " + path + ": " + ZipErrorText(closed);
    const zip_uint64_t checkable = ZIP_STAT_SIZE | ZIP_STAT_CRC;
    if (failure.empty() && (stat.valid & checkable) == checkable)
        failure = CheckInflated(path, stat, produced, crc);
    return failure;
}

// The CRC and size check that the raw-stream paths do themselves.
std::string CheckInflated(const std::string& path, const zip_stat_t& stat, zip_uint64_t size,
                          uint32_t crc) {
    if (size != stat.size) return "damaged entry " + path + ": wrong length";
    if (crc != stat.crc) return "damaged entry " + path + ": CRC error";
    return {};
}

// Reads up to `length` bytes of the raw stream; fewer only at its end.
std::string ReadCompressed(zip_file_t* file, unsigned char* into, std::size_t length,
                           const std::string& path, std::size_t& got) {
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
    std::string failure = ReadCompressed(raw, buffers.input.data(), stat.comp_size, path, got);
    if (!failure.empty()) return failure;
    if (got != stat.comp_size) return "damaged entry " + path + ": data cut short";
    std::size_t produced = 0;
    libdeflate_result result =
        libdeflate_deflate_decompress(buffers.deflate, buffers.input.data(), got,
                                      buffers.output.data(), stat.size, &produced);
    if (result != LIBDEFLATE_SUCCESS) return "damaged entry " + path + ": invalid compressed data";
    uint32_t crc = libdeflate_crc32(0, buffers.output.data(), produced);
    failure = CheckInflated(path, stat, produced, crc);
    if (!failure.empty()) return failure;
    return sink.Write(buffers.output.data(), produced);
}

// The bytes that entries being inflated whole in memory hold, of all threads
// together.
std::atomic<std::size_t> wholeBytes{0};

// A deflated entry too big for the buffers but small enough to be held whole
// in memory with its compressed data, inflated in one libdeflate call and
// written at once. False, with nothing read, where the memory is not to be
// had: the entry is then inflated as a stream. True once the entry was read,
// with `failure` empty on success.
bool InflateWholeInMemory(zip_file_t* raw, const std::string& path, const zip_stat_t& stat,
                          EntrySink& sink, EntryBuffers& buffers, std::string& failure) {
    if (stat.size > kMostWholeBytes || stat.comp_size > kMostWholeBytes - stat.size)
        return false;
    const auto compressedSize = static_cast<std::size_t>(stat.comp_size);
    const auto size = static_cast<std::size_t>(stat.size);
    std::size_t held = wholeBytes.load();
    do {
        if (held + compressedSize + size > kMostWholeBytes) return false;
    } while (!wholeBytes.compare_exchange_weak(held, held + compressedSize + size));
    struct Share {
        std::size_t bytes;
        ~Share() { wholeBytes -= bytes; }
    } share{compressedSize + size};
    std::unique_ptr<unsigned char[]> input(new (std::nothrow) unsigned char[compressedSize]);
    std::unique_ptr<unsigned char[]> output(new (std::nothrow) unsigned char[size]);
    if (!input || !output) return false;
    std::size_t got = 0;
    failure = ReadCompressed(raw, input.get(), compressedSize, path, got);
    if (!failure.empty()) return true;
    if (got != compressedSize) {
        failure = "damaged entry " + path + ": data cut short";
        return true;
    }
    std::size_t produced = 0;
    const libdeflate_result result = libdeflate_deflate_decompress(
        buffers.deflate, input.get(), got, output.get(), size, &produced);
    if (result == LIBDEFLATE_INSUFFICIENT_SPACE)
        failure = "damaged entry " + path + ": wrong length";
    else if (result != LIBDEFLATE_SUCCESS)
        failure = "damaged entry " + path + ": invalid compressed data";
    else
        failure = CheckInflated(path, stat, produced, libdeflate_crc32(0, output.get(), produced));
    if (failure.empty()) failure = sink.Write(output.get(), produced);
    return true;
}

// Checks and writes the inflated chunks of a big entry on a thread of its
// own, so that inflating the next chunk overlaps with writing the last one.
// Without a thread to be had it writes each chunk at once.
class ChunkWriter {
public:
    explicit ChunkWriter(EntrySink& sink) : sink_(sink) {
        for (auto& chunk : chunks_) chunk.data.resize(kChunkSize);
        try {
            thread_ = std::thread([this] { WriteChunks(); });
        } catch (const std::system_error&) {
        }
    }
    ~ChunkWriter() { Stop(); }
    ChunkWriter(const ChunkWriter&) = delete;
    ChunkWriter& operator=(const ChunkWriter&) = delete;

    // A free buffer of kChunkSize bytes to inflate into.
    unsigned char* NextBuffer() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !chunks_[next_].full; });
        return chunks_[next_].data.data();
    }

    // Hands over the buffer of NextBuffer with `length` bytes in it.
    void Submit(std::size_t length) {
        Chunk& chunk = chunks_[next_];
        next_ = (next_ + 1) % kChunks;
        if (!thread_.joinable()) {
            Write(chunk.data.data(), length);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            chunk.length = length;
            chunk.full = true;
        }
        changed_.notify_all();
    }

    // A write failed: there is no point in inflating further.
    bool Failed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return !failure_.empty();
    }

    // Waits until every chunk is written; the CRC of all of them and the
    // first write failure.
    std::string Finish(uint32_t& crc) {
        Stop();
        crc = crc_;
        return failure_;
    }

private:
    static constexpr std::size_t kChunks = 3;
    struct Chunk {
        std::vector<unsigned char> data;
        std::size_t length = 0;
        bool full = false;
    };

    void Write(const unsigned char* data, std::size_t length) {
        crc_ = libdeflate_crc32(crc_, data, length);
        if (failure_.empty()) failure_ = sink_.Write(data, length);
    }

    void WriteChunks() {
        std::size_t current = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return chunks_[current].full || stopping_; });
            if (!chunks_[current].full) return;
            Chunk& chunk = chunks_[current];
            lock.unlock();
            crc_ = libdeflate_crc32(crc_, chunk.data.data(), chunk.length);
            std::string failure = failure_.empty() ? sink_.Write(chunk.data.data(), chunk.length)
                                                   : std::string();
            lock.lock();
            if (failure_.empty()) failure_ = std::move(failure);
            chunk.full = false;
            changed_.notify_all();
            current = (current + 1) % kChunks;
        }
    }

    void Stop() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    EntrySink& sink_;
    Chunk chunks_[kChunks];
    std::size_t next_ = 0;  // the inflating thread's next buffer
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    uint32_t crc_ = 0;
    std::string failure_;
    std::thread thread_;
};

// A deflated entry of any size, inflated in fixed chunks; big ones are
// written by a ChunkWriter while the next chunk is inflated.
std::string InflateStreaming(zip_file_t* raw, const std::string& path, const zip_stat_t& stat,
                             EntrySink& sink, EntryBuffers& buffers, bool authenticated = false) {
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return "cannot extract " + path + ": out of memory";
    std::unique_ptr<ChunkWriter> writer;
    if (stat.size >= kPipelinedEntrySize) writer = std::make_unique<ChunkWriter>(sink);
    std::string failure;
    zip_uint64_t remaining = stat.comp_size;
    zip_uint64_t produced = 0;
    uint32_t crc = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        if (stream.avail_in == 0) {
            if (remaining == 0) {
                failure = "damaged entry " + path + ": data cut short";
                break;
            }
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
        unsigned char* out = writer ? writer->NextBuffer() : buffers.output.data();
        stream.next_out = out;
        stream.avail_out = static_cast<uInt>(kChunkSize);
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            failure = "damaged entry " + path + ": invalid compressed data";
            break;
        }
        std::size_t length = kChunkSize - stream.avail_out;
        produced += length;
        if (produced > stat.size) {
            failure = "damaged entry " + path + ": wrong length";
            break;
        }
        if (writer) {
            writer->Submit(length);
            if (writer->Failed()) break;
        } else {
            crc = libdeflate_crc32(crc, out, length);
            failure = sink.Write(out, length);
            if (!failure.empty()) break;
        }
    }
    inflateEnd(&stream);
    if (writer) {
        std::string writeFailure = writer->Finish(crc);
        if (failure.empty()) failure = writeFailure;
    }
    if (!failure.empty()) return failure;
    if (authenticated) {
        // libzip checks the authentication code only on the read after the
        // last byte; nothing may follow the compressed data.
        std::size_t got = 0;
        failure = ReadCompressed(raw, buffers.input.data(), buffers.input.size(), path, got);
        if (failure.empty() && got != 0) failure = "damaged entry " + path + ": data after its end";
        if (!failure.empty()) return failure;
        if (produced != stat.size) return "damaged entry " + path + ": wrong length";
        return {};
    }
    return CheckInflated(path, stat, produced, crc);
}

// A big deflated entry inflated whole by libdeflate in fixed memory (see
// FaultedInflate.h), where the system allows. True once the entry was read,
// with `failure` set when it failed; false when nothing was read.
bool InflateWholeThroughFaults(zip_file_t* raw, const std::string& path, const zip_stat_t& stat,
                               EntrySink& sink, EntryBuffers& buffers, std::string& failure) {
    const CompressedReader read = [&](unsigned char* into, std::size_t length, std::size_t& got) {
        return ReadCompressed(raw, into, length, path, got);
    };
    const InflatedWriter write = [&](const unsigned char* data, std::size_t length) {
        return sink.Write(data, length);
    };
    const FaultedInflation inflated = unzip_library::InflateThroughFaults(
        buffers.deflate, stat.comp_size, stat.size, path, read, write);
    if (!inflated.used) return false;
    failure = inflated.failure.empty() ? CheckInflated(path, stat, inflated.produced, inflated.crc)
                                       : inflated.failure;
    return true;
}

// An entry whose compressed data the calling thread read (LoadCompressedData).
std::string DecodeLoaded(const EntryTask& task, EntrySink& sink, EntryBuffers& buffers) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    stat.size = task.size;
    stat.crc = task.crc;
    stat.comp_size = task.compressed.size();
    if (!task.deflated) {
        const uint32_t crc = libdeflate_crc32(0, task.compressed.data(), task.compressed.size());
        std::string failure = CheckInflated(task.path, stat, task.compressed.size(), crc);
        if (!failure.empty()) return failure;
        return sink.Write(task.compressed.data(), task.compressed.size());
    }
    std::size_t produced = 0;
    libdeflate_result result = libdeflate_deflate_decompress(
        buffers.deflate, task.compressed.data(), task.compressed.size(), buffers.output.data(),
        static_cast<std::size_t>(task.size), &produced);
    if (result != LIBDEFLATE_SUCCESS)
        return "damaged entry " + task.path + ": invalid compressed data";
    uint32_t crc = libdeflate_crc32(0, buffers.output.data(), produced);
    std::string failure = CheckInflated(task.path, stat, produced, crc);
    if (!failure.empty()) return failure;
    return sink.Write(buffers.output.data(), produced);
}

std::string ReadEntryData(zip_t* archive, const EntryTask& task, zip_file_t* opened,
                          EntrySink& sink, EntryBuffers& buffers) {
    if (task.loaded) return DecodeLoaded(task, sink, buffers);
    zip_stat_t stat;
    if (zip_stat_index(archive, task.index, 0, &stat) != 0) {
        if (opened) zip_fclose(opened);
        return LibzipErrorText("cannot read entry " + task.path, zip_get_error(archive));
    }
    const zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC |
                                ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    if (opened && task.authenticatedRaw) {
        std::string failure = InflateStreaming(opened, task.path, stat, sink, buffers, true);
        int closed = zip_fclose(opened);
        if (failure.empty() && closed != 0)
            failure = "damaged entry " + task.path + ": " + ZipErrorText(closed);
        return failure;
    }
    const bool rawDeflate = opened == nullptr && (stat.valid & needed) == needed &&
                            stat.encryption_method == ZIP_EM_NONE &&
                            stat.comp_method == ZIP_CM_DEFLATE;
    if (!rawDeflate) {
        zip_file_t* file = opened ? opened : zip_fopen_index(archive, task.index, 0);
        if (file == nullptr)
            return LibzipErrorText("cannot extract " + task.path, zip_get_error(archive));
        return ReadThroughLibzip(file, task, stat, sink, buffers);
    }
    zip_file_t* raw = zip_fopen_index(archive, task.index, ZIP_FL_COMPRESSED);
    if (raw == nullptr)
        return LibzipErrorText("cannot extract " + task.path, zip_get_error(archive));
    std::string failure;
    if (stat.size <= buffers.output.size() && stat.comp_size <= buffers.input.size())
        failure = InflateWhole(raw, task.path, stat, sink, buffers);
    else if (!InflateWholeInMemory(raw, task.path, stat, sink, buffers, failure) &&
             !InflateWholeThroughFaults(raw, task.path, stat, sink, buffers, failure))
        failure = InflateStreaming(raw, task.path, stat, sink, buffers);
    zip_fclose(raw);
    return failure;
}

}  // namespace

void LoadCompressedData(zip_t* archive, EntryTask& task) {
    zip_stat_t stat;
    if (zip_stat_index(archive, task.index, 0, &stat) != 0) return;
    const zip_uint64_t needed = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC |
                                ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    if ((stat.valid & needed) != needed || stat.encryption_method != ZIP_EM_NONE ||
        (stat.comp_method != ZIP_CM_DEFLATE && stat.comp_method != ZIP_CM_STORE) ||
        stat.comp_size > kChunkSize || stat.size > kChunkSize)
        return;
    // A stored entry's data is the file: its sizes must agree.
    if (stat.comp_method == ZIP_CM_STORE && stat.comp_size != stat.size) return;
    zip_file_t* raw = zip_fopen_index(archive, task.index, ZIP_FL_COMPRESSED);
    if (raw == nullptr) return;
    try {
        task.compressed.resize(static_cast<std::size_t>(stat.comp_size));
        std::size_t got = 0;
        const std::string failure = ReadCompressed(raw, task.compressed.data(),
                                                   task.compressed.size(), task.path, got);
        zip_fclose(raw);
        if (!failure.empty() || got != task.compressed.size()) {
            std::vector<unsigned char>().swap(task.compressed);
            return;
        }
    } catch (...) {
        zip_fclose(raw);
        std::vector<unsigned char>().swap(task.compressed);
        return;
    }
    task.loaded = true;
    task.loadedBytes = task.compressed.size();
    task.deflated = stat.comp_method == ZIP_CM_DEFLATE;
    task.size = stat.size;
    task.crc = stat.crc;
}

EntryBuffers::EntryBuffers()
    : input(kChunkSize), output(kChunkSize), deflate(libdeflate_alloc_decompressor()) {}

EntryBuffers::~EntryBuffers() { libdeflate_free_decompressor(deflate); }

std::string WriteEntry(zip_t* archive, const EntryTask& task, zip_file_t* opened,
                       EntryBuffers& buffers, WrittenFile& written) {
    written.reset();
    if (buffers.deflate == nullptr) {
        if (opened) zip_fclose(opened);
        return "cannot extract " + task.path + ": out of memory";
    }
    if (task.target.empty()) {
        EntrySink discard(nullptr);
        return ReadEntryData(archive, task, opened, discard, buffers);
    }
    WrittenFile file(new OutputFile(task));
    std::string failure = file->Open();
    if (!failure.empty()) {
        if (opened) zip_fclose(opened);
        return failure;
    }
    EntrySink sink(file.get());
    failure = ReadEntryData(archive, task, opened, sink, buffers);
    if (failure.empty()) written = std::move(file);
    return failure;
}

std::string CloseEntry(OutputFile& file, bool flushLater) { return file.Close(flushLater); }

bool ReplacesFile(const OutputFile& file) { return file.Replacing(); }

std::vector<std::string> FlushEntries(const std::vector<OutputFile*>& files) {
    std::vector<std::string> failures(files.size());
    // One flush per file system; where it fails, each file is flushed alone,
    // so that the failure is told of the files it concerns.
    std::vector<std::pair<std::uint64_t, bool>> flushed;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::uint64_t device = files[i]->Device();
        auto found = std::find_if(flushed.begin(), flushed.end(),
                                  [device](const auto& seen) { return seen.first == device; });
        if (found == flushed.end()) {
            flushed.emplace_back(device, files[i]->FlushFileSystem() == 0);
            found = flushed.end() - 1;
        }
        failures[i] = found->second ? files[i]->WriteError() : files[i]->Flush();
    }
    return failures;
}

std::string PlaceEntry(OutputFile& file, kv::ReplacedFile* replaced) {
    return file.Place(replaced);
}

std::string ExtractEntry(zip_t* archive, const EntryTask& task, zip_file_t* opened,
                         EntryBuffers& buffers) {
    WrittenFile written;
    std::string failure = WriteEntry(archive, task, opened, buffers, written);
    if (!failure.empty() || !written) return failure;
    failure = CloseEntry(*written, false);
    return failure.empty() ? PlaceEntry(*written) : failure;
}

std::string ZipErrorText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

}  // namespace unzip_library
