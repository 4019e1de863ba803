// Files whose bytes are checked and then used: the archive opened once for
// its signature check and its extraction, and the private copy made where
// someone else could change it in between. Descriptors are the C library's
// on both platforms, so that the signature check reads them alike.
#pragma once

#include <string>

namespace kv {

// Opens a regular file for reading; never waits for a writer (a FIFO put
// under the name). -1 with `error` set when it cannot be opened or is no
// regular file (EINVAL). On Windows the file is opened sharing reading only:
// while it is held nobody may write, rename or remove it.
int OpenCheckedFile(const std::string& path, int& error);

// A new empty file in `folder`, open for reading and writing, that only this
// process can reach and that is gone once closed, however the process ends.
// -1 with `error` set when it cannot be made.
int OpenPrivateCopy(const std::string& folder, int& error);

// Whether someone else could change the bytes of the file open as `fd` in
// `folder` while it is read: it or its folder may be written by others, or it
// lies on a network file system.
bool OthersMayChangeFile(int fd, const std::string& folder);

void CloseDescriptor(int fd) noexcept;

// Deletes the file open as `fd` (from OpenCheckedFile) from under `path`, as
// DeleteFile does (a read-only file is refused), and closes `fd` however it
// ends. Only that very file goes: when the name holds another file by now,
// nothing is deleted and false is given. FileError when it cannot be deleted.
bool DeleteCheckedFile(int fd, const std::string& path);

}  // namespace kv
