#include "signature/UpdateKeys.h"

#include <string_view>

#include "platform/text/AsciiText.h"
#include "run/UpdateConfig.h"

namespace kv {

namespace {

// A value typed by hand may be anything; the message shows its start.
constexpr std::size_t kLongestShownKey = 120;

}  // namespace

UpdateKeys ConfiguredUpdateKeys() {
    UpdateKeys result;
    const std::string& value = Config().UpdatePublicKey;
    if (value.empty()) return result;
    result.required = true;
    sig::PublicKeyList list = sig::ParsePublicKeyList(value);
    result.keys = std::move(list.keys);
    result.malformed = std::move(list.malformed);
    return result;
}

std::string UnreadableUpdateKeyProblem(const std::string& configPath) {
    const UpdateKeys keys = ConfiguredUpdateKeys();
    if (!keys.malformed) return {};
    std::string shown = keys.malformed->substr(0, kLongestShownKey);
    if (keys.malformed->size() > kLongestShownKey) shown += "...";
    return "В файле " + configPath + " не читается ключ UpdatePublicKey: \"" + shown +
           "\". Архивы из папки обновлений не будут установлены, пока ключ не исправлен.";
}

std::string SignaturePathOf(const std::string& archivePath) {
    return archivePath + kSignatureSuffix;
}

bool IsSignatureFileName(const std::string& name) {
    const std::string_view suffix = kSignatureSuffix;
    return name.size() >= suffix.size() &&
           EqualIgnoringAsciiCase(std::string_view(name).substr(name.size() - suffix.size()), suffix);
}

}  // namespace kv
