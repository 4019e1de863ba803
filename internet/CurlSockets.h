// How the sockets of a libcurl handle are made on this platform.
#pragma once

#include <curl/curl.h>

namespace kv::net {

// Has every socket of the handle opened non-blocking from the start, the
// listening socket of an active-mode transfer included, so that no call
// libcurl makes on one can block the run. libcurl makes its connecting and
// accepted sockets non-blocking itself; on Windows it leaves the listening
// one blocking and, while it waits for the server to connect back, sends
// zero bytes on it to re-arm its write event, a call that must never wait.
void OpenSocketsNonBlocking(CURL* curl);

}  // namespace kv::net
