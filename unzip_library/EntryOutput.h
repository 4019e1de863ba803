// Reading one entry and writing it safely: into a temporary file beside the
// target, renamed over the target only once every byte was read and the
// entry's CRC and size were checked.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <zip.h>

#include "platform/files/TemporaryFile.h"

struct libdeflate_decompressor;

namespace unzip_library {

// Fixed read and inflate buffers, one set per thread: memory use does not
// grow with the size of an entry.
class EntryBuffers {
public:
    EntryBuffers();
    ~EntryBuffers();
    EntryBuffers(const EntryBuffers&) = delete;
    EntryBuffers& operator=(const EntryBuffers&) = delete;

    std::vector<unsigned char> input;
    std::vector<unsigned char> output;
    libdeflate_decompressor* deflate = nullptr;
};

struct EntryTask {
    zip_uint64_t index = 0;
    std::string path;    // the entry's path, for status texts
    std::string target;  // file to write; empty to read and check only
    bool replacing = false;  // the target exists: make the new file durable first
    bool executable = false;
    // The permission bits of the file it replaces, which the new one keeps;
    // -1 to take the archive's.
    int replacedMode = -1;
    // `opened` is the decrypted but still compressed stream of a deflated
    // AE-2 entry: inflated here, its size checked, and its stored CRC (which
    // AE-2 leaves 0) not; libzip checks its authentication code at its end.
    bool authenticatedRaw = false;
    // For a stored AE-2 entry: given the CRC of its data, checks its
    // authentication code again, where libzip's CRC check of the stored 0
    // cannot tell the two failures apart; empty text when it passes.
    std::function<std::string(uint32_t)> checkAuthentication;
    std::time_t mtime = 0;
    // The compressed data of a small stored or deflated entry, read by the
    // calling thread (LoadCompressedData), so that a writer needs no handle
    // of the archive of its own; empty when the writer reads the entry.
    std::vector<unsigned char> compressed;
    bool loaded = false;
    std::size_t loadedBytes = 0;  // stays when `compressed` is let go of
    bool deflated = false;
    zip_uint64_t size = 0;
    uint32_t crc = 0;
};

// Reads the entry's compressed data into the task when the entry is small,
// stored or deflated and not encrypted; otherwise, or when that fails, leaves
// the task as it was, and the writer reads the entry (and reports what fails).
void LoadCompressedData(zip_t* archive, EntryTask& task);

// A file whose data is written and checked but that has no name yet (see
// TemporaryFile.h); destroyed before PlaceEntry, it is removed.
class OutputFile;
struct OutputFileDeleter {
    void operator()(OutputFile* file) const;
};
using WrittenFile = std::unique_ptr<OutputFile, OutputFileDeleter>;

// Reads the entry and, when it has a target, writes it into a new file beside
// the target, which `written` then holds; the file still has to be placed.
// `opened` is an entry already opened with its password, or null to open it
// here; it is closed in any case. Gives an empty text on success, else what
// failed.
std::string WriteEntry(zip_t* archive, const EntryTask& task, zip_file_t* opened,
                       EntryBuffers& buffers, WrittenFile& written);

// Ends the writing of a written file: gives it the entry's date and closes
// it. A file that replaces another is flushed to the disk here unless
// `flushLater`; FlushEntries must then flush it before PlaceEntry. Empty
// text on success, else what failed (the file is then removed when
// destroyed).
std::string CloseEntry(OutputFile& file, bool flushLater);

// Whether the file replaces one that was at its target.
bool ReplacesFile(const OutputFile& file);

// Flushes closed files to the disk together, with one flush of each file
// system they are on instead of one per file. Gives each file's failure, an
// empty text for a file that is on the disk.
std::vector<std::string> FlushEntries(const std::vector<OutputFile*>& files);

// Gives a closed file its target's name. With `replaced`, the file it
// replaced goes there to be let go of later (see TemporaryFile.h). Empty text
// on success, else what failed.
std::string PlaceEntry(OutputFile& file, kv::ReplacedFile* replaced = nullptr);

// WriteEntry, CloseEntry and PlaceEntry.
std::string ExtractEntry(zip_t* archive, const EntryTask& task, zip_file_t* opened,
                         EntryBuffers& buffers);

// Gives `each` the path of every folder on the way from `root` down
// `relative` ("/"-separated: root/a, then root/a/b, ...), in order, and stops
// at the first nonempty text it gives back, which is then the result.
template <class Each>
std::string EachFolderBelow(std::string path, const std::string& relative, Each&& each) {
    std::size_t start = 0;
    while (start < relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        if (end > start) {
            path += '/';
            path.append(relative, start, end - start);
            if (std::string failure = each(path); !failure.empty()) return failure;
        }
        start = end + 1;
    }
    return {};
}

// Creates the folder and the ones above it below `root`; `relative` is
// "/"-separated. Unless `throughLinks`, a symbolic link on the way is refused,
// so that no entry is written outside the root. Empty text on success, else
// what failed.
std::string CreateFoldersBelow(const std::string& root, const std::string& relative,
                               bool throughLinks);

// Creates the one folder at the path, or finds it there; unless
// `throughLinks`, a link there is refused. Empty text on success, else what
// failed.
std::string CreateFolder(const std::string& path, bool throughLinks);

// libzip's text for one of its error codes.
std::string ZipErrorText(int code);

// True when something (of any kind) is at the path.
bool PathTaken(const std::string& path);

// True when the folder holds nothing.
bool FolderIsEmpty(const std::string& folder);

}  // namespace unzip_library
