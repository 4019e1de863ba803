// The library is an ELF shared object, loaded whatever its file name when the
// path holds a "/"; its texts are UTF-8, as ours.
#include "archive/UnzipLibraryFile.h"

#include <dlfcn.h>

namespace kv::mUnzip {

std::string UnzipLibraryPath(const std::string& systemFolder) {
    return systemFolder + "/" + kLibraryFileName;
}

void* OpenUnzipLibrary(const std::string& path, std::string& reason) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* text = ::dlerror();
        reason = text ? text : "";
    }
    return handle;
}

void* FindLibraryEntryPoint(void* handle, const char* name) { return ::dlsym(handle, name); }

void CloseUnzipLibrary(void* handle) { ::dlclose(handle); }

bool ToLibraryText(const std::string& text, std::string& converted) {
    converted = text;
    return true;
}

std::string FromLibraryText(std::string text) { return text; }

}  // namespace kv::mUnzip
