/*
 * Gathers the public keys for checking update archives from three places, the program itself,
 * kvupdate.pub and kvupdate.ini, and words the result for messages. The sources add up and none
 * replaces another. Any sign that signatures were wanted sets `required`, even when no key can be
 * read, so a damaged setting shows up as a problem and is not taken for a missing one. The two
 * files are not opened here: their contents come from the configuration that was read earlier.
 */
#include "signature/UpdateKeys.h"

#include <cstring>
#include <string_view>
#include <system_error>

#include "platform/files/Files.h"
#include "platform/text/AsciiText.h"
#include "run/FrontEnd.h"
#include "run/SharedValues.h"

#ifndef KV_UPDATE_PUBLIC_KEYS
// A build can define this as a string literal holding one or more keys separated by commas, the
// form ParsePublicKeyList reads.
#define KV_UPDATE_PUBLIC_KEYS ""
#endif

namespace kv {

namespace {

// A value typed by hand may be anything; the message shows its start.
constexpr std::size_t kLongestShownKey = 120;

// A text of 120 bytes is shown whole; one of 121 is cut to 120 and gets the dots, 123 in all.
std::string Shown(const std::string& text) {
    std::string shown = text.substr(0, kLongestShownKey);
    if (text.size() > kLongestShownKey) shown += "...";
    return shown;
}

std::string_view Trimmed(std::string_view text) { return TrimmedBlanks(text); }

// A place without usable keys is left out, so each source listed has at least one id and an empty
// `sources` means that there is no key at all.
void AddSource(UpdateKeys& result, const char* place, const std::vector<sig::PublicKey>& keys) {
    if (keys.empty()) return;
    KeySource source{place, {}};
    for (const sig::PublicKey& key : keys) {
        source.ids.push_back(sig::KeyIdText(key.keyId));
        result.keys.push_back(key);
    }
    result.sources.push_back(std::move(source));
}

// The key lines of minisign.pub files put one after the other: comment lines
// ("untrusted comment: ...") and blank lines are passed over, every other
// line must be a key. The text that is not one, or nullopt.
std::optional<std::string> ParseKeyFile(const std::string& content,
                                        std::vector<sig::PublicKey>& keys) {
    std::string_view rest = content;
    while (!rest.empty()) {
        // Either character ends a line, so CR LF yields an empty line in between, which is skipped
        // below.
        const auto end = rest.find_first_of("\r\n");
        const std::string_view line = Trimmed(rest.substr(0, end));
        // Without the case for npos, adding 1 would wrap to 0, nothing would be removed and the
        // loop would not end.
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        // The emptiness test must come first, since front() needs a character. The prefix has no
        // blank at its end because trimming removes it from a line with an empty comment.
        if (line.empty() || line.starts_with("untrusted comment:") || line.front() == '#')
            continue;
        std::optional<sig::PublicKey> key = sig::ParsePublicKey(line);
        // Keys read before the bad line are still in `keys`; the caller clears them.
        if (!key) return std::string(line);
        keys.push_back(*key);
    }
    return std::nullopt;
}

}  // namespace

std::string CompiledKeyText() { return KV_UPDATE_PUBLIC_KEYS; }

UpdateKeys UpdateKeysOf(const UpdateConfig& config, const std::string& programFolder) {
    UpdateKeys result;
    const std::string iniPath = JoinPath(programFolder, kUpdateConfigFileName);
    const std::string pubPath = JoinPath(programFolder, kPublicKeyFileName);

    const std::string compiled = CompiledKeyText();
    if (!compiled.empty()) {
        result.required = true;
        sig::PublicKeyList list = sig::ParsePublicKeyList(compiled);
        if (list.malformed)
            result.problems.push_back("Встроенный в программу ключ подписи не читается: \"" +
                                      Shown(*list.malformed) + "\".");
        // A malformed list arrives here without keys, so the call then adds nothing and only the
        // problem remains.
        AddSource(result, "встроенные", list.keys);
    }

    const ReadFile& pub = config.PublicKeyFile;
    if (pub.present) {
        // Set by the file's mere presence, before its contents are looked at: an unreadable or
        // empty kvupdate.pub must not switch the check off.
        result.required = true;
        std::vector<sig::PublicKey> keys;
        if (pub.error != 0) {
            result.problems.push_back("Не читается файл ключей " + pubPath + ": " +
                                      std::generic_category().message(pub.error) + " (номер " +
                                      std::to_string(pub.error) + ").");
        } else if (std::optional<std::string> bad = ParseKeyFile(pub.content, keys)) {
            result.problems.push_back("В файле ключей " + pubPath + " не читается ключ: \"" +
                                      Shown(*bad) + "\".");
            // A file with one bad line contributes none of its keys, the same rule that
            // ParsePublicKeyList applies to its lists.
            keys.clear();
        } else if (keys.empty()) {
            result.problems.push_back("В файле ключей " + pubPath + " нет ни одного ключа.");
        }
        AddSource(result, kPublicKeyFileName, keys);
    }

    if (!config.UpdatePublicKey.empty()) {
        result.required = true;
        sig::PublicKeyList list = sig::ParsePublicKeyList(config.UpdatePublicKey);
        if (list.malformed) {
            // Only the ini's bad text is kept in `malformed`; the other two places report theirs
            // through `problems` alone.
            result.malformed = list.malformed;
            result.problems.push_back("В файле " + iniPath + " не читается ключ UpdatePublicKey: \"" +
                                      Shown(*list.malformed) + "\".");
        }
        AddSource(result, kUpdateConfigFileName, list.keys);
    }
    if (config.UnreadableError != 0) {
        // It may name keys that nobody can see now.
        result.required = true;
        result.problems.push_back("Не читается файл " + iniPath +
                                  ": неизвестно, заданы ли в нём ключи подписи (UpdatePublicKey).");
    }
    // Keys under a misspelt name are not used, only reported; `required` keeps the slip from
    // passing as a setup without signatures.
    if (!config.MisspeltPublicKey.empty()) {
        result.required = true;
        result.problems.push_back("В файле " + iniPath + " ключи подписи заданы под именем " +
                                  config.MisspeltPublicKey + " вместо UpdatePublicKey.");
    }
    return result;
}

// Works on the configuration held in memory, so a change to either file has no effect until
// LoadUpdateConfig runs again.
UpdateKeys ConfiguredUpdateKeys() { return UpdateKeysOf(Config(), Folders().ProgramFolder); }

std::string KeySourcesText(const UpdateKeys& keys) {
    // This early return hides no problem, because UpdateKeysOf sets `required` wherever it adds
    // one.
    if (!keys.required) return "ключей подписи нет, архивы не проверяются";
    std::string text = "архивы проверяются по подписи, ключи: ";
    if (keys.sources.empty()) text += "ни одного годного";
    for (std::size_t i = 0; i < keys.sources.size(); ++i) {
        // Places are divided by semicolons and the ids of one place by blanks, as in "kvupdate.pub
        // 201 3AB; kvupdate.ini 7F".
        if (i > 0) text += "; ";
        text += keys.sources[i].place;
        for (const std::string& id : keys.sources[i].ids) text += " " + id;
    }
    if (!keys.problems.empty()) text += " (с ошибками, архивы не устанавливаются)";
    return text;
}

std::string UnreadableUpdateKeyProblem(const std::string& configPath) {
    (void)configPath;
    const UpdateKeys keys = ConfiguredUpdateKeys();
    // An empty text tells the caller that nothing is wrong, which includes the case where no keys
    // are configured.
    if (keys.problems.empty()) return {};
    std::string text;
    for (const std::string& problem : keys.problems) {
        if (!text.empty()) text += CR;
        text += problem;
    }
    // The unreadable ini is said by the configuration check already; this
    // adds what it means for the archives.
    return text + " Архивы из папки обновлений не будут установлены, пока ключ не исправлен.";
}

std::string SignaturePathOf(const std::string& archivePath) {
    return archivePath + kSignatureSuffix;
}

bool IsSignatureFileName(const std::string& name) {
    const std::string_view suffix = kSignatureSuffix;
    // The length is compared first because the subtraction is unsigned: for a name shorter than
    // the suffix it would wrap and substr would throw.
    return name.size() >= suffix.size() &&
           EqualIgnoringAsciiCase(std::string_view(name).substr(name.size() - suffix.size()), suffix);
}

}  // namespace kv
