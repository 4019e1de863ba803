#include "settings/UpdateConfig.h"

#include <fstream>

#include "files/Files.h"

namespace kv {

namespace {

std::string Trimmed(const std::string& text) {
    const char* blanks = " \t\r\n";
    auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string Unquoted(const std::string& value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

}  // namespace

UpdateConfig ReadUpdateConfigFile(const std::string& path) {
    UpdateConfig config;
    bool haveAddress = false;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    bool inUpdate = false;
    bool firstLine = true;
    while (std::getline(in, line)) {
        if (firstLine && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        firstLine = false;
        std::string text = Trimmed(line);
        if (text.empty() || text[0] == ';' || text[0] == '#') continue;
        if (text.front() == '[') {
            auto close = text.find(']');
            inUpdate = close != std::string::npos &&
                       SameNameIgnoringCase(Trimmed(text.substr(1, close - 1)), "Update");
            continue;
        }
        if (!inUpdate) continue;
        auto equals = text.find('=');
        if (equals == std::string::npos) continue;
        std::string key = Trimmed(text.substr(0, equals));
        std::string value = Unquoted(Trimmed(text.substr(equals + 1)));
        if (SameNameIgnoringCase(key, "UpdateServer")) {
            config.UpdateServer = value;
        } else if (SameNameIgnoringCase(key, "UpdatePassword")) {
            config.UpdatePassword = value;
        } else if (SameNameIgnoringCase(key, "UnzipLibraryAddress")) {
            config.UnzipLibraryAddress = value;
            haveAddress = !value.empty();
        }
    }
    if (!haveAddress) {
        config.UnzipLibraryAddress = "ftp://" + config.UpdateServer + "/base_lib/OCX/vbuzip10.dll";
    }
    return config;
}

void LoadUpdateConfig(const std::string& programFolder) {
    Config() = ReadUpdateConfigFile(JoinPath(programFolder, kUpdateConfigFileName));
}

}  // namespace kv
