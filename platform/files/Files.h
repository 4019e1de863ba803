// The file-system operations the system uses, over std::filesystem.
// Paths are UTF-8 texts. Every failing operation throws FileError, which keeps
// the platform's error number and description with the path.
#pragma once

#include <string>
#include <vector>

#include "errors/Errors.h"
#include "system/DateTime.h"

namespace kv {

class FileError : public RuntimeError {
public:
    FileError(int32_t number, std::string description, std::string path)
        : RuntimeError(number, std::move(description)), Path(std::move(path)) {}
    std::string Path;
};

constexpr char kPathSeparator = '/';

// The folder with a separator appended unless it already ends with one.
std::string WithSeparator(const std::string& folder);

// WithSeparator(folder) + name.
std::string JoinPath(const std::string& folder, const std::string& name);

// A file "exists" when a regular file of that exact name is there (a symbolic
// link is followed). Folders and other kinds do not count.
bool FileExists(const std::string& path);

bool FolderExists(const std::string& path);

// Creates one folder level; its parent must exist. An existing folder is no error.
void CreateFolder(const std::string& path);

// Moves a file; the target must not exist yet (as the platform's move).
void MoveFile(const std::string& from, const std::string& to);

// Renames a file over an existing target in one step (same file system).
void ReplaceFile(const std::string& from, const std::string& to);

// Copies a file, replacing the target. The copy is written to a temporary file
// beside the target and renamed over it, so the old target stays whole until
// the new one is complete.
void CopyFile(const std::string& from, const std::string& to);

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

// A path in the folder that does not exist yet, for a temporary file whose name
// begins with ".kv-" + stem; nothing is created.
std::string TemporaryPathIn(const std::string& folder, const std::string& stem);

// The last component of a path ("a/b/c.txt" gives "c.txt").
std::string BaseName(const std::string& path);

}  // namespace kv
