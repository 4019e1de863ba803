// The file one entry is written into (see EntryOutput.h). Opening, writing
// and closing call the system, in EntryOutput_posix.cpp and
// EntryOutput_win32.cpp; the rest is the temporary-file code's.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/files/TemporaryFile.h"
#include "unzip_library/EntryOutput.h"

namespace unzip_library {

// "what: the system's text for the error".
std::string SystemErrorText(const std::string& what, int error);

// The error of a failed placing of a file at the target, as the system
// reports it clearest: Windows refuses a file over a folder as access denied.
int PlacingError(const std::string& target, int error);

// A new file beside the target (see TemporaryFile.h), removed again unless
// Commit gave it the target's name. It keeps what it needs of its task, so
// that another thread may place it after the task is gone.
class OutputFile {
public:
    explicit OutputFile(const EntryTask& task)
        : target_(task.target),
          replacing_(task.replacing),
          executable_(task.executable),
          replacedMode_(task.replacedMode),
          mtime_(task.mtime),
          file_(task.target) {}
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::string Open();

    std::string Write(const unsigned char* data, std::size_t length);

    // Ends the writing; a file that replaces another is flushed to the disk
    // here unless `flushLater`, so that a crash right after its rename cannot
    // lose it.
    std::string Close(bool flushLater);

    std::string Flush() { return WriteFailure(file_.Flush()); }
    int FlushFileSystem() { return file_.FlushFileSystem(); }
    std::string WriteError() { return WriteFailure(file_.WriteError()); }
    std::uint64_t Device() const { return file_.Device(); }
    bool Replacing() const { return replacing_; }

    std::string Place(kv::ReplacedFile* replaced) {
        if (int error = replacing_ ? file_.PlaceOverExisting(replaced) : file_.Place(); error != 0)
            return SystemErrorText((replacing_ ? "cannot replace " : "cannot create ") + target_,
                                   PlacingError(target_, error));
        return {};
    }

private:
    std::string WriteFailure(int error) {
        return error != 0 ? SystemErrorText("cannot write " + target_, error) : std::string();
    }

    const std::string target_;
    const bool replacing_;
    const bool executable_;
    const int replacedMode_;
    const std::time_t mtime_;
    kv::TemporaryFile file_;
};

}  // namespace unzip_library
