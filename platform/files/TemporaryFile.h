// Files written beside their target and given the target's name only once
// they are complete, and the sweep of what an interrupted writer left.
//
// The platform's own calls and no exceptions: the unzip library compiles this
// file too and must not let an exception cross its C boundary. Every failing
// call gives an errno value (on Windows the one that stands for the system's
// error code), 0 on success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv {

// ".kvtmp-" followed by 16 lowercase hex digits: the only name a temporary
// file of ours ever has, whatever the length of its target's name.
std::string NewTemporaryName();

// True for the name form of NewTemporaryName only. The forms of earlier
// versions (".kvunzip-<digits>-<digits>", ".kv-<anything>.<12 hex digits>")
// are loose enough for a user's own files to have them, so they are not ours
// to remove.
bool IsTemporaryName(const std::string& name);

// Removes the regular files of the folder whose names IsTemporaryName and
// that no writer holds locked; never throws. Gives how many were removed.
int SweepTemporaryFiles(const std::string& folder) noexcept;

namespace detail {
// A random number for NewTemporaryName, from the system where it has one.
uint64_t RandomNumber();
}  // namespace detail

// A file that another one replaced, held open so that its blocks are freed
// only when this lets it go. Freeing them may wait for the disk (which may be
// told of every block freed), and a rename that drops the last link would do
// that with the folder locked, keeping every other change of it waiting.
class ReplacedFile {
public:
    ReplacedFile() = default;
    ~ReplacedFile() { Release(); }
    ReplacedFile(ReplacedFile&& other) noexcept;
    ReplacedFile& operator=(ReplacedFile&& other) noexcept;
    ReplacedFile(const ReplacedFile&) = delete;
    ReplacedFile& operator=(const ReplacedFile&) = delete;

    // Holds what is at the path now, if anything.
    void Hold(const std::string& path) noexcept;
    void Release() noexcept;

private:
    std::intptr_t handle_ = -1;  // an O_PATH descriptor; nothing on Windows
};

// A new file in the folder of its target. Where the file system allows it,
// the file has no name until Place; elsewhere it is named NewTemporaryName()
// from the start. Either way it is locked from Open to the end of Place, so
// that a sweep by another run leaves it alone (flock LOCK_EX; on Windows a
// handle that shares no delete access, so that nobody else can remove it).
// Destroyed before Place, it is removed. Windows has no unnamed files.
class TemporaryFile {
public:
    enum class Naming {
        kUnnamedWherePossible,
        kNamed,  // the fallback of file systems without unnamed files
    };

    explicit TemporaryFile(std::string target, Naming naming = Naming::kUnnamedWherePossible);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Creates the file with the permission bits (the umask applies; Windows
    // has none). A target name longer than its file system holds fails here,
    // before any data is written, with ENAMETOOLONG.
    int Open(std::uint32_t mode) noexcept;

    // The descriptor to write to, between Open and Close (on Windows one of
    // the C library's, over the file's handle).
    int Descriptor() const noexcept { return fd_; }

    // Writes all the bytes at the end of what was written, between Open and
    // Close.
    int Write(const void* data, std::size_t length) noexcept;

    // Ends the writing: flushes the data to the disk first when `flush`, then
    // closes the descriptor and reports a write error the close found. The
    // file stays locked until Place.
    int Close(bool flush) noexcept;

    // Between Close and Place: flushes the file's data and inode to the disk.
    int Flush() noexcept;

    // Between Close and Place: flushes everything written to the file system
    // that holds the file, this file included; one flush of the disk serves
    // many files. A write error of another file may fail it too.
    int FlushFileSystem() noexcept;

    // After FlushFileSystem: waits for any writing of this file still under
    // way and gives the write error its data met since Open, if any. Where
    // the file system cannot tell, the file is flushed alone (Flush).
    int WriteError() noexcept;

    // The file system that holds the file, between Open and Place (on
    // Windows the volume's serial number).
    std::uint64_t Device() const noexcept;

    // Gives the closed file the target's name. With `replace` a file that is
    // there is replaced in one step; without, one that is there fails the
    // call with EEXIST. The folder is not flushed. On failure the target is
    // as it was and the file is removed.
    int Place(bool replace = true) noexcept;

    // Place(true) for a caller that saw a file at the target: an unnamed file
    // goes straight to the rename, without first trying the link that the
    // file there would refuse, which would lock the folder once more. With
    // `replaced`, the file replaced is handed to the caller to let go of
    // later; without, it is let go of at once, after the rename.
    int PlaceOverExisting(ReplacedFile* replaced = nullptr) noexcept;

    // The name under which the file is visible while written; empty when it
    // has none.
    const std::string& VisiblePath() const noexcept { return named_; }

private:
    int OpenUnnamed(const std::string& folder, std::uint32_t mode) noexcept;
    // Builds names, so it may throw (out of memory); Open turns that into ENOMEM.
    int OpenNamed(const std::string& folder, std::uint32_t mode);
    int LinkUnderTemporaryName(std::string& path) noexcept;
    int RenameOverTarget(ReplacedFile* replaced) noexcept;
    void Discard() noexcept;

    std::string target_;
    Naming naming_;
    std::string named_;  // the file's temporary name, when it has one
    int fd_ = -1;        // the descriptor written to
    std::intptr_t holder_ = -1;  // a second descriptor (a handle on Windows) that
                                 // keeps the lock after Close
    bool unnamed_ = false;
};

}  // namespace kv
