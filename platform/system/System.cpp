#include "platform/system/System.h"

#include <cstdlib>

// What both platforms share; the rest is in System_posix.cpp and
// System_win32.cpp.

namespace kv {

bool SystemFolderFromEnvironment() {
    const char* value = std::getenv("KV_SYSTEM_FOLDER");
    return value != nullptr && *value != '\0';
}

std::string ArgumentText(int argc, const char* const* argv) {
    std::string text;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) text += ' ';
        text += argv[i];
    }
    return text;
}

}  // namespace kv
