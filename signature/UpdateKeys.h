// The publisher's keys: whether archives must be signed, and with which
// keys. They come from three places, all in one list: keys compiled into the
// program (KV_UPDATE_PUBLIC_KEYS), the file kvupdate.pub beside the
// executable, and UpdatePublicKey of kvupdate.ini. A key from any of them
// makes signatures required, and so does a place that was meant to give
// keys but cannot be read: a lost or unreadable file never switches the
// check off.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "run/UpdateConfig.h"
#include "signature/Minisign.h"

namespace kv {

// One place that gave keys, and their ids as minisign prints them.
struct KeySource {
    std::string place;  // "встроенные", "kvupdate.pub", "kvupdate.ini"
    std::vector<std::string> ids;
};

struct UpdateKeys {
    bool required = false;  // nothing is installed unchecked
    std::vector<sig::PublicKey> keys;
    std::vector<KeySource> sources;
    // Sentences that say why the keys cannot be known as they were meant:
    // signatures are then required and no archive is installed (they stay
    // where they are), nor is anything downloaded. Empty when all is well.
    std::vector<std::string> problems;
    // The first text of UpdatePublicKey that is not a key, when there is one.
    std::optional<std::string> malformed;
};

// The keys of this build and of the configuration as read at start-up
// (UpdatePublicKey, UnreadableError, MisspeltPublicKey, PublicKeyFile).
UpdateKeys UpdateKeysOf(const UpdateConfig& config, const std::string& programFolder);

// UpdateKeysOf(Config(), Folders().ProgramFolder).
UpdateKeys ConfiguredUpdateKeys();

// The keys compiled in, as the build was given them (comma-separated).
std::string CompiledKeyText();

// Where the keys came from, for --version and the run's record:
// "встроенные 1A2B…; kvupdate.pub 3C4D…" or a sentence saying that archives
// are not checked. Key ids only: a public key holds nothing secret, but the
// ids are what a publisher compares.
std::string KeySourcesText(const UpdateKeys& keys);

// The problems of ConfiguredUpdateKeys as one text, a sentence a line (CR
// between them); empty when there are none. configPath is kept for callers
// that name the file.
std::string UnreadableUpdateKeyProblem(const std::string& configPath);

// archivePath + ".minisig".
std::string SignaturePathOf(const std::string& archivePath);

inline constexpr const char* kSignatureSuffix = ".minisig";

// True when a server's listing entry is a signature file, whatever the case:
// never the newest file of a module.
bool IsSignatureFileName(const std::string& name);

}  // namespace kv
