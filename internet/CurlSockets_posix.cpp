#include "internet/CurlSockets.h"

namespace kv::net {

// libcurl's waits here are poll() calls that never write to a socket, so its
// own sockets serve as they are.
void OpenSocketsNonBlocking(CURL*) {}

}  // namespace kv::net
