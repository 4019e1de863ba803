// The update server's configuration: kvupdate.ini in the program folder,
// section [Update], keys UpdateServer, UpdatePassword, UnzipLibraryAddress,
// UpdatePublicKey, and UpdateTLS and UpdateCAFile for explicit FTPS.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "run/ServerAddress.h"

namespace kv {

inline constexpr const char* kUpdateConfigFileName = "kvupdate.ini";
// The publisher's public keys beside the executable: minisign.pub files' lines.
inline constexpr const char* kPublicKeyFileName = "kvupdate.pub";

// A file read whole at start-up, as it was then.
struct ReadFile {
    bool present = false;  // a file of that name is there, readable or not
    int error = 0;         // errno when it is there and cannot be read
    std::string content;
};

struct UpdateConfig {
    std::string UpdateServer;         // the key's text as written; connect through Server
    // UpdateServer read once, when the file is read: what the FTP layer
    // connects to, and the text that messages and the record show. Empty when
    // the key is missing or no address.
    std::optional<ServerAddress> Server;
    std::string UpdatePassword;       // never printed, logged or shown
    std::string UnzipLibraryAddress;  // where the unzip library can be fetched by hand
    std::string UpdatePublicKey;      // minisign public keys, comma-separated; empty: archives unchecked
    bool UpdateTLS = false;           // explicit FTPS: TLS before the login, data protected too
    std::string UpdateCAFile;         // PEM file trusted instead of the system's store; empty: the store
    std::vector<std::string> UpdateHold;  // items left alone: module keys and package items
    int UpdateKeepRuns = 0;           // run folders kept after a run; 0: none is removed
    // Why the file cannot be followed as written, one sentence per problem,
    // each naming the file and the key; empty when it can. The download pass
    // is then skipped: a run that cannot reach the right server, or might
    // use plain FTP where TLS was meant, had better not connect at all.
    std::vector<std::string> Problems;
    // The errno of kvupdate.ini when it is there but cannot be read; 0 when it
    // was read or is missing. Whether it asks for signatures is then unknown.
    int UnreadableError = 0;
    // A key in [Update] that is no known key but nearest to UpdatePublicKey
    // ("UpdatePublicKeys"): the file meant to require signatures.
    std::string MisspeltPublicKey;
    // kvupdate.pub beside the executable (LoadUpdateConfig reads it).
    ReadFile PublicKeyFile;
};

// The keys of [Update] that this version knows.
const std::vector<std::string>& KnownUpdateKeys();

// The known key nearest to `key` (letters compared without regard to case),
// and how many single-letter edits lie between them.
std::string NearestKnownKey(const std::string& key, std::size_t* distance = nullptr);

// The whole file when it can be read; never throws.
ReadFile ReadFileAsItIs(const std::string& path);

// The configuration that start-up read; ResetSharedValues empties it.
UpdateConfig& Config();

// Reads the file into a configuration. A missing or unreadable file, a missing
// section or key gives empty texts; UnzipLibraryAddress defaults to
// "ftp://" + UpdateServer + "/base_lib/OCX/vbuzip10.dll", without the server
// when that is no address.
//
// Problems names, one sentence each, a file that is missing or cannot be read
// (with the system's reason), no [Update] section, no UpdateServer or one
// that is no address (see ServerAddress.h), no UpdatePassword (an empty one
// written out is a password), and the TLS keys below.
//
// The file is read as Windows reads an INI file: section and key names without
// regard to case (ASCII letters only), the value is the rest of the line after
// the first "=" with the blanks around it removed, and one pair of enclosing
// double quotes is dropped. A line ends at LF, CR LF or a lone CR. A key given
// twice keeps its first value. Nothing else is interpreted, so a password may
// hold any character but a line break.
//
// UpdateHold is a comma-separated list of module keys ("kv", "mirv", "tolk")
// and package items ("templates", "base_db", "system"), blanks around each
// ignored; UpdateKeepRuns a whole number from 1 up. Any other name or value
// is among the Problems.
//
// A key of [Update] that is not one of KnownUpdateKeys is among the Problems,
// named with the nearest known one.
//
// UpdateTLS is "1" or "0" (empty or absent: 0). Another value, an
// UpdateCAFile without UpdateTLS, or a CA file that cannot be read or holds
// no PEM certificate is among the Problems.
// Whether the item is named by UpdateHold.
bool HeldByConfig(const std::string& item);

UpdateConfig ReadUpdateConfigFile(const std::string& path);

// Config() := ReadUpdateConfigFile(program folder + "/kvupdate.ini"), with
// kvupdate.pub of the same folder read into PublicKeyFile.
void LoadUpdateConfig(const std::string& programFolder);

}  // namespace kv
