/*
 * Keeps settings as string values in the current user's registry. ReadStoreValue and
 * WriteStoreValue take the store's path, as SettingsFilePath builds it, and both join it with the
 * section through SectionKey, so a value is read from the subkey it was written to. A read turns
 * every failed registry call into no value, whereas a write throws RuntimeError with the
 * registry's status.
 */
#include "platform/settings/SettingsStore.h"

#include <windows.h>

#include "platform/errors/Errors.h"
#include "platform/text/WideText.h"

namespace kv {

namespace {

// The key of a section: the section's backslashes nest keys as they are.
std::wstring SectionKey(const std::string& store, const std::string& section) {
    // An empty section means the application's own key; joining it like the others would leave a
    // backslash at the end.
    return section.empty() ? Widen(store) : Widen(store + "\\" + section);
}

}  // namespace

std::string SettingsFilePath(const std::string& application) {
    return "Software\\VB and VBA Program Settings\\" + application;
}

std::string StoreValuePlace(const std::string& application, const std::string& section,
                            const std::string& key, WordCase wordCase) {
    const std::string word = wordCase == WordCase::SentenceStart ? "Параметр " : "параметром ";
    return word + key + " раздела реестра HKEY_CURRENT_USER\\" + SettingsFilePath(application) +
           "\\" + section;
}

std::optional<std::string> ReadStoreValue(const std::string& file, const std::string& section,
                                          const std::string& key) {
    const std::wstring subkey = SectionKey(file, section);
    const std::wstring name = Widen(key);
    // Only string values are settings; RRF_NOEXPAND gives an expandable one
    // as it is stored.
    constexpr DWORD kStrings = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
    // The first call asks for the size and the second fetches the data. If the value grows in
    // between, both are repeated, at most four times, and then it counts as absent.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD bytes = 0;
        LSTATUS status = ::RegGetValueW(HKEY_CURRENT_USER, subkey.c_str(), name.c_str(), kStrings,
                                        nullptr, nullptr, &bytes);
        if (status != ERROR_SUCCESS) return std::nullopt;
        // With 8 bytes reported, the buffer gets 4 + 1 = 5 characters and the second call is
        // offered 10 bytes.
        std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
        bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
        status = ::RegGetValueW(HKEY_CURRENT_USER, subkey.c_str(), name.c_str(), kStrings, nullptr,
                                value.data(), &bytes);
        if (status == ERROR_MORE_DATA) continue;  // changed between the two calls
        if (status != ERROR_SUCCESS) return std::nullopt;
        // The count covers the terminator, which must not become part of the text, so the loop
        // below strips it.
        value.resize(bytes / sizeof(wchar_t));
        while (!value.empty() && value.back() == L'\0') value.pop_back();
        return Narrow(value);
    }
    return std::nullopt;
}

void WriteStoreValue(const std::string& file, const std::string& section, const std::string& key,
                     const std::string& value) {
    HKEY opened = nullptr;
    LSTATUS status = ::RegCreateKeyExW(HKEY_CURRENT_USER, SectionKey(file, section).c_str(), 0,
                                       nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr);
    if (status == ERROR_SUCCESS) {
        const std::wstring text = Widen(value);
        // REG_SZ data includes its terminator: "abc" is stored as 4 characters, 8 bytes. An empty
        // text is stored as the terminator alone and reads back as present but empty.
        status = ::RegSetValueExW(opened, Widen(key).c_str(), 0, REG_SZ,
                                  reinterpret_cast<const BYTE*>(text.c_str()),
                                  static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        ::RegCloseKey(opened);
    }
    if (status != ERROR_SUCCESS)
        throw RuntimeError(static_cast<int32_t>(status),
                           "Cannot write the setting " + key + " of the section " + section,
                           "Registry");
}

}  // namespace kv
