// The library is a 32-bit DLL in the system folder, loaded by its full path;
// its texts are in the ANSI code page.
#include "archive/UnzipLibraryFile.h"

#include <windows.h>

#include "platform/text/WideText.h"

namespace kv::mUnzip {

std::string UnzipLibraryPath(const std::string& systemFolder) {
    return systemFolder + "\\" + kLibraryFileName;
}

void* OpenUnzipLibrary(const std::string& path, std::string& reason) {
    HMODULE module = ::LoadLibraryW(Widen(path).c_str());
    if (module == nullptr) reason = "Windows error " + std::to_string(::GetLastError());
    return reinterpret_cast<void*>(module);
}

void* FindLibraryEntryPoint(void* handle, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle), name));
}

void CloseUnzipLibrary(void* handle) { ::FreeLibrary(static_cast<HMODULE>(handle)); }

bool ToLibraryText(const std::string& text, std::string& converted) {
    converted.clear();
    if (text.empty()) return true;
    const std::wstring wide = Widen(text);
    BOOL lossy = FALSE;
    // Without best fit: "ё" must not quietly become "е", nor another file's
    // name be given.
    const int length = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                                             static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                             nullptr);
    if (length <= 0) return false;
    converted.resize(static_cast<std::size_t>(length));
    ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                          converted.data(), length, nullptr, &lossy);
    // Read back as well: not every system reports each character it lacks.
    return !lossy && Widen(FromLibraryText(converted)) == wide;
}

std::string FromLibraryText(std::string text) {
    if (text.empty()) return text;
    const int length =
        ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                          length);
    return Narrow(wide);
}

}  // namespace kv::mUnzip
