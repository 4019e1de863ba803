// Lists or extracts one archive through cUnzip and the real unzip library,
// as the updater does, and prints how long the call took.
//   unzip_bench list ZIP
//   unzip_bench extract ZIP TARGET      (with the entries' folders)
//   unzip_bench extract-flat ZIP TARGET (every file straight into TARGET, as
//                                        the installers extract)
// The library is loaded from the driver's own folder.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "archive/cUnzip.h"
#include "platform/errors/Errors.h"
#include "platform/system/System.h"
#include "run/SharedValues.h"

namespace {

class CountingEvents : public kv::cUnzipEvents {
public:
    void Progress(int32_t lCount, const std::string& sMsg) override {
        (void)sMsg;
        reports += lCount;
    }
    long reports = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const bool flat = argc > 1 && std::strcmp(argv[1], "extract-flat") == 0;
    const bool extract = flat || (argc > 1 && std::strcmp(argv[1], "extract") == 0);
    if (argc < 3 || (extract && argc < 4) || (!extract && std::strcmp(argv[1], "list") != 0)) {
        std::fprintf(stderr, "usage: %s list ZIP | extract ZIP TARGET | extract-flat ZIP TARGET\n",
                     argv[0]);
        return 2;
    }
    kv::Folders().SystemFolder = kv::ProgramFolderPath();
    CountingEvents events;
    kv::cUnzip zfile(&events);
    zfile.ZipFile(argv[2]);
    zfile.OverwriteExisting(true);
    zfile.UseFolderNames(!flat);
    if (extract) zfile.UnzipFolder(argv[3]);
    try {
        const auto start = std::chrono::steady_clock::now();
        bool failed = false;
        if (extract)
            failed = zfile.Unzip();
        else
            zfile.Directory();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("seconds=%.4f entries=%d reports=%ld failed=%d\n", took.count(),
                    zfile.FileCount(), events.reports, failed ? 1 : 0);
        return failed ? 1 : 0;
    } catch (const kv::RuntimeError& error) {
        std::fprintf(stderr, "error %d: %s (%s)\n", error.Number, error.Description.c_str(),
                     error.Source.c_str());
        return 1;
    }
}
