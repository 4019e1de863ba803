// mUpd: the lines of a run's record (kvupdate.log) that a restore reads back:
// one per file an installer or a restore wrote or removed, one per archive
// installed, one per hold a restore made. Each is a log line whose text
// starts with its kind and holds tab-separated fields; "%", tabs and line
// breaks inside a field are written as %25, %09, %0D, %0A.
//
//   Запись файла    <item> <target> <old copy or -> <size:crc32 of what was left, or ->
//   Запись архива   <item> <archive name> <server date or -> <size> <signature timestamp>
//   Запись задержки <item> <archive name> <server date or -> <size> <signature timestamp>
//
// Records written before these lines existed have only the readable line
// "Установлен <target> из архива <archive>; прежний файл: <old copy>|не было";
// they are read too, without what was left (it cannot be checked then).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/files/FileFingerprint.h"
#include "run/InstallState.h"

namespace kv::mUpd {

struct FileRecord {
    std::string item;     // "kv", "templates", ...
    std::string target;   // the file's full path
    std::string oldCopy;  // where the file it replaced was put; empty: there was none
    // What the run left at the target: nullopt when it removed the file.
    std::optional<FileFingerprint> left;
    bool leftKnown = true;  // false for a record of the older form
};

struct ArchiveRecord {
    std::string item;
    InstalledArchive archive;
};

struct RunRecordContents {
    std::vector<FileRecord> files;
    std::vector<ArchiveRecord> archives;  // installed by the run
    std::vector<ArchiveRecord> holds;     // made by the run (a restore)
};

std::string FileRecordLine(const FileRecord& record);
std::string ArchiveRecordLine(const ArchiveRecord& record);
std::string HoldRecordLine(const ArchiveRecord& record);

// The records of a whole kvupdate.log text. The older readable lines count
// only in a log that has no file line of the newer form.
RunRecordContents ParseRunRecord(const std::string& logText);

// The item of a file written by an installer of the older form: the module
// whose archive it came from, or the package of its folder; empty when
// neither is known.
std::string ItemOfOlderRecord(const std::string& target, const std::string& archivePath);

}  // namespace kv::mUpd
