#include "run/UpdateConfig.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "platform/files/Files.h"
#include "run/ServerAddress.h"
#include "platform/text/AsciiText.h"

namespace kv {

UpdateConfig& Config() {
    static UpdateConfig config;
    return config;
}

namespace {

std::string Trimmed(const std::string& text) {
    const char* blanks = " \t\r\n";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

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

constexpr const char* kServerKeys = "ключи UpdateServer и UpdatePassword раздела [Update]";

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
    } else if (const ServerAddressCheck check = ParseServerAddress(config.UpdateServer);
               !check.address) {
        config.Problems.push_back(where + "ключ UpdateServer " + check.problem + ".");
    }
    if (!passwordGiven)
        config.Problems.push_back(where + "нет ключа UpdatePassword в разделе [Update].");
}

}  // namespace

UpdateConfig ReadUpdateConfigFile(const std::string& path) {
    UpdateConfig config;
    std::string content;
    const int readError = ReadWholeFile(path, content);
    if (readError != 0) {
        content.clear();
        config.Problems.push_back(UnreadableFileProblem(path, readError));
    }
    bool sectionGiven = false;
    bool serverGiven = false;
    bool passwordGiven = false;
    bool addressGiven = false;
    bool publicKeyGiven = false;
    bool tlsGiven = false;
    bool caFileGiven = false;
    std::string tlsValue;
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
        }
    }
    if (readError == 0) CheckServerKeys(path, sectionGiven, serverGiven, passwordGiven, config);
    ResolveTlsSettings(path, tlsValue, config);
    if (config.UnzipLibraryAddress.empty()) {
        // A server text that is no address ("updates:secret@host") is not
        // shown in the start-up message that names this address.
        const std::string server =
            ParseServerAddress(config.UpdateServer).address ? config.UpdateServer : "";
        config.UnzipLibraryAddress = "ftp://" + server + "/base_lib/OCX/vbuzip10.dll";
    }
    return config;
}

void LoadUpdateConfig(const std::string& programFolder) {
    Config() = ReadUpdateConfigFile(JoinPath(programFolder, kUpdateConfigFileName));
}

}  // namespace kv
