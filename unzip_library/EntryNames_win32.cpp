// Windows reads some names as something else than a file of that name: a
// ":" as a drive or a stream of another file, "CON" or "nul.txt" as a
// device, and it drops dots and blanks at a name's end ("a." is "a"). Such
// names are refused rather than written where the entry does not say.
#include "unzip_library/EntryNames.h"

#include <cctype>

#include "unzip_library/AnsiText.h"

namespace unzip_library {

namespace {

bool IsDeviceName(std::string name) {
    // The device is the part before the first dot, blanks at its end ignored:
    // "nul.txt" and "COM1 .log" are devices.
    name = name.substr(0, name.find('.'));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name == "CON" || name == "PRN" || name == "AUX" || name == "NUL" || name == "CONIN$" ||
        name == "CONOUT$")
        return true;
    if (name.size() == 4 && (name.compare(0, 3, "COM") == 0 || name.compare(0, 3, "LPT") == 0) &&
        name[3] >= '0' && name[3] <= '9')
        return true;
    // COM and LPT with a superscript one, two or three are devices too.
    if (name.size() == 5 && (name.compare(0, 3, "COM") == 0 || name.compare(0, 3, "LPT") == 0))
        return name.compare(3, 2, "\xC2\xB9") == 0 || name.compare(3, 2, "\xC2\xB2") == 0 ||
               name.compare(3, 2, "\xC2\xB3") == 0;
    return false;
}

std::string ComponentReason(const std::string& name) {
    for (unsigned char c : name) {
        if (c == ':') return "the name holds a \":\", which Windows reads as a drive or a stream";
        if (c < 0x20 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*')
            return "the name holds a character that Windows does not allow in names";
    }
    if (name == "." || name == "..") return {};
    if (!name.empty() && (name.back() == '.' || name.back() == ' '))
        return "the name ends with a dot or a blank, which Windows drops";
    if (IsDeviceName(name)) return "the name is that of a Windows device";
    return {};
}

}  // namespace

std::string SystemPathReason(const std::string& path) {
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (std::string reason = ComponentReason(path.substr(start, end - start)); !reason.empty())
            return reason;
        start = end + 1;
    }
    std::string ansi;
    if (!AnsiOfUtf8(path, ansi))
        return "the name cannot be written in the code page of the calling program";
    return {};
}

std::string CallerForm(const std::string& path) {
    std::string ansi;
    if (AnsiOfUtf8(path, ansi)) return path;
    return Utf8OfAnsi(ansi);
}

}  // namespace unzip_library
