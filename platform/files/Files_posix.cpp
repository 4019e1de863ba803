/*
 * Carries out file and folder operations with POSIX calls. Most failures are thrown through
 * ThrowErrno with the errno and the path concerned, while the yes-or-no queries answer false and
 * ListFiles an empty list. MoveFile and LinkOrCopyFile try a hard link first, because link() never
 * overwrites an existing name, and turn to CopyIntoPlace where links are refused. No state is kept
 * between calls, so a check made by path holds only for the moment it ran.
 */
#include "platform/files/Files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/FilesDetail.h"
#include "platform/files/TemporaryFile.h"

// The file operations over POSIX calls.

namespace kv {

using detail::ThrowErrno;
using detail::MatchesPattern;
using detail::CopyIntoPlace;

// Copies data, permission bits and times into the temporary file and closes it, but does not give
// it the name `to`. That name serves only for errors: trouble with reading is reported against
// `from`, trouble with writing against `to`.
void detail::WriteCopy(const std::string& from, TemporaryFile& file, const std::string& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) ThrowErrno(errno, from);
    struct stat info {};
    ::fstat(in, &info);
    // The mask keeps the read, write and execute bits and drops set-user-ID, set-group-ID and
    // sticky: 04755 becomes 0755.
    if (int error = file.Open(info.st_mode & 0777); error != 0) {
        ::close(in);
        ThrowErrno(error, to);
    }
    std::vector<char> buffer(1 << 16);
    for (;;) {
        ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // Saved first, as close() may overwrite errno.
            int error = errno;
            ::close(in);
            ThrowErrno(error, from);
        }
        if (got == 0) break;
        // write() may take less than it was given: if 4096 of 65536 bytes go out, the next round
        // starts at 4096 with 61440 left.
        for (ssize_t done = 0; done < got;) {
            ssize_t put =
                ::write(file.Descriptor(), buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) {
                int error = errno;
                ::close(in);
                ThrowErrno(error, to);
            }
            done += put;
        }
    }
    ::close(in);
    // Set after the last write, which would otherwise move the modification time to now.
    struct timespec times[2] = {info.st_atim, info.st_mtim};
    ::futimens(file.Descriptor(), times);
    if (int error = file.Close(true); error != 0) ThrowErrno(error, to);
}

namespace {

// Flushes what was written to the file or folder to the disk; a file system
// that cannot flush (EINVAL) has nothing to flush to.
void FlushOpened(const std::string& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) ThrowErrno(errno, path);
    int error = (::fsync(fd) != 0 && errno != EINVAL) ? errno : 0;
    ::close(fd);
    if (error != 0) ThrowErrno(error, path);
}

// Errors of link() that mean "not here", where a copy does the same.
bool LinkingRefused(int error) {
    return error == EXDEV || error == EPERM || error == ENOTSUP || error == EOPNOTSUPP ||
           error == EMLINK;
}

}  // namespace

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path.front() == '/'; }

bool FileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool FolderExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Compares device and inode together, as an inode number is unique only within its device. stat()
// follows symbolic links, so two spellings of one folder match; a missing path gives false.
bool SameFolder(const std::string& one, const std::string& other) {
    struct stat first {};
    struct stat second {};
    return ::stat(one.c_str(), &first) == 0 && ::stat(other.c_str(), &second) == 0 &&
           S_ISDIR(first.st_mode) && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

// Succeeds when the folder is already there. Trying mkdir() first means a folder made by another
// process at the same time is no error, while a file of that name still throws EEXIST.
void CreateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return;
    int error = errno;
    if (error == EEXIST && FolderExists(path)) return;
    ThrowErrno(error, path);
}

void MoveFile(const std::string& from, const std::string& to) {
    if (!FileExists(from)) ThrowErrno(ENOENT, from);
    struct stat info {};
    // lstat() also sees a symbolic link whose target is gone, so such a name counts as taken.
    if (::lstat(to.c_str(), &info) == 0) ThrowErrno(EEXIST, to);
    // renameat2 with RENAME_NOREPLACE would close the race, but not every file
    // system has it; link + unlink does the same on one file system.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return;
    }
    int error = errno;
    if (LinkingRefused(error)) {
        CopyIntoPlace(from, to, false);
        if (::unlink(from.c_str()) != 0) ThrowErrno(errno, from);
        return;
    }
    ThrowErrno(error, to);
}

// rename() puts the new file in place of an existing target in one step, so the name never goes
// missing. It does not work across file systems, and there is no copy to fall back on here.
void ReplaceFile(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) ThrowErrno(errno, to);
}

// lstat() makes a symbolic link fail the regular-file test, so only a real file with a link count
// of 1 passes.
bool IsSoleNameOfFile(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
}

// Returns true when `to` is a second name of the same data, false when it is a separate copy.
bool LinkOrCopyFile(const std::string& from, const std::string& to) {
    if (!FileExists(from)) ThrowErrno(ENOENT, from);
    if (IsSoleNameOfFile(from)) {
        if (::link(from.c_str(), to.c_str()) == 0) {
            // Another name made in the meantime would share the backup's data.
            struct stat source {};
            struct stat linked {};
            // Exactly two names, `from` and `to`, must lead to this file. A count of 3 means a
            // third name appeared after the check above, so the link is taken back and a copy
            // made.
            if (::lstat(from.c_str(), &source) == 0 && ::lstat(to.c_str(), &linked) == 0 &&
                source.st_ino == linked.st_ino && source.st_dev == linked.st_dev &&
                linked.st_nlink == 2)
                return true;
            if (::unlink(to.c_str()) != 0) ThrowErrno(errno, to);
        } else if (int error = errno; !LinkingRefused(error)) {
            ThrowErrno(error, to);
        }
    }
    // Reached when the file had other names, when linking was refused, or when the link was taken
    // back.
    CopyIntoPlace(from, to, false);
    return false;
}

void RemoveName(const std::string& path) {
    if (::unlink(path.c_str()) != 0) ThrowErrno(errno, path);
}

std::string ReadWholeFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) ThrowErrno(errno, path);
    std::string content;
    char buffer[1 << 14];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            int error = errno;
            ::close(fd);
            ThrowErrno(error, path);
        }
        if (got == 0) break;
        // Appended by length, so zero bytes in the file are kept.
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return content;
}

void FlushFile(const std::string& path) { FlushOpened(path, O_RDONLY); }

void FlushFolder(const std::string& path) { FlushOpened(path, O_RDONLY | O_DIRECTORY); }

// syncfs() writes out the whole file system that holds the folder, so one call covers many files.
void FlushFileSystemOf(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) ThrowErrno(errno, folder);
    int error = ::syncfs(fd) != 0 ? errno : 0;
    ::close(fd);
    if (error != 0) ThrowErrno(error, folder);
}

// Stricter than RemoveName: unlink() asks for write access to the folder, not to the file, so a
// file its owner may not write is refused here with EACCES.
void DeleteFile(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) ThrowErrno(errno, path);
    if (!S_ISREG(info.st_mode)) ThrowErrno(EISDIR, path);
    if ((info.st_mode & S_IWUSR) == 0) ThrowErrno(EACCES, path);
    if (::unlink(path.c_str()) != 0) ThrowErrno(errno, path);
}

void DiscardFile(const std::string& path) noexcept {
    if (!path.empty()) ::unlink(path.c_str());
}

DateTime LastModified(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) ThrowErrno(errno, path);
    std::tm fields{};
    localtime_r(&info.st_mtime, &fields);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become 2024 and 1.
    return DateTime{fields.tm_year + 1900, fields.tm_mon + 1, fields.tm_mday,
                    fields.tm_hour, fields.tm_min, fields.tm_sec};
}

// Names come without the folder and in the order readdir() gives them, which is not sorted.
std::vector<std::string> ListFiles(const std::string& folder, const std::string& pattern) {
    std::vector<std::string> names;
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr) return names;
    while (struct dirent* entry = ::readdir(directory)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (!MatchesPattern(name, pattern)) continue;
        // Checked after the pattern, so stat() runs only for matching names; a symbolic link to a
        // regular file is listed.
        if (!FileExists(JoinPath(folder, name))) continue;
        names.push_back(std::move(name));
    }
    ::closedir(directory);
    return names;
}

}  // namespace kv
