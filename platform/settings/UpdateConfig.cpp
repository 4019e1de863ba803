/*
 * Reads the update settings from an INI-style file into the shared Config(). The content is taken
 * in whole, cut into lines and scanned once, with a flag telling whether the current section is
 * [Update]; keys elsewhere are ignored. A file that cannot be opened reads as empty content and
 * raises no error here. LoadUpdateConfig replaces the whole shared configuration, so it has to run
 * before anything that adjusts Config().
 */
#include "settings/UpdateConfig.h"

#include <fstream>
#include <iterator>
#include <vector>

#include "files/Files.h"
#include "shared/AsciiText.h"

namespace kv {

namespace {

std::string Trimmed(const std::string& text) {
    const char* blanks = " \t\r\n";
    auto first = text.find_first_not_of(blanks);
    // For a text of blanks alone, substr would get npos as its start and throw.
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
        // CR LF is cut twice, which gives an extra empty line: "a\r\nb" becomes "a", "", "b". The
        // reader skips blank lines, so this costs nothing.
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
    // The flag decides, not an empty value: a first "UpdateServer=" with nothing after it still
    // wins over a later one.
    if (given) return;
    value = text;
    given = true;
}

std::string Unquoted(const std::string& value) {
    // The length check keeps a lone quote from serving as both ends. One pair is removed, and
    // blanks inside it survive because trimming came before.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

}  // namespace

UpdateConfig ReadUpdateConfigFile(const std::string& path) {
    UpdateConfig config;
    std::ifstream in(path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    bool serverGiven = false;
    bool passwordGiven = false;
    bool addressGiven = false;
    bool publicKeyGiven = false;
    bool inUpdate = false;
    bool firstLine = true;
    for (std::string line : Lines(content)) {
        // With a UTF-8 byte order mark left in place, a "[Update]" on the first line would not
        // start with a bracket and its section would be missed.
        if (firstLine && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        firstLine = false;
        std::string text = Trimmed(line);
        if (text.empty() || text[0] == ';' || text[0] == '#') continue;
        if (text.front() == '[') {
            // A header without its closing bracket also ends the current section. Blanks inside
            // the brackets and text after them do not matter: "[ update ] x" opens the section.
            auto close = text.find(']');
            inUpdate = close != std::string::npos &&
                       EqualIgnoringAsciiCase(Trimmed(text.substr(1, close - 1)), "Update");
            continue;
        }
        if (!inUpdate) continue;
        // The first equals sign splits the line, so a value may contain more of them, as base64
        // padding does.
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
        }
    }
    if (config.UnzipLibraryAddress.empty()) {
        config.UnzipLibraryAddress = "ftp://" + config.UpdateServer + "/base_lib/OCX/vbuzip10.dll";
    }
    return config;
}

void LoadUpdateConfig(const std::string& programFolder) {
    Config() = ReadUpdateConfigFile(JoinPath(programFolder, kUpdateConfigFileName));
}

}  // namespace kv
