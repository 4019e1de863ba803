#include "unzip_library/UnzipRun.h"

#include <windows.h>

#include "unzip_library/AnsiText.h"
#include "unzip_library/EntryOutput.h"

namespace unzip_library {

namespace {

// The part of a "/"-separated path that names where it starts: "C:", a
// share "//server/share", "//?/C:" or "//./device"; empty for a path relative
// to the current folder and "" with a leading "/" for the current drive.
std::size_t RootLength(const std::string& path) {
    if (path.size() >= 2 && path[1] == ':') return 2;
    if (path.size() >= 2 && path[0] == '/' && path[1] == '/') {
        std::size_t end = path.find('/', 2);
        if (end == std::string::npos) return path.size();
        if (path.compare(2, end - 2, "?") == 0 || path.compare(2, end - 2, ".") == 0) {
            // "//?/C:/..." and "//?/UNC/server/share/...".
            std::size_t next = path.find('/', end + 1);
            if (next == std::string::npos) return path.size();
            if (path.compare(end + 1, next - end - 1, "UNC") == 0) {
                next = path.find('/', next + 1);
                if (next == std::string::npos) return path.size();
                next = path.find('/', next + 1);
                return next == std::string::npos ? path.size() : next;
            }
            return next;
        }
        end = path.find('/', end + 1);
        return end == std::string::npos ? path.size() : end;
    }
    return 0;
}

}  // namespace

std::string TargetRoot(const char* targetFolder) {
    std::string root = targetFolder && *targetFolder ? targetFolder : ".";
    for (char& c : root) {
        if (c == '\\') c = '/';
    }
    const std::size_t start = RootLength(root);
    while (root.size() > start + 1 && root.back() == '/') root.pop_back();
    // "C:" alone is the drive's current folder; its root is "C:/".
    if (root.size() == start && start > 0) root += '/';
    return root;
}

std::string CreateTargetRoot(const std::string& root) {
    const std::size_t start = RootLength(root);
    if (start == 0) return CreateFoldersBelow(root[0] == '/' ? "" : ".", root, true);
    return CreateFoldersBelow(root.substr(0, start), root.substr(start), true);
}

// Names are counted in UTF-16 units there, and the whole path within
// MAX_PATH, beyond which the plain wide calls fail.
bool PathFitsFileSystem(const std::string& root, const std::string& relative,
                        long& longestName) {
    if (longestName == 0) {
        const std::wstring folder = WideOfUtf8(root);
        wchar_t volume[MAX_PATH + 1];
        DWORD longest = 0;
        if (::GetVolumePathNameW(folder.c_str(), volume, MAX_PATH + 1) &&
            ::GetVolumeInformationW(volume, nullptr, 0, nullptr, &longest, nullptr, nullptr, 0) &&
            longest > 0)
            longestName = static_cast<long>(longest);
        else
            longestName = 255;
    }
    if (WideOfUtf8(root + "/" + relative).size() >= MAX_PATH) return false;
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        if (static_cast<long>(WideOfUtf8(relative.substr(start, end - start)).size()) >
            longestName)
            return false;
        start = end + 1;
    }
    return true;
}

// Windows files have no permission bits to keep.
int PermissionsOfFile(const std::string&) { return -1; }

void LocalDateFields(std::time_t when, std::tm& fields) { localtime_s(&fields, &when); }

}  // namespace unzip_library
