/*
 * Builds the shared file operations on primitives that each platform supplies. Copies and
 * whole-file writes fill a TemporaryFile and then place it, so the target's name passes to the new
 * content only once that is complete. The path helpers work on the text alone and do not ask the
 * file system.
 */
#include "platform/files/Files.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/files/FilesDetail.h"
#include "platform/files/TemporaryFile.h"
#include "platform/text/AsciiText.h"

// What the file operations share on every platform; the operations on the
// file system itself are in Files_posix.cpp and Files_win32.cpp.

namespace kv {

namespace {

bool EndsWithSeparator(const std::string& folder) {
    return !folder.empty() && std::string_view(kPathSeparators).find(folder.back()) !=
                                  std::string_view::npos;
}

// The last separator decides: "a/b" gives "/", while "data" has none and gets the native one.
char SeparatorOf(const std::string& folder) {
    const auto last = folder.find_last_of(kPathSeparators);
    return last == std::string::npos ? kNativeSeparator : folder[last];
}

}  // namespace

[[noreturn]] void detail::ThrowErrno(int number, const std::string& path) {
    throw FileError(number, std::strerror(number), path);
}

// "*.TXT" leaves the suffix ".TXT", which matches "a.txt"; a pattern without a leading star must
// equal the name, case included.
bool detail::MatchesPattern(const std::string& name, const std::string& pattern) {
    if (pattern == "*" || pattern == "*.*") return true;
    if (pattern.size() < 2 || pattern[0] != '*') return name == pattern;
    const std::string_view suffix = std::string_view(pattern).substr(1);
    return name.size() >= suffix.size() &&
           EqualIgnoringAsciiCase(std::string_view(name).substr(name.size() - suffix.size()), suffix);
}

std::string detail::ParentOf(const std::string& path) {
    auto slash = path.find_last_of(kPathSeparators);
    if (slash == std::string::npos) return ".";
    // For "/a" a cut at position 0 would leave an empty text, so the root's separator is kept.
    if (slash == 0) return path.substr(0, 1);
    return path.substr(0, slash);
}

// A copy of `from` under the name `to`, written completely before it takes
// that name. Without `replace` an existing `to` fails it with EEXIST.
void detail::CopyIntoPlace(const std::string& from, const std::string& to, bool replace) {
    // Checked before the temporary file is opened, so a missing source, or a folder in its place,
    // gives ENOENT.
    if (!FileExists(from)) ThrowErrno(ENOENT, from);
    TemporaryFile file(to);
    WriteCopy(from, file, to);
    if (int error = file.Place(replace); error != 0) ThrowErrno(error, to);
}

std::string WithSeparator(const std::string& folder) {
    return EndsWithSeparator(folder) ? folder : folder + SeparatorOf(folder);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    return WithSeparator(folder) + name;
}

void ReplaceFileDurably(const std::string& from, const std::string& to) {
    // The data must be on the disk before the rename, or a power cut could leave the name on a
    // file without its content.
    FlushFile(from);
    ReplaceFile(from, to);
    // The swap is done; a folder that cannot be flushed does not undo it.
    try {
        FlushFolder(detail::ParentOf(to));
    } catch (const FileError&) {
    }
}

void CopyFile(const std::string& from, const std::string& to) {
    detail::CopyIntoPlace(from, to, true);
}

void CopyToNewFile(const std::string& from, const std::string& to) {
    detail::CopyIntoPlace(from, to, false);
}

void WriteFileDurably(const std::string& path, const std::string& content, int mode) {
    TemporaryFile file(path);
    if (int error = file.Open(static_cast<std::uint32_t>(mode)); error != 0)
        detail::ThrowErrno(error, path);
    if (int error = file.Write(content.data(), content.size()); error != 0)
        detail::ThrowErrno(error, path);
    // Errors up to and including Place are thrown; closing comes before placing, so a failure to
    // write out the data leaves the old file under its name.
    if (int error = file.Close(true); error != 0) detail::ThrowErrno(error, path);
    if (int error = file.Place(true); error != 0) detail::ThrowErrno(error, path);
    // The new content already has the name here, so a failed folder flush is not reported as a
    // failed write.
    try {
        FlushFolder(detail::ParentOf(path));
    } catch (const FileError&) {
    }
}

std::string ParentFolder(const std::string& path) { return detail::ParentOf(path); }

std::string BaseName(const std::string& path) {
    auto slash = path.find_last_of(kPathSeparators);
    // A path that ends in a separator, such as "a/b/", gives an empty name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace kv
