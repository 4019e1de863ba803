// The caller's texts are UTF-8, as the library's own.
#include "unzip_library/UnzipRun.h"

namespace unzip_library {

int32_t RunUnzipForCaller(const std::vector<std::string>& includeNames,
                          const std::vector<std::string>& excludeNames,
                          const UnzipOptions& options, UnzipCallbacks& callbacks) {
    return RunUnzip(includeNames, excludeNames, options, callbacks);
}

int32_t ReportEntrySizesForCaller(const char* zipFile, UnzipEntrySizeCallback each, void* user) {
    return ReportEntrySizes(zipFile, each, user);
}

}  // namespace unzip_library
