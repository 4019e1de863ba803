#include "platform/files/FreeSpace.h"

#include <cstring>

#include <windows.h>

#include "platform/files/Files.h"
#include "platform/text/WideText.h"

namespace kv {

namespace {

[[noreturn]] void ThrowLastError(const std::string& folder) {
    const int number = LastErrorAsErrno();
    throw FileError(number, std::strerror(number), folder);
}

}  // namespace

uint64_t FreeSpace(const std::string& folder) {
    // The bytes free to this user: quotas apply, as they do to its writes.
    ULARGE_INTEGER available{};
    if (!::GetDiskFreeSpaceExW(Widen(folder).c_str(), &available, nullptr, nullptr))
        ThrowLastError(folder);
    return available.QuadPart;
}

// In UTF-16 units, as the volume counts them: a name of that many bytes of
// UTF-8 always fits.
std::size_t LongestFileName(const std::string& folder) {
    wchar_t root[MAX_PATH + 1];
    DWORD longest = 0;
    if (!::GetVolumePathNameW(Widen(folder).c_str(), root, MAX_PATH + 1) ||
        !::GetVolumeInformationW(root, nullptr, 0, nullptr, &longest, nullptr, nullptr, 0))
        ThrowLastError(folder);
    return longest;
}

}  // namespace kv
