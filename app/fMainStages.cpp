// The update run's stages as the program does them: the downloads, then
// the installers.
#include "app/fMain.h"

#include "download/UpdateDownload.h"
#include "install/ModuleInstaller.h"
#include "install/PackageInstaller.h"
#include "install/SystemLibraryInstaller.h"
#include "internet/Internet.h"

namespace kv {

namespace {

class SubsystemsRunWork final : public fMainRunWork {
public:
    bool DownloadUsable() override { return mUpd::DownloadSettingsUsable(); }

    void DownloadPass(const std::function<void()>& stages) override {
        // One login serves every module and package of the pass.
        const net::KeptConnections keptConnections;
        stages();
    }

    void Download(int stage) override {
        switch (stage) {
        case 0: mUpd::DownloadModule("kv"); break;
        case 1: mUpd::DownloadModule("mirv"); break;
        case 2: mUpd::DownloadModule("tolk"); break;
        case 3: break;  // 'Зарнис' has no server folder: the stage only shows its text
        case 4: mUpd::DownloadPackage("main", "templates.zip"); break;
        case 5: mUpd::DownloadPackage("main", "base_db.zip"); break;
        case 6: mUpd::DownloadPackage("main", "system.zip"); break;
        default: break;
        }
    }

    void Install(int stage, cUnzip& zfile) override {
        switch (stage) {
        case 0: mUpd::InstallModule("kv", zfile); break;
        case 1: mUpd::InstallModule("mirv", zfile); break;
        case 2: mUpd::InstallModule("tolk", zfile); break;
        case 3: mUpd::InstallPackage("templates.zip", "Шаблоны"); break;
        case 4: mUpd::InstallPackage("base_db.zip", "DB"); break;
        case 5: mUpd::InstallSystemLibraries(); break;
        default: break;
        }
    }
};

}  // namespace

fMainRunWork& UpdateRunWork() {
    static SubsystemsRunWork work;
    return work;
}

fMain::fMain() : fMain(UpdateRunWork()) {}

}  // namespace kv
