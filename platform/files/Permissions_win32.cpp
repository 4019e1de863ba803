#include "platform/files/Permissions.h"

#include <cerrno>
#include <cstring>

#include "platform/files/Files.h"

namespace kv {

// Windows starts a program by its name, not by permission bits, and who may
// change a file is its folder's access list, which a new file inherits: there
// is nothing to hand on, only the two files to be there.
void KeepPermissionBits(const std::string& from, const std::string& to) {
    for (const std::string* path : {&from, &to}) {
        if (!FileExists(*path)) throw FileError(ENOENT, std::strerror(ENOENT), *path);
    }
}

// The group and others of POSIX have no counterpart among a file's
// attributes; the access list inherited from the folder stays as it is.
void KeepOthersFromWriting(const std::string&) noexcept {}

}  // namespace kv
