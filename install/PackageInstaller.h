// mUpd: the package installer: InstallPackage, and the steps the
// system-library installer shares with it.
#pragma once

#include "install/ArchiveSignature.h"

#include <chrono>
#include <cstdint>
#include <string>

#include "archive/cUnzip.h"
#include "install/InstallSteps.h"
#include "platform/errors/Errors.h"
#include "platform/files/Files.h"

namespace kv::mUpd {

// Installs a package from the download folder over DataFolder + "/" + subfolder.
void InstallPackage(const std::string& packageName, const std::string& subfolderName);

// The package extractors report to nobody, but a long extraction must not
// leave the main window unpainted: each status of the library lets it repaint,
// at most ten times a second.
class RepaintWhileExtracting final : public cUnzipEvents {
public:
    void Progress(int32_t lCount, const std::string& sMsg) override;

private:
    bool painted_ = false;
    std::chrono::steady_clock::time_point lastRepaint_{};
};

// Package and system-library installation share the refusal without a run
// folder: what they replace could not be put aside. True when it was refused.
bool ReportWhenNoRunFolder(const std::string& packagePath);

void ReportPackageExtractionFailed(const std::string& packagePath,
                                   const std::string& backupFolder);

// Extracts the prepared selection of a package and deletes the package; a
// failed extraction keeps it. The old copy of a file is in the backup folder
// under its name when the installer put it there.
void ExtractAndDeletePackage(cUnzip& unzip, AcceptedArchive& package,
                             const std::string& backupFolder);

// Runs one package installation and turns a failed file operation or library
// call into its message, so that the run goes on with its next item.
template <typename Install>
void InstallPackageReportingFailures(const std::string& packagePath, Install install) {
    try {
        install();
    } catch (const FileError& error) {
        ReportFileError(error, PackageKeptOutcome(packagePath));
    } catch (const RuntimeError& error) {
        ReportLibraryError(error, packagePath, PackageKeptOutcome(packagePath));
    }
}

}  // namespace kv::mUpd
