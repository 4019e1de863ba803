// The file-system operations the system uses, over std::filesystem.
// Paths are UTF-8 texts. Every failing operation throws FileError, which keeps
// the platform's error number and description with the path.
#pragma once

#include <string>
#include <vector>

#include "platform/errors/Errors.h"
#include "platform/system/DateTime.h"

namespace kv {

class FileError : public RuntimeError {
public:
    FileError(int32_t number, std::string description, std::string path)
        : RuntimeError(number, std::move(description)), Path(std::move(path)) {}
    std::string Path;
};

// The separator the system writes into its own paths' texts.
constexpr char kPathSeparator = '/';

// What parts a path: Windows takes "\" and "/" alike. A folder is joined with
// the separator it is written with (its last one), so that a folder that
// the platform gave in its own form ("C:\Квелта") gives paths of that form,
// and one of "/" keeps "/"; a folder without any gets kNativeSeparator.
#ifdef _WIN32
constexpr char kNativeSeparator = '\\';
constexpr const char* kPathSeparators = "\\/";
#else
constexpr char kNativeSeparator = '/';
constexpr const char* kPathSeparators = "/";
#endif

// The folder with a separator appended unless it already ends with one.
std::string WithSeparator(const std::string& folder);

// WithSeparator(folder) + name.
// (Both use the folder's own separator, see kPathSeparators.)
std::string JoinPath(const std::string& folder, const std::string& name);

// A file "exists" when a regular file of that exact name is there (a symbolic
// link is followed). Folders and other kinds do not count.
bool FileExists(const std::string& path);

bool FolderExists(const std::string& path);

// True when both paths name one existing folder (through links, or written
// differently).
bool SameFolder(const std::string& one, const std::string& other);

// Creates one folder level; its parent must exist. An existing folder is no error.
void CreateFolder(const std::string& path);

// Moves a file; the target must not exist yet (as the platform's move).
void MoveFile(const std::string& from, const std::string& to);

// Renames a file over an existing target in one step (same file system).
void ReplaceFile(const std::string& from, const std::string& to);

// ReplaceFile for a file that must survive a power cut: the file is flushed
// to the disk before the rename and the folder after it.
void ReplaceFileDurably(const std::string& from, const std::string& to);

// Copies a file, replacing the target. The copy is written to a temporary file
// beside the target (see TemporaryFile.h) and takes the target's name only
// once it is complete, so the old target stays whole until then.
void CopyFile(const std::string& from, const std::string& to);

// Copies a file (a symbolic link is followed) to a name that must not exist
// yet, written as CopyFile writes it.
void CopyToNewFile(const std::string& from, const std::string& to);

// True for a regular file that has no other name: not a symbolic link, and
// exactly one hard link.
bool IsSoleNameOfFile(const std::string& path);

// Gives the file a second name `to`, which must not exist yet, for a caller
// that is about to give `from` to another file: a hard link (no room needed)
// where `from` is a regular file with no other name and the file system
// allows one; else a copy as CopyToNewFile writes it, so that `to` never
// shares its data with a file that stays in use (a symbolic link's target, a
// second hard link). Gives true when it made a link.
bool LinkOrCopyFile(const std::string& from, const std::string& to);

// Removes the name (a symbolic link itself, not its target); FileError when
// it cannot be removed.
void RemoveName(const std::string& path);

// Flush what was written to a file, or to a folder's entries, to the disk.
// Writes the text as the whole file, in one step: a temporary file beside it,
// flushed, renamed over the path, the folder flushed. On failure (FileError)
// the file is as it was.
void WriteFileDurably(const std::string& path, const std::string& content, int mode = 0644);

// The whole file's bytes; FileError when it cannot be read.
std::string ReadWholeFile(const std::string& path);

void FlushFile(const std::string& path);
void FlushFolder(const std::string& path);

// Flushes everything written to the file system that holds the folder: one
// call for all the files an extraction wrote, before its archive is deleted.
void FlushFileSystemOf(const std::string& folder);

// Deletes a file. A read-only file (no write permission for its owner) is
// refused, as the platform's plain delete refuses a read-only attribute.
void DeleteFile(const std::string& path);

// Deletes a file if it is there; never throws. For clean-up paths.
void DiscardFile(const std::string& path) noexcept;

// Last-modified date and time of a file, local time.
DateTime LastModified(const std::string& path);

// Names of the regular files in a folder that match the pattern, in the order
// the directory gives them. The pattern is "*" or "*.ext"; the extension is
// compared without regard to case. A missing folder gives no names.
std::vector<std::string> ListFiles(const std::string& folder, const std::string& pattern);

// The folder part of a path ("a/b/c.txt" gives "a/b"; "." when there is none).
std::string ParentFolder(const std::string& path);

// Whether the path names its place without a current folder: "/..." here,
// "C:/...", "C:\..." or "\\server\..." on Windows.
bool IsAbsolutePath(const std::string& path);

// The last component of a path ("a/b/c.txt" gives "c.txt").
std::string BaseName(const std::string& path);

}  // namespace kv
