// mUpd: the signature check of an archive before an installer opens it.
#pragma once

#include <string>

namespace kv::mUpd {

// When archives must be signed, an archive is opened only once its signature
// verifies. A refused archive goes from the download folder with its
// signature, so that a damaged or forged file is not tried again and again;
// only when the key setting itself cannot be read does it stay, as nothing
// is known against it then. Every refusal is reported and marks the run
// incomplete. True when the archive may be installed.
bool SignatureAccepted(const std::string& archivePath);

}  // namespace kv::mUpd
