#include "platform/files/Permissions.h"

#include <cerrno>
#include <cstring>

#include "platform/files/Files.h"

namespace kv {

// Windows starts a program by its name, not by permission bits: there is
// nothing to hand on, only the two files to be there.
void KeepExecuteBits(const std::string& from, const std::string& to) {
    for (const std::string* path : {&from, &to}) {
        if (!FileExists(*path)) throw FileError(ENOENT, std::strerror(ENOENT), *path);
    }
}

}  // namespace kv
