// What the updater installed last for each module and package, and the holds
// that a restore made: the state file kvupdate.state in the data folder.
//
// The file is the updater's own, one record a line, fields separated by tabs:
//   installed <item> <archive name> <server date> <size> <signature timestamp>
//   hold      <item> <archive name> <server date> <size> <signature timestamp> [<run folders>]
//   downloaded <item> <archive name> <server date> <size> <signature timestamp>
// <item> is a module key ("kv", "mirv", "tolk") or a package's name without
// ".zip" ("templates", "base_db", "system"); the server date is
// "YYYY-MM-DD HH:MM:SS" or "-" when not known; size and timestamp are decimal,
// -1 when not known. A hold may name, comma-separated, the run folders it
// keeps (the restore that made it and the run it put back); "downloaded" is
// what the download pass fetched and no installer has installed yet, so that
// the installer learns the archive's server date. Lines of another kind are kept as they are, so that a
// newer updater's records survive an older one.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kv {

inline constexpr const char* kInstallStateFileName = "kvupdate.state";

// One archive as installed: what identifies it on the server and, under
// signatures, the timestamp of its trusted comment.
struct InstalledArchive {
    std::string archiveName;        // "kv512.zip", "templates.zip"
    std::string serverDate;         // as ToIsoText gives it; empty when not known
    int64_t size = -1;              // bytes; -1 when not known
    int64_t signatureTimestamp = -1;  // seconds; -1 when it was not signed

    bool operator==(const InstalledArchive&) const = default;
};

struct InstallState {
    std::map<std::string, InstalledArchive> installed;  // by item
    std::map<std::string, InstalledArchive> holds;      // by item: not to be installed again
    std::map<std::string, std::string> holdRunFolders;  // by item: run folders a hold keeps
    std::map<std::string, InstalledArchive> downloaded; // by item: fetched, not installed yet
    std::vector<std::string> otherLines;                // records this version does not know
};

struct InstallStateRead {
    InstallState state;
    // Why the file could not be read, naming it and the system's reason;
    // empty when it was read or is not there (a first run). The state is then
    // empty: the caller reports this before going on.
    std::string problem;
};

// DataFolder + "/kvupdate.state".
std::string InstallStatePath(const std::string& dataFolder);

// The item of a package file name: "templates.zip" -> "templates".
std::string PackageItem(const std::string& packageFileName);

InstallStateRead ReadInstallState(const std::string& dataFolder);

// Writes the whole state in one step (WriteFileDurably); FileError on failure,
// the file then as it was.
void WriteInstallState(const std::string& dataFolder, const InstallState& state);

// Reads the state, lets `change` modify it and writes it back. A file that
// cannot be read is reported once per run and left as it is (nothing is
// written over it); a failed write is reported and marks the run incomplete.
// False when the change was not stored.
bool StoreInstallState(const std::string& dataFolder,
                       const std::function<void(InstallState&)>& change);

// The stored state for reading only; a file that cannot be read is reported
// once per run and gives an empty state.
InstallState CurrentInstallState(const std::string& dataFolder);

// Whether an archive is the one a hold keeps out: the same name and size, and
// the same server date and signature timestamp where both are known.
bool SameArchive(const InstalledArchive& held, const InstalledArchive& candidate);

// For tests: the "reported once" of an unreadable file starts again.
void ResetInstallStateReports();

// The one report of a run that the state file cannot be read (the run is
// then marked incomplete); later calls of the run do nothing.
void ReportUnreadableInstallStateOnce(const std::string& problem);

// The text of the file for a state, and a state from such a text; a line that
// cannot be read is among otherLines. For the tests and the two functions above.
std::string InstallStateText(const InstallState& state);
InstallState ParseInstallState(const std::string& text);

}  // namespace kv
