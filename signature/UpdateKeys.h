// The publisher's keys of kvupdate.ini (UpdatePublicKey): whether archives
// must be signed, and with which keys.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "signature/Minisign.h"

namespace kv {

struct UpdateKeys {
    bool required = false;  // a key is set: nothing is installed unchecked
    std::vector<sig::PublicKey> keys;
    // A set value that cannot be read: signatures are required and no key
    // matches, so every archive is refused and nothing is downloaded.
    std::optional<std::string> malformed;
};

// Config().UpdatePublicKey, parsed.
UpdateKeys ConfiguredUpdateKeys();

// The sentence that says the key setting cannot be read, naming the file and
// the key and showing the start of the value; empty when it is fine or not set.
std::string UnreadableUpdateKeyProblem(const std::string& configPath);

// archivePath + ".minisig".
std::string SignaturePathOf(const std::string& archivePath);

inline constexpr const char* kSignatureSuffix = ".minisig";

// True when a server's listing entry is a signature file, whatever the case:
// never the newest file of a module.
bool IsSignatureFileName(const std::string& name);

}  // namespace kv
