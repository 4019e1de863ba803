// mUpd: the module table (ModuleTable, DisplayName) and the rule that finds a
// module's executable (FindModuleExe), shared by the download and the
// installers.
#pragma once

#include <string>
#include <vector>

namespace kv::mUpd {

struct ModuleEntry {
    std::string key;          // "kv", the server folder and the archives' prefix
    std::string displayName;  // "Квелта"
};

// The program modules by key, in the order of the update run. Keys compare
// exactly, case included.
const std::vector<ModuleEntry>& ModuleTable();

// The display name of a key, or empty when the key is not in the table.
std::string DisplayName(const std::string& key);

// Where a module's executable is: key + ".exe" in the program folder, else
// display name + ".exe".
struct ModuleExe {
    bool found = false;
    std::string path;           // the executable's full path when found
    std::string installedName;  // key or display name, without ".exe"
    bool usesDisplayName = false;
    // P + (display name, or the key when it has none) + ".exe": the name a
    // message gives when nothing was found.
    std::string expectedPath;
};

ModuleExe FindModuleExe(const std::string& key);

}  // namespace kv::mUpd
