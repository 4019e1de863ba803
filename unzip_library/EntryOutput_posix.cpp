#include "unzip_library/EntryOutput.h"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "unzip_library/OutputFile.h"

namespace unzip_library {

std::string OutputFile::Open() {
    const mode_t mode = executable_ ? 0777 : 0666;  // the umask applies
    if (int error = file_.Open(mode); error != 0)
        return SystemErrorText("cannot create " + target_, error);
    return {};
}

std::string OutputFile::Write(const unsigned char* data, std::size_t length) {
    while (length > 0) {
        ssize_t written = ::write(file_.Descriptor(), data, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return SystemErrorText("cannot write " + target_, errno);
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return {};
}

std::string OutputFile::Close(bool flushLater) {
    struct timespec times[2] = {{mtime_, 0}, {mtime_, 0}};
    ::futimens(file_.Descriptor(), times);  // a file without its date is still a good file
    if (replacedMode_ >= 0 &&
        ::fchmod(file_.Descriptor(), static_cast<mode_t>(replacedMode_)) != 0)
        return SystemErrorText("cannot write " + target_, errno);
    // A file flushed later with its batch starts on its way to the disk
    // now: the batch's flush then waits for writes long under way, not
    // for every one of its files at once. Only a start, which fails
    // nothing; the flush reports what its writing met.
    if (replacing_ && flushLater)
        ::sync_file_range(file_.Descriptor(), 0, 0, SYNC_FILE_RANGE_WRITE);
    if (int error = file_.Close(replacing_ && !flushLater); error != 0)
        return SystemErrorText("cannot write " + target_, error);
    return {};
}

int PlacingError(const std::string&, int error) { return error; }

std::string CreateFolder(const std::string& path, bool throughLinks) {
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    int error = errno;
    struct stat info;
    if (error == EEXIST && !throughLinks && ::lstat(path.c_str(), &info) == 0 &&
        S_ISLNK(info.st_mode))
        return "cannot use the folder " + path + ": it is a symbolic link";
    if (error != EEXIST || ::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return SystemErrorText("cannot create the folder " + path, error);
    return {};
}

bool PathTaken(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

bool FolderIsEmpty(const std::string& folder) {
    DIR* directory = ::opendir(folder.c_str());
    if (directory == nullptr) return false;
    bool empty = true;
    while (struct dirent* entry = ::readdir(directory)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(directory);
    return empty;
}

}  // namespace unzip_library
