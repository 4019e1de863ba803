#include "archive/cUnzip.h"

#include <io.h>
#include <windows.h>

#include "platform/text/WideText.h"

namespace kv {

// The full path of the handle's file, junctions resolved, in the plain form
// ("C:\...", "\\server\share\...") that the library's code page and its
// callers know.
std::string cUnzip::DescriptorReadPath(int descriptor) {
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
    if (handle == INVALID_HANDLE_VALUE) return {};
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(
            handle, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(length + 1);
    }
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
        path = L"\\\\" + path.substr(8);
    else if (path.rfind(L"\\\\?\\", 0) == 0 && path.size() >= 6 && path[5] == L':')
        path = path.substr(4);
    return Narrow(path);
}

}  // namespace kv
