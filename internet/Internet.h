// The FTP calls of the platform, in the shape of its Internet functions: a
// session, a connection to one server, a current folder on it, a listing read
// with find-first / find-next, the transfer of one file, and a last-error
// number. All calls block until they are done; the connection opens and logs
// in with the first command that needs the server, and its one control
// connection serves the folder change, the listing and the transfer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internet/FtpListing.h"
#include "run/ServerAddress.h"

namespace kv::net {

// A handle of a session, a connection or a listing; 0 is none.
using HINTERNET = uintptr_t;

// Last-error numbers, those of the platform.
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNoMoreFiles = 18;  // a listing that is empty or read to its end
inline constexpr uint32_t kErrorFileExists = 80;
// A download that grew past the size it was allowed (see FtpGetFile).
inline constexpr uint32_t kErrorFileTooLarge = 223;
inline constexpr uint32_t kErrorTimeout = 12002;
inline constexpr uint32_t kErrorInternal = 12004;
inline constexpr uint32_t kErrorExtendedError = 12003;  // the server refused a command
inline constexpr uint32_t kErrorNameNotResolved = 12007;
inline constexpr uint32_t kErrorIncorrectPassword = 12014;
inline constexpr uint32_t kErrorLoginFailure = 12015;
inline constexpr uint32_t kErrorCannotConnect = 12029;
inline constexpr uint32_t kErrorConnectionAborted = 12030;
inline constexpr uint32_t kErrorConnectionReset = 12031;
// The server's answer could not be read: a listing none of whose lines is an
// entry in a form we know.
inline constexpr uint32_t kErrorInvalidServerResponse = 12152;
// With TLS: the server's certificate names another host; it does not verify
// against the trusted certificates (or none could be loaded); the server
// offers no TLS or the handshake fails.
inline constexpr uint32_t kErrorCertificateNameInvalid = 12038;
inline constexpr uint32_t kErrorInvalidCertificateAuthority = 12045;
inline constexpr uint32_t kErrorSecureChannel = 12157;

// The number of the last failure of this thread's calls; a successful call
// leaves it as it was, as the platform does.
uint32_t GetLastError();

// A session, the parent of connections; never fails but for want of memory.
HINTERNET InternetOpen(const std::string& agent);

// How a connection protects its traffic. With tls the control connection
// switches to TLS (AUTH TLS) before the login and every data connection is
// protected too (PROT P); the server's certificate must verify against
// caFile (a PEM file) or, when that is empty, the system's store, and name
// the host connected to. There is no fallback to plain FTP. Data connections
// are then passive (EPSV, else PASV): this libcurl cannot put TLS on an
// active one. Without tls, plain FTP in active mode.
struct Security {
    bool tls = false;
    std::string caFile;
};

// A connection to the server (port 21 unless it names another) with the
// account. Nothing goes over the network yet; without a server every command
// of the connection fails with 12007. The first command connects and logs
// in; when that fails (no such host, nothing listening, a refused login, no
// greeting in time), the connection counts as not made, and its later
// commands fail at once with the same number instead of trying again. A
// failed TLS handshake or certificate check is such a failure.
//
// A proxy of the environment (ftp_proxy, all_proxy; no_proxy) is taken as
// the system's proxy settings. Without TLS, FTP goes through an HTTP proxy
// as HTTP requests, and an HTTP error of the proxy fails the command with
// the HTTP status as its number (502, 407...). With TLS the proxy is only a
// tunnel (CONNECT): TLS runs end to end with the server, whose certificate
// is checked as without a proxy, and a proxy that refuses the tunnel makes
// the connection fail with 12157. FTP as HTTP requests, where the proxy
// would see the login and every byte, is never used with TLS.
HINTERNET InternetConnect(HINTERNET session, const std::optional<ServerAddress>& server,
                          const std::string& user, const std::string& password,
                          const Security& security = {});

// Changes the connection's current folder, relative to the current one (after
// login, the account's start folder). On failure the folder stays as it was.
bool FtpSetCurrentDirectory(HINTERNET connection, const std::string& folder);

// Lists the current folder and gives its first entry matching the pattern
// ("*.*" and "*" match everything). 0 when the listing failed, with the last
// error 18 when it had no entries, and 12152 when it had lines but none that
// could be read. MLSD is used where the server has it; when the server
// refuses it (any 4xx or 5xx answer), LIST.
HINTERNET FtpFindFirstFile(HINTERNET connection, const std::string& pattern, FindData& entry);

// The next entry of a listing; false with the last error 18 at its end.
bool InternetFindNextFile(HINTERNET find, FindData& entry);

// Fetches one file of the current folder, binary, to localPath. The bytes go
// to a temporary file beside localPath that replaces it only when the whole
// file arrived (and its size matches the one the server announced), so a
// failed transfer leaves no partial file and an earlier file of that name as
// it was. It is not flushed to the disk before it is named: what is fetched
// is an archive, checked (CRC, signature) before anything is installed from
// it. With failIfExists an existing localPath fails the call (80). With
// maxBytes 0 or more, a file that grows past it (whatever the server's SIZE
// reply said) is stopped there and fails with 223.
//
// In active mode the data connection is taken only from the address the
// control connection is connected to; one from any other address is refused
// and the call fails with 12030 (another machine offering its own bytes).
bool FtpGetFile(HINTERNET connection, const std::string& remoteFile, const std::string& localPath,
                bool failIfExists, int64_t maxBytes = -1);

// The number of the failure that kept the connection from being made (a
// server text that is no address, no such host, nothing listening, the login
// refused, no greeting in time, TLS or its certificate), which its later
// commands repeat; 0 while it was made or not yet tried, or for a handle that
// is no connection.
uint32_t ConnectionFailure(HINTERNET connection);

// Closes a handle and every handle below it; closing 0 or a closed handle
// fails harmlessly. In a download pass a closed connection may stay open for
// the next one: see KeptConnections.
bool InternetCloseHandle(HINTERNET handle);

// While one of these lives (the download pass of a run), the control
// connection of a closed connection whose login succeeded stays open, logged
// in, for the next InternetConnect to the same server with the same account
// and protection, which then starts in the account's start folder as a new
// connection would; when the server has closed it meanwhile, the next
// command connects and logs in again without a failure. The kept connection
// is closed when the last scope ends. Outside a scope, closing a connection
// closes it.
class KeptConnections {
public:
    KeptConnections();
    ~KeptConnections();
    KeptConnections(const KeptConnections&) = delete;
    KeptConnections& operator=(const KeptConnections&) = delete;
};

// How many handles are open; a download operation leaves none behind.
size_t OpenHandleCount();

// The platform's own limits: a connection (or, in active mode, the server's
// data connection back to us) that does not come up in connectSeconds, a
// server answer that does not come in stallSeconds, and a transfer slower
// than floorBytesPerSecond for stallSeconds on end, fail with 12002, so that
// a server trickling its bytes holds the run no longer than that. Tests
// shorten them.
struct TimeLimits {
    long connectSeconds = 30;
    long stallSeconds = 60;
    long floorBytesPerSecond = 1024;
};
TimeLimits CurrentTimeLimits();
void SetTimeLimits(const TimeLimits& limits);

}  // namespace kv::net
