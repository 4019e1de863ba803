// mUpd: the system-library installer: InstallSystemLibraries.
#pragma once

namespace kv::mUpd {

// Installs system.zip from the download folder into the system folder.
void InstallSystemLibraries();

}  // namespace kv::mUpd
