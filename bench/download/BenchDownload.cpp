// Downloads one package through DownloadPackage, as the update run does:
//     kv_bench_download SERVER DATA_FOLDER FOLDER FILE
// with the password in $KV_BENCH_PASSWORD. Exit status 0 when the file arrived
// without a message.
#include <cstdio>
#include <cstdlib>

#include "download/UpdateDownload.h"
#include "platform/files/Files.h"
#include "run/FrontEnd.h"
#include "run/SharedValues.h"
#include "run/UpdateConfig.h"

namespace {

// DownloadPackage returns nothing, so the driver judges a download from outside: main installs
// this front end, which prints and counts what it is told, fills the shared settings, runs the
// download, then checks the count and the disk.
class CountingFrontEnd final : public kv::FrontEnd {
public:
    int32_t ShowMessage(const std::string& text, const std::string& title, const std::string&,
                        const std::string&, bool, bool, bool, bool, bool, bool, bool) override {
        std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
        ++messages;
        return kv::kResultOk;
    }
    void ErrorBox(const std::string& line1, const std::string&, const std::string&,
                  int32_t) override {
        std::fprintf(stderr, "%s\n", line1.c_str());
        ++messages;
    }
    int messages = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s SERVER DATA_FOLDER FOLDER FILE\n", argv[0]);
        return 2;
    }
    const char* password = std::getenv("KV_BENCH_PASSWORD");
    CountingFrontEnd frontEnd;
    kv::InstallFrontEnd(&frontEnd);
    kv::Config().UpdateServer = argv[1];
    // The session connects with this parsed address, not with the text stored above.
    kv::Config().Server = kv::ParseServerAddress(argv[1]).address;
    // getenv gives null for an unset variable; an empty password stands in for it.
    kv::Config().UpdatePassword = password != nullptr ? password : "";
    kv::Folders().DataFolder = argv[2];
    kv::Folders().DownloadFolderName = "updates";
    kv::mUpd::DownloadPackage(argv[3], argv[4]);
    // The installed pointer refers to a local of main, so it is withdrawn before that object dies.
    kv::InstallFrontEnd(nullptr);
    // No message alone proves nothing: a held or unchanged package is skipped silently.
    return frontEnd.messages == 0 && kv::FileExists(kv::JoinPath(kv::DownloadFolder(), argv[4]))
               ? 0
               : 1;
}
