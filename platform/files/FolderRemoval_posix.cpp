/*
 * Removes a folder tree, dropping any error reported through the error code.
 */
#include "platform/files/FolderRemoval.h"

#include <filesystem>
#include <system_error>

namespace kv {

void DiscardFolder(const std::string& path) noexcept {
    if (path.empty()) return;
    std::error_code error;
    std::filesystem::remove_all(path, error);
}

}  // namespace kv
