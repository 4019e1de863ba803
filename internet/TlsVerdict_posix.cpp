#include "internet/TlsVerdict.h"

namespace kv::net {

// libcurl 7.88 gives one code for an unknown issuer and for a host name that
// does not match. OpenSSL's verify result tells them apart: its number when
// the chain failed, and either its name-mismatch numbers or still libcurl's
// initial "not OK" (1) when the chain passed and libcurl's own host name
// check refused.
bool HostNameMismatch(CURL* curl, const char*) {
    long result = 0;
    if (curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &result) != CURLE_OK) return false;
    constexpr long kNotOk = 1, kHostnameMismatch = 62, kIpAddressMismatch = 64;
    return result == 0 || result == kNotOk || result == kHostnameMismatch ||
           result == kIpAddressMismatch;
}

}  // namespace kv::net
