/*
 * Supplies the POSIX side of a run: the spelling and making of the target root, the name and path
 * limits, permission bits and local time.
 */
#include "unzip_library/UnzipRun.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include "unzip_library/EntryOutput.h"

namespace unzip_library {

std::string TargetRoot(const char* targetFolder) {
    // Null and "" both mean the current folder. "out//" becomes "out", while "/" keeps its one
    // character.
    std::string root = targetFolder && *targetFolder ? targetFolder : ".";
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

std::string CreateTargetRoot(const std::string& root) {
    return CreateFoldersBelow(root[0] == '/' ? "" : ".", root, true);
}

bool PathFitsFileSystem(const std::string& root, const std::string& relative,
                        long& longestName) {
    if (longestName == 0) {
        // pathconf gives -1 when it has no limit to tell; NAME_MAX then stands in.
        longestName = ::pathconf(root.c_str(), _PC_NAME_MAX);
        if (longestName <= 0) longestName = NAME_MAX;
    }
    // The 1 is the separator, and >= leaves room for the terminating null.
    if (root.size() + 1 + relative.size() >= PATH_MAX) return false;
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        if (static_cast<long>(end - start) > longestName) return false;
        start = end + 1;
    }
    return true;
}

int PermissionsOfFile(const std::string& path) {
    struct stat existing;
    if (::stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
        return static_cast<int>(existing.st_mode & 0777);
    return -1;
}

void LocalDateFields(std::time_t when, std::tm& fields) { localtime_r(&when, &fields); }

}  // namespace unzip_library
