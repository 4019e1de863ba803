/*
 * Reads and writes settings in the store, with the section picked by a numeric index from a fixed
 * table. Both directions share one current section: a valid index replaces it and an invalid one
 * leaves it, so the outcome of a call can depend on the call before.
 */
#include "app/Вместо_ИНИ_файла.h"

#include <array>

#include "platform/errors/Errors.h"
#include "platform/settings/SettingsStore.h"

namespace kv::Вместо_ИНИ_файла {

namespace {

// The other programs of the installation use the same names in this order.
constexpr std::array<const char*, 14> kSections = {
    "Data",          "Documents",     "Bl",           "Prod",
    "MB",            "Language",      "Losses",       "HelpSystem",
    "User",          "UserInterface", "Documents\\TTK", "Documents\\TTKk",
    "Documents\\TK", "Documents\\TTKk_prom",
};

std::string gCurrentSection;

// An index out of range is no error here: after 0, a call with 99 still works on "Data".
void ChooseSection(int32_t lSection) {
    if (lSection >= 0 && lSection < static_cast<int32_t>(kSections.size())) {
        gCurrentSection = kSections[static_cast<size_t>(lSection)];
    }
}

}  // namespace

// Looks up the table without touching the current section.
std::string SectionName(int32_t lSection) {
    if (lSection < 0 || lSection >= static_cast<int32_t>(kSections.size())) return {};
    return kSections[static_cast<size_t>(lSection)];
}

const std::string& CurrentSection() { return gCurrentSection; }

std::string ReadSetting(int32_t lSection, const std::string& sKey, const std::string& sDefault) {
    ChooseSection(lSection);
    // No table name is empty, so this holds only until the first valid index, or after
    // ResetCurrentSection.
    if (gCurrentSection.empty()) return sDefault;
    auto value = ReadStoreValue(SettingsFilePath(kApplicationName), gCurrentSection, sKey);
    return value ? *value : sDefault;
}

void WriteSetting(int32_t lSection, const std::string& sKey, const std::string& sValue) {
    ChooseSection(lSection);
    if (gCurrentSection.empty()) {
        throw RuntimeError(5, "Invalid procedure call or argument", "WriteSetting");
    }
    WriteStoreValue(SettingsFilePath(kApplicationName), gCurrentSection, sKey, sValue);
}

void WriteSetting(int32_t lSection, const std::string& sKey, long long lValue) {
    WriteSetting(lSection, sKey, std::to_string(lValue));
}

void ResetCurrentSection() { gCurrentSection.clear(); }

}  // namespace kv::Вместо_ИНИ_файла
