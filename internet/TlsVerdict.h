// What a failed certificate check of libcurl's TLS backend on this platform
// was about.
#pragma once

#include <curl/curl.h>

namespace kv::net {

// For a CURLE_PEER_FAILED_VERIFICATION: true when the chain verified and the
// certificate names another host, false when the chain itself failed.
// errorText is the handle's error buffer of the failed request.
bool HostNameMismatch(CURL* curl, const char* errorText);

}  // namespace kv::net
