/*
 * Maps a module key to its display name and to its executable, which FindModuleExe looks up on
 * disk at each call, so Folders().ProgramFolder has to be filled before.
 */
#include "run/ModuleTable.h"

#include "platform/files/Files.h"
#include "run/SharedValues.h"

namespace kv::mUpd {

const std::vector<ModuleEntry>& ModuleTable() {
    static const std::vector<ModuleEntry> table = {
        {"kv", "Квелта"},
        {"mirv", "Мирва"},
        {"tolk", "Толка"},
    };
    return table;
}

std::string DisplayName(const std::string& key) {
    for (const ModuleEntry& entry : ModuleTable()) {
        if (entry.key == key) return entry.displayName;
    }
    // An unknown key gives an empty name, and FindModuleExe then tries the key alone.
    return {};
}

ModuleExe FindModuleExe(const std::string& key) {
    const std::string programFolder = WithSeparator(Folders().ProgramFolder);
    const std::string displayName = DisplayName(key);
    ModuleExe result;
    result.expectedPath = programFolder + (displayName.empty() ? key : displayName) + ".exe";
    // The key's name wins: with both kv.exe and Квелта.exe present, kv.exe is taken and
    // usesDisplayName stays false.
    if (FileExists(programFolder + key + ".exe")) {
        result.found = true;
        result.path = programFolder + key + ".exe";
        result.installedName = key;
    } else if (!displayName.empty() && FileExists(programFolder + displayName + ".exe")) {
        result.found = true;
        result.path = programFolder + displayName + ".exe";
        result.installedName = displayName;
        result.usesDisplayName = true;
    }
    return result;
}

}  // namespace kv::mUpd
