// The installation's settings by section index, in the per-user settings store
// that every program of the installation shares (application "Квелта").
#pragma once

#include <cstdint>
#include <string>

namespace kv::Вместо_ИНИ_файла {

inline constexpr const char* kApplicationName = "Квелта";

// The fixed section table: index 0 to 13, or empty for any other index.
std::string SectionName(int32_t lSection);

// The section the last call with a valid index chose; empty before any.
const std::string& CurrentSection();

// The stored text, or sDefault when the setting, its section or the whole
// store is absent (or the store file cannot be read). Before any valid index
// has been given there is no section, and the default comes back.
std::string ReadSetting(int32_t lSection, const std::string& sKey, const std::string& sDefault);

// Stores the text under the key, creating the section when needed. Before any
// valid index has been given there is no section to write to: run-time error 5,
// as the platform's own settings call raises for an empty section name.
void WriteSetting(int32_t lSection, const std::string& sKey, const std::string& sValue);
void WriteSetting(int32_t lSection, const std::string& sKey, long long lValue);

// Back to the start state (no current section); for tests.
void ResetCurrentSection();

}  // namespace kv::Вместо_ИНИ_файла
