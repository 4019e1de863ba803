// The per-user settings store. On Linux an INI file read and written through
// QSettings, opened by its path: sections are groups, a backslash in a
// section name nests groups ("Documents\TTK" is the group "Documents/TTK").
// On Windows the registry key below HKEY_CURRENT_USER where the platform's
// standard application-settings routines keep a program's settings: a key
// per section, nested at each backslash. Values are strings.
#pragma once

#include <optional>
#include <string>

namespace kv {

// Where the application's settings are. Linux: $XDG_CONFIG_HOME/<application>.conf,
// with ~/.config when XDG_CONFIG_HOME is unset or empty, read on every call,
// so a test can point it elsewhere. Windows: the key
// "Software\VB and VBA Program Settings\<application>" below HKEY_CURRENT_USER.
std::string SettingsFilePath(const std::string& application);

// A value of the store named for a user who has to find it, in the case the
// sentence needs (the nominative starts a sentence). Linux: "Ключ <key>
// раздела [<section>] в файле <path>"; Windows: "Параметр <key> раздела
// реестра HKEY_CURRENT_USER\...\<section>", as the registry has keys and
// values where the file has sections and keys.
enum class WordCase { SentenceStart, Instrumental };
std::string StoreValuePlace(const std::string& application, const std::string& section,
                            const std::string& key, WordCase wordCase);

// The stored text of the key in the section, or nothing when the file, the
// section or the key is absent, or the file cannot be read or parsed. A value
// that the INI format reads as a list comes back as its parts joined by ", ".
std::optional<std::string> ReadStoreValue(const std::string& file, const std::string& section,
                                          const std::string& key);

// Stores the text under the key in the section, creating the file (the key)
// and the section when needed. Throws RuntimeError when it cannot be written.
void WriteStoreValue(const std::string& file, const std::string& section, const std::string& key,
                     const std::string& value);

}  // namespace kv
