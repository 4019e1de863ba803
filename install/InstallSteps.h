// mUpd: the steps the installers share: their reports, the archive's
// deletion when it is done with, and the checks before an extraction.
#pragma once

#include <cstdint>
#include <string>

#include "archive/cUnzip.h"
#include "platform/errors/Errors.h"
#include "platform/files/Files.h"
#include "platform/files/FreeSpace.h"

namespace kv::mUpd {

inline constexpr const char* kUpdateTitle = "Обновление";

// The program folder with its separator, as file names are appended to it.
std::string ProgramFolderWithSeparator();

// A failed file operation: what failed, on which file, and what it means for
// the update; the run is marked incomplete.
void ReportFileError(const FileError& error, const std::string& outcome);

// A failure of the unzip library itself (it could not be loaded, for example).
void ReportLibraryError(const RuntimeError& error, const std::string& archivePath,
                        const std::string& outcome);

// What a failure leaves: the module as it was and its archive kept, or the
// package kept.
std::string ModuleKeptOutcome(const std::string& exePath, const std::string& archivePath);
std::string PackageKeptOutcome(const std::string& packagePath);

// An installed file for the run's record: where it came from and where its
// old copy went (empty: there was none to keep), with the line a restore
// reads back (InstallRecord.h).
void LogInstalled(const std::string& item, const std::string& path,
                  const std::string& archivePath, const std::string& oldCopy);

// After an item's archive was installed: the state file's record of it
// (name, size, and the server date the download noted), its hold lifted,
// and the run's record of the archive. Called before the archive is deleted.
void RecordInstalledArchive(const std::string& item, const std::string& archivePath);

// Whether the archive of the item is to be left alone: the item is named by
// UpdateHold, or the archive is the one a restore holds. Says so in the run's
// record.
bool HeldAtInstall(const std::string& item, const std::string& archivePath);

// Deletes an archive that is done with, and its signature file; a refusal (a
// read-only file, for example) is reported and the run goes on. An archive
// held open since its check (`heldFd`, closed here) is deleted only while its
// name still holds that file: another one put there since is left for the
// next run to check.
void DeleteFinishedArchive(const std::string& archivePath, int heldFd = -1);

// Directory gives no entries both for an empty archive and for one that the
// library cannot read at all (truncated, not a ZIP file); only a test run of
// the library tells them apart. Only meaningful when FileCount is 0.
bool ListedArchiveIsUnreadable(cUnzip& unzip);

// SizeText, for the room messages, is in platform/files/FreeSpace.h.
using kv::SizeText;

// Before anything is written, every selected entry's name must fit the file
// system of the target folder: an entry it cannot hold would otherwise fail
// halfway through the extraction. Tells the user and gives false otherwise.
bool SelectedNamesFit(cUnzip& unzip, const std::string& archivePath, const std::string& folder,
                      const std::string& outcome);

// Before anything is written, the declared sizes of the selected entries
// must fit the free space of the target's file system: a full disk halfway
// through would leave the target half updated. Tells the user and gives
// false otherwise.
bool SelectedSizesFit(cUnzip& unzip, const std::string& archivePath, const std::string& folder,
                      const std::string& outcome);

class AcceptedArchive;

// Symbolic-link entries are never created: they are deselected and named in
// one report, and the rest of the archive is installed.
void DeselectLinkEntries(cUnzip& unzip, const std::string& archivePath);

// Before anything is replaced, the selected entry's target must not be a
// folder: the extraction could not replace it, and would fail the same way
// at every run. Tells the user which entry
// and which target and gives false otherwise.
bool TargetIsNoFolder(cUnzip& unzip, int32_t lIndex, const std::string& archivePath,
                      const std::string& target, const std::string& outcome);

// TargetIsNoFolder for every selected entry but the links (which are not
// written), extracted flat into `folder`.
bool SelectedTargetsAreNoFolders(cUnzip& unzip, const std::string& archivePath,
                                 const std::string& folder, const std::string& outcome);

// Points the extractor at the archive and the folder, flat and overwriting,
// and lists the archive.
void PrepareExtractor(cUnzip& unzip, const AcceptedArchive& archive,
                      const std::string& unzipFolder);

}  // namespace kv::mUpd
