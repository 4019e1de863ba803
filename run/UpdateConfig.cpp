#include "run/UpdateConfig.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/files/Files.h"
#include "platform/text/AsciiText.h"
#include "run/ServerAddress.h"

namespace kv {

UpdateConfig& Config() {
    static UpdateConfig config;
    return config;
}

namespace {

std::string Trimmed(const std::string& text) { return std::string(TrimmedBlanks(text)); }

// The file's lines: a line ends at LF, CR LF or a lone CR, as a file written on
// Windows or by an old editor has them, so no CR is ever part of a value.
std::vector<std::string> Lines(const std::string& content) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < content.size()) {
        const size_t end = content.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(content.substr(start));
            break;
        }
        lines.push_back(content.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Sets a key's value unless the file gave it before: the first occurrence
// counts, as for the platform's INI reader.
void SetOnce(std::string& value, bool& given, const std::string& text) {
    if (given) return;
    value = text;
    given = true;
}

std::string Unquoted(const std::string& value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

// A CA file that libcurl could not load would fail every connection of the
// run with one number; said once, with the file's name, it can be mended.
std::string CaFileProblem(const std::string& path) {
    std::string content;
    try {
        content = kv::ReadWholeFile(path);
    } catch (const FileError&) {
        return "он не читается";
    }
    if (content.find("-----BEGIN CERTIFICATE-----") == std::string::npos)
        return "в нём нет сертификата в формате PEM";
    return {};
}

// UpdateTLS is 0 or 1; empty or absent is 0. A relative UpdateCAFile is
// taken from the folder of the configuration file, not from wherever the
// program was started.
void ResolveTlsSettings(const std::string& path, const std::string& tlsValue,
                        UpdateConfig& config) {
    const std::string where = "В файле " + path + " ";
    if (tlsValue == "1") {
        config.UpdateTLS = true;
    } else if (!tlsValue.empty() && tlsValue != "0") {
        config.Problems.push_back(where + "ключ UpdateTLS имеет значение \"" + tlsValue +
                                  "\": допустимы 0 и 1.");
        return;
    }
    if (config.UpdateCAFile.empty()) return;
    if (!IsAbsolutePath(config.UpdateCAFile))
        config.UpdateCAFile = JoinPath(ParentFolder(path), config.UpdateCAFile);
    if (!config.UpdateTLS) {
        // UpdateTLS=0 written out asks for plain FTP; a CA file alone more
        // likely means that TLS was meant and its key forgotten.
        if (tlsValue != "0")
            config.Problems.push_back(where +
                                      "задан ключ UpdateCAFile, но нет ключа UpdateTLS=1.");
        return;
    }
    if (std::string problem = CaFileProblem(config.UpdateCAFile); !problem.empty())
        config.Problems.push_back(where + "ключ UpdateCAFile называет файл " +
                                  config.UpdateCAFile + ": " + problem + ".");
}

// The file's bytes; 0, or the system's error number when it cannot be read
// (a folder of that name gives EISDIR).
int ReadWholeFile(const std::string& path, std::string& content) {
    if (FolderExists(path)) return EISDIR;
    try {
        content = kv::ReadWholeFile(path);
        return 0;
    } catch (const FileError& error) {
        return error.Number;
    }
}

// Letters compared without regard to ASCII case.
std::size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            const bool same = EqualIgnoringAsciiCase(std::string_view(&a[i - 1], 1),
                                                     std::string_view(&b[j - 1], 1));
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Close enough to UpdatePublicKey to be taken for it: a letter or two
// added, lost or mistyped ("UpdatePublicKeys", "UpdatePublickey ").
constexpr std::size_t kMisspeltDistance = 3;

void CheckUnknownKeys(const std::string& path, const std::vector<std::string>& unknownKeys,
                      UpdateConfig& config) {
    for (const std::string& key : unknownKeys) {
        std::size_t distance = 0;
        const std::string nearest = NearestKnownKey(key, &distance);
        config.Problems.push_back("В файле " + path + " в разделе [Update] неизвестный ключ " +
                                  key + ": может быть, имелся в виду " + nearest + "?");
        if (nearest == "UpdatePublicKey" && distance <= kMisspeltDistance &&
            config.MisspeltPublicKey.empty())
            config.MisspeltPublicKey = key;
    }
}

// The items a hold may name, in the order of the update run.
constexpr const char* kHoldableItems[] = {"kv", "mirv", "tolk", "templates", "base_db", "system"};

void ResolveHoldAndKeep(const std::string& path, const std::string& holdValue,
                        const std::string& keepValue, bool keepGiven, UpdateConfig& config) {
    const std::string where = "В файле " + path + " ";
    std::size_t start = 0;
    while (!holdValue.empty() && start <= holdValue.size()) {
        const std::size_t comma = std::min(holdValue.find(',', start), holdValue.size());
        const std::string name = Trimmed(holdValue.substr(start, comma - start));
        start = comma + 1;
        if (name.empty()) continue;
        bool known = false;
        for (const char* item : kHoldableItems) known = known || name == item;
        if (!known) {
            config.Problems.push_back(
                where + "ключ UpdateHold называет \"" + name +
                "\": допустимы kv, mirv, tolk, templates, base_db и system.");
            continue;
        }
        if (std::find(config.UpdateHold.begin(), config.UpdateHold.end(), name) ==
            config.UpdateHold.end())
            config.UpdateHold.push_back(name);
    }
    if (!keepGiven) return;
    int keep = 0;
    const auto [end, error] =
        std::from_chars(keepValue.data(), keepValue.data() + keepValue.size(), keep);
    if (keepValue.empty() || error != std::errc() || end != keepValue.data() + keepValue.size() ||
        keep < 1) {
        config.Problems.push_back(where + "ключ UpdateKeepRuns имеет значение \"" + keepValue +
                                  "\": нужно целое число от 1 (сколько папок резервной "
                                  "копии хранить).");
        return;
    }
    config.UpdateKeepRuns = keep;
}

constexpr const char* kServerKeys = "ключи UpdateServer и UpdatePassword раздела [Update]";

constexpr const char* kInvalidServerProblem =
    "задан с ошибкой: нужно имя или IP-адрес сервера, за которым может идти :порт от 1 до "
    "65535, без \"ftp://\", имени пользователя, пароля, папки и пробелов (значение ключа не "
    "показывается: в нём может быть пароль)";

std::string UnreadableFileProblem(const std::string& path, int error) {
    if (error == ENOENT)
        return "Не найден файл " + path + ", в котором задаются сервер обновлений и его пароль (" +
               kServerKeys + ").";
    return "Не читается файл " + path + ": " + std::generic_category().message(error) +
           " (номер " + std::to_string(error) + "). В нём задаются " + kServerKeys + ".";
}

// What the update server needs: the section, an address, a password. An
// empty UpdatePassword written out counts as given: an account may have an
// empty password, and a server that refuses it says so at the login.
void CheckServerKeys(const std::string& path, bool sectionGiven, bool serverGiven,
                     bool passwordGiven, UpdateConfig& config) {
    const std::string where = "В файле " + path + " ";
    if (!sectionGiven) {
        config.Problems.push_back(where + "нет раздела [Update] с ключами UpdateServer и "
                                          "UpdatePassword.");
        return;
    }
    if (!serverGiven) {
        config.Problems.push_back(where + "нет ключа UpdateServer в разделе [Update].");
    } else if (ServerAddressCheck check = ParseServerAddress(config.UpdateServer);
               !check.address) {
        // A value that is no address is never repeated, nor any part of it:
        // "host:secret" or "host secret" may hold a password.
        config.Problems.push_back(
            where + "ключ UpdateServer " +
            (config.UpdateServer.empty() ? check.problem : kInvalidServerProblem) + ".");
    } else {
        config.Server = std::move(check.address);
    }
    if (!passwordGiven)
        config.Problems.push_back(where + "нет ключа UpdatePassword в разделе [Update].");
}

}  // namespace

const std::vector<std::string>& KnownUpdateKeys() {
    static const std::vector<std::string> keys = {
        "UpdateServer", "UpdatePassword", "UnzipLibraryAddress", "UpdatePublicKey",
        "UpdateTLS",    "UpdateCAFile",   "UpdateHold",          "UpdateKeepRuns",
    };
    return keys;
}

std::string NearestKnownKey(const std::string& key, std::size_t* distance) {
    std::string nearest;
    std::size_t best = std::string::npos;
    for (const std::string& known : KnownUpdateKeys()) {
        const std::size_t d = EditDistance(key, known);
        if (d < best) {
            best = d;
            nearest = known;
        }
    }
    if (distance) *distance = best;
    return nearest;
}

ReadFile ReadFileAsItIs(const std::string& path) {
    ReadFile file;
    try {
        file.error = ReadWholeFile(path, file.content);
    } catch (const std::bad_alloc&) {
        file.error = ENOMEM;
    }
    file.present = file.error != ENOENT;
    if (file.error != 0) file.content.clear();
    if (!file.present) file.error = 0;
    return file;
}

UpdateConfig ReadUpdateConfigFile(const std::string& path) {
    UpdateConfig config;
    std::string content;
    const int readError = ReadWholeFile(path, content);
    if (readError != 0) {
        content.clear();
        config.Problems.push_back(UnreadableFileProblem(path, readError));
        if (readError != ENOENT) config.UnreadableError = readError;
    }
    std::vector<std::string> unknownKeys;
    bool sectionGiven = false;
    bool serverGiven = false;
    bool passwordGiven = false;
    bool addressGiven = false;
    bool publicKeyGiven = false;
    bool tlsGiven = false;
    bool caFileGiven = false;
    std::string tlsValue;
    bool holdGiven = false;
    bool keepGiven = false;
    std::string holdValue;
    std::string keepValue;
    bool inUpdate = false;
    bool firstLine = true;
    for (std::string line : Lines(content)) {
        if (firstLine && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        firstLine = false;
        std::string text = Trimmed(line);
        if (text.empty() || text[0] == ';' || text[0] == '#') continue;
        if (text.front() == '[') {
            auto close = text.find(']');
            inUpdate = close != std::string::npos &&
                       EqualIgnoringAsciiCase(Trimmed(text.substr(1, close - 1)), "Update");
            sectionGiven = sectionGiven || inUpdate;
            continue;
        }
        if (!inUpdate) continue;
        auto equals = text.find('=');
        if (equals == std::string::npos) continue;
        std::string key = Trimmed(text.substr(0, equals));
        std::string value = Unquoted(Trimmed(text.substr(equals + 1)));
        if (EqualIgnoringAsciiCase(key, "UpdateServer")) {
            SetOnce(config.UpdateServer, serverGiven, value);
        } else if (EqualIgnoringAsciiCase(key, "UpdatePassword")) {
            SetOnce(config.UpdatePassword, passwordGiven, value);
        } else if (EqualIgnoringAsciiCase(key, "UnzipLibraryAddress")) {
            SetOnce(config.UnzipLibraryAddress, addressGiven, value);
        } else if (EqualIgnoringAsciiCase(key, "UpdatePublicKey")) {
            SetOnce(config.UpdatePublicKey, publicKeyGiven, value);
        } else if (EqualIgnoringAsciiCase(key, "UpdateTLS")) {
            SetOnce(tlsValue, tlsGiven, value);
        } else if (EqualIgnoringAsciiCase(key, "UpdateCAFile")) {
            SetOnce(config.UpdateCAFile, caFileGiven, value);
        } else if (EqualIgnoringAsciiCase(key, "UpdateHold")) {
            SetOnce(holdValue, holdGiven, value);
        } else if (EqualIgnoringAsciiCase(key, "UpdateKeepRuns")) {
            SetOnce(keepValue, keepGiven, value);
        } else {
            unknownKeys.push_back(key);
        }
    }
    if (readError == 0) CheckServerKeys(path, sectionGiven, serverGiven, passwordGiven, config);
    ResolveTlsSettings(path, tlsValue, config);
    CheckUnknownKeys(path, unknownKeys, config);
    ResolveHoldAndKeep(path, holdValue, keepValue, keepGiven, config);
    if (config.UnzipLibraryAddress.empty()) {
        // A server text that is no address ("updates:secret@host") is not
        // shown in the start-up message that names this address.
        const std::string server = config.Server ? config.Server->text : "";
        config.UnzipLibraryAddress = "ftp://" + server + "/base_lib/OCX/vbuzip10.dll";
    }
    return config;
}

bool HeldByConfig(const std::string& item) {
    const std::vector<std::string>& held = Config().UpdateHold;
    return std::find(held.begin(), held.end(), item) != held.end();
}

void LoadUpdateConfig(const std::string& programFolder) {
    Config() = ReadUpdateConfigFile(JoinPath(programFolder, kUpdateConfigFileName));
    Config().PublicKeyFile = ReadFileAsItIs(JoinPath(programFolder, kPublicKeyFileName));
}

}  // namespace kv
