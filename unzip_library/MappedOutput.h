// A new file's pages mapped for writing, so that a big entry is inflated
// straight into them in one libdeflate call: about three times as fast as
// zlib's streaming inflate, which was the whole time of a 400 MB entry.
#pragma once

#include <cstddef>

namespace unzip_library {

class MappedOutput {
public:
    MappedOutput() = default;
    ~MappedOutput();
    MappedOutput(const MappedOutput&) = delete;
    MappedOutput& operator=(const MappedOutput&) = delete;

    // Gives the empty file open at `descriptor` its `size` bytes, their room
    // reserved on the disk first, and maps them. False where that cannot be
    // done here (no room, a file system or kernel without the calls); the
    // file is then empty again and is written as a stream. Only where the
    // kernel can make the pages present beforehand (Populate).
    bool Map(int descriptor, std::size_t size);

    // Makes every mapped page present and writable, so that a failing disk
    // or want of memory shows as an errno value here, never as a signal while
    // the data is written; 0 on success.
    int Populate();

    unsigned char* Data() const { return data_; }

    // Unmaps the pages; their data stays in the file. True unless the file
    // could not be emptied again after a failure (`keep` false).
    bool Release(bool keep);

private:
    int Populate(std::size_t length);

    int descriptor_ = -1;  // a second one, open for reading too, as a mapping needs
    unsigned char* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace unzip_library
