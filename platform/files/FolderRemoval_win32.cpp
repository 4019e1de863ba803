#include "platform/files/FolderRemoval.h"

#include <filesystem>
#include <system_error>

#include "platform/text/WideText.h"

namespace kv {

void DiscardFolder(const std::string& path) noexcept {
    if (path.empty()) return;
    try {
        // A path made from a narrow text would be read in the ANSI code page.
        std::error_code error;
        std::filesystem::remove_all(std::filesystem::path(Widen(path)), error);
    } catch (...) {
    }
}

}  // namespace kv
