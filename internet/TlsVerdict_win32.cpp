#include "internet/TlsVerdict.h"

#include <cstring>

namespace kv::net {

// libcurl's Schannel backend keeps no verify result, and gives one code for
// a chain that does not verify and for a name that does not match; only its
// message tells them apart: its own name check against the CA file's chain,
// or the system's SEC_E_WRONG_PRINCIPAL when the system store decided.
bool HostNameMismatch(CURL*, const char* errorText) {
    if (errorText == nullptr) return false;
    return std::strstr(errorText, "failed to match connection hostname") != nullptr ||
           std::strstr(errorText, "SNI or certificate check failed") != nullptr;
}

}  // namespace kv::net
