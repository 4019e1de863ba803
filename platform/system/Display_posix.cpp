/*
 * Finds out whether windows would be seen by connecting to the display's socket and closing the
 * connection at once. WindowsCanBeSeen follows the platform list when QT_QPA_PLATFORM is set and
 * otherwise tries Wayland, then X. The display names are parsed here into a local socket path or a
 * loopback port. Nothing is cached: the environment is read and the sockets are tried again on
 * each call.
 */
#include "platform/system/Display.h"

#include <cstdlib>
#include <cstddef>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/text/AsciiText.h"

namespace kv {

namespace {

// Connects to a local socket; abstract names begin with a NUL byte.
bool LocalSocketAccepts(const std::string& path, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    // The path must leave one byte free, for the terminator of a file path or the leading NUL of
    // an abstract name; a longer one would overrun sun_path in the copy below.
    if (path.size() + offset >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    // Each byte within the length belongs to an abstract name, so a counted terminator would name
    // a different socket. For "/tmp/.X11-unix/X0", 17 characters, both forms add 18 bytes to the
    // offset of sun_path.
    const socklen_t length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    int socketHandle = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socketHandle < 0) return false;
    const bool accepted = ::connect(socketHandle, reinterpret_cast<sockaddr*>(&address), length) == 0;
    ::close(socketHandle);
    return accepted;
}

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// The toolkit finds its platform plugins by name without regard to case.
bool IsPlatform(const std::string& name, std::string_view plugin) {
    return EqualIgnoringAsciiCase(name, plugin);
}

// Whether the platform of one entry can open: xcb needs its X display and the
// Wayland plugins their compositor's socket, or the toolkit aborts the
// process; the others need no display.
bool PlatformOpens(const std::string& name) {
    // An empty entry, as in "xcb;;wayland", opens nothing, so the search goes on to the next one.
    if (name.empty()) return false;
    if (IsPlatform(name, "xcb")) {
        return IsSet("DISPLAY") && XDisplayReachable(std::getenv("DISPLAY"));
    }
    // Comparing the first seven characters also covers variants such as "wayland-egl".
    if (name.size() >= 7 && IsPlatform(name.substr(0, 7), "wayland")) {
        // Without WAYLAND_DISPLAY the client library connects to "wayland-0".
        return WaylandDisplayReachable(IsSet("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY")
                                                                : "wayland-0");
    }
    return true;
}

bool PlatformIsInvisible(const std::string& name) {
    return IsPlatform(name, "offscreen") || IsPlatform(name, "minimal");
}

bool LoopbackPortAccepts(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int socketHandle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socketHandle < 0) return false;
    const bool accepted = ::connect(socketHandle, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(socketHandle);
    return accepted;
}

}  // namespace

bool XDisplayReachable(const std::string& display) {
    // The last colon separates host and number, and something must follow it: "localhost:10.0"
    // gives "localhost" and "10.0", while ":" is refused.
    const auto colon = display.rfind(':');
    if (colon == std::string::npos || colon + 1 >= display.size()) return false;
    const std::string host = display.substr(0, colon);
    const std::string rest = display.substr(colon + 1);
    char* end = nullptr;
    // Parsing stops at the dot, which drops the screen number: "10.0" gives 10.
    const long number = std::strtol(rest.c_str(), &end, 10);
    // X display n listens on TCP port 6000 + n, so the limit of 59535 keeps the sum within 65535.
    if (end == rest.c_str() || number < 0 || number > 65535 - 6000) return false;

    if (host.empty() || host == "unix") {
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        // A server may listen on the socket file or on the abstract name alone, so either is
        // enough.
        return LocalSocketAccepts(path, false) || LocalSocketAccepts(path, true);
    }
    if (host == "localhost" || host == "127.0.0.1") {
        return LoopbackPortAccepts(6000 + static_cast<int>(number));
    }
    return true;
}

bool WaylandDisplayReachable(const std::string& name) {
    if (name.empty()) return false;
    // An absolute path is used as it stands and does not need XDG_RUNTIME_DIR.
    if (name.front() == '/') return LocalSocketAccepts(name, false);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    return LocalSocketAccepts(std::string(runtime) + "/" + name, false);
}

bool QtPlatformShowsWindows(const std::string& platforms) {
    size_t start = 0;
    for (;;) {
        const size_t end = platforms.find(';', start);
        const std::string entry =
            platforms.substr(start, end == std::string::npos ? end : end - start);
        const std::string name = entry.substr(0, entry.find(':'));
        // The first entry that opens decides, even when a later one would show windows. For
        // "xcb:opt;offscreen" with no X display reachable, "offscreen" opens and the answer is
        // false.
        if (PlatformOpens(name)) return !PlatformIsInvisible(name);
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

bool WindowsCanBeSeen() {
    if (IsSet("QT_QPA_PLATFORM")) return QtPlatformShowsWindows(std::getenv("QT_QPA_PLATFORM"));
    // A Wayland display that is named but does not answer is no final refusal; X is still tried.
    if (IsSet("WAYLAND_DISPLAY") && WaylandDisplayReachable(std::getenv("WAYLAND_DISPLAY"))) {
        return true;
    }
    return IsSet("DISPLAY") && XDisplayReachable(std::getenv("DISPLAY"));
}

}  // namespace kv
