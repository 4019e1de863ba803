#include "internet/Internet.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <curl/curl.h>

#include "internet/CurlSockets.h"
#include "internet/TlsVerdict.h"
#include "platform/files/Files.h"
#include "platform/files/TemporaryFile.h"
#include "platform/text/IpAddressText.h"
#include "run/FrontEnd.h"

namespace kv::net {

namespace {

TimeLimits gTimeLimits;
// A listing larger than this is not a folder of update archives.
constexpr size_t kMaxListingBytes = 64u << 20;
constexpr auto kRepaintInterval = std::chrono::milliseconds(100);
// Larger reads than libcurl's 16 KiB default halve the system calls of a big file.
constexpr long kReceiveBufferBytes = 256 * 1024;

thread_local uint32_t tLastError = 0;

bool Fail(uint32_t number) {
    tLastError = number;
    return false;
}

struct Object {
    enum class Kind { Session, Connection, Find } kind;
    HINTERNET parent = 0;
    explicit Object(Kind k, HINTERNET p) : kind(k), parent(p) {}
    virtual ~Object() = default;
};

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

struct Connection : Object {
    Connection(HINTERNET session) : Object(Kind::Connection, session) {}
    std::unique_ptr<CURL, CurlDeleter> curl;
    bool serverValid = false;
    std::string host;
    long port = 21;
    std::string user;
    std::string password;
    Security security;
    std::vector<std::string> folder;  // the current folder, below the start folder
    enum class Mlsd { Unknown, Yes, No } mlsd = Mlsd::Unknown;
    // Whether a command got past the connection and the login once.
    bool established = false;
    // The number of the failure that kept the connection from being made, 0
    // while none did.
    uint32_t sessionFailure = 0;
    // libcurl's message of the last failed request.
    char errorText[CURL_ERROR_SIZE] = {};
};

// The easy handle of the last connection closed after a good login, kept
// with its control connection (libcurl keeps that open across
// curl_easy_reset), so that the next connection to the same server with the
// same account and protection goes on without connecting and logging in
// again. One is enough: a run talks to one update server.
struct ParkedConnection {
    std::unique_ptr<CURL, CurlDeleter> curl;
    std::string host;
    long port = 0;
    std::string user;
    std::string password;
    Security security;
};

bool SameServerAndAccount(const ParkedConnection& parked, const Connection& c) {
    return parked.curl && parked.host == c.host && parked.port == c.port &&
           parked.user == c.user && parked.password == c.password &&
           parked.security.tls == c.security.tls && parked.security.caFile == c.security.caFile;
}

ParkedConnection& Parked() {
    static ParkedConnection parked;
    return parked;
}

int gKeptConnectionScopes = 0;

// A connection whose login succeeded and that did not fail since is worth
// keeping; one that was never made or whose server is unreachable is not.
void ParkIfReusable(Connection& c) {
    if (gKeptConnectionScopes == 0) return;
    if (!c.serverValid || !c.established || c.sessionFailure != 0 || !c.curl) return;
    ParkedConnection& parked = Parked();
    parked.curl = std::move(c.curl);
    parked.host = c.host;
    parked.port = c.port;
    parked.user = c.user;
    parked.password = c.password;
    parked.security = c.security;
}

// The parked handle when it belongs to this server and account, else a new one.
std::unique_ptr<CURL, CurlDeleter> HandleFor(const Connection& c) {
    ParkedConnection& parked = Parked();
    if (SameServerAndAccount(parked, c)) return std::move(parked.curl);
    return std::unique_ptr<CURL, CurlDeleter>(curl_easy_init());
}

struct Find : Object {
    Find(HINTERNET connection) : Object(Kind::Find, connection) {}
    std::vector<FindData> entries;
    size_t next = 0;
};

std::map<HINTERNET, std::unique_ptr<Object>>& Handles() {
    static std::map<HINTERNET, std::unique_ptr<Object>> handles;
    return handles;
}

HINTERNET AddHandle(std::unique_ptr<Object> object) {
    static HINTERNET lastHandle = 0;
    HINTERNET handle = ++lastHandle;
    Handles().emplace(handle, std::move(object));
    return handle;
}

template <typename T>
T* Lookup(HINTERNET handle, Object::Kind kind) {
    auto it = Handles().find(handle);
    if (it == Handles().end() || it->second->kind != kind) return nullptr;
    return static_cast<T*>(it->second.get());
}

uint32_t ErrorOfErrno(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR: return 3;  // path not found
        case EACCES:
        case EPERM:
        case EROFS: return 5;  // access denied
        case EEXIST: return kErrorFileExists;
        default: return MeansDiskFull(error) ? 112 : 29;  // disk full, write fault
    }
}

uint32_t ErrorOfCurl(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_FTP_ACCEPT_TIMEOUT: return kErrorTimeout;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_URL_MALFORMAT: return kErrorNameNotResolved;
        case CURLE_LOGIN_DENIED: return kErrorIncorrectPassword;
        case CURLE_COULDNT_CONNECT: return kErrorCannotConnect;
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_FTP_WEIRD_SERVER_REPLY:
        case CURLE_FTP_WEIRD_PASS_REPLY:
        case CURLE_FTP_WEIRD_227_FORMAT:
        case CURLE_FTP_CANT_GET_HOST: return kErrorConnectionAborted;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR: return kErrorConnectionReset;
        case CURLE_REMOTE_ACCESS_DENIED:
        case CURLE_REMOTE_FILE_NOT_FOUND:
        case CURLE_FTP_COULDNT_RETR_FILE:
        case CURLE_FTP_COULDNT_SET_TYPE:
        case CURLE_FTP_PORT_FAILED:
        case CURLE_FTP_ACCEPT_FAILED:
        case CURLE_QUOTE_ERROR: return kErrorExtendedError;
        case CURLE_USE_SSL_FAILED:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_SHUTDOWN_FAILED: return kErrorSecureChannel;
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_PEER_FAILED_VERIFICATION: return kErrorInvalidCertificateAuthority;
        default: return kErrorInternal;
    }
}

// A proxy answered the request for a tunnel with anything but success.
bool TunnelRefused(CURL* curl) {
    long answer = 0;
    return curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &answer) == CURLE_OK && answer >= 300;
}

uint32_t ErrorOf(CURL* curl, CURLcode code, const char* errorText) {
    if (code == CURLE_OK) return 0;
    if (TunnelRefused(curl)) return kErrorSecureChannel;
    if (code == CURLE_PEER_FAILED_VERIFICATION && HostNameMismatch(curl, errorText))
        return kErrorCertificateNameInvalid;
    if (code == CURLE_HTTP_RETURNED_ERROR) {
        // The proxy's own status says what went wrong (502: it could not
        // reach the server, 407: it wants a login).
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        return status >= 400 && status <= 599 ? static_cast<uint32_t>(status) : kErrorExtendedError;
    }
    if (code == CURLE_FILESIZE_EXCEEDED) return kErrorFileTooLarge;
    return ErrorOfCurl(code);
}

void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The repaint hook is shared by every transfer, so that it runs at most ten
// times a second however many requests follow one another.
struct RepaintClock {
    std::chrono::steady_clock::time_point last{};
    bool any = false;
};
RepaintClock gRepaintClock;

// Per request: where the bytes go and what went wrong on our side.
struct RequestState {
    CURL* curl = nullptr;
    std::string* listing = nullptr;
    TemporaryFile* file = nullptr;
    int64_t bytesWritten = 0;
    int64_t maxBytes = -1;  // a file's bound; below 0 none
    int writeErrno = 0;
    bool listingTooLarge = false;
    bool fileTooLarge = false;
    // An active-mode data connection came from another address than the
    // server's.
    bool foreignDataConnection = false;
    std::exception_ptr hookException;
    // The file being fetched, shown as the run's progress within its step.
    const std::string* transferName = nullptr;
};

size_t WriteBytes(char* data, size_t size, size_t count, void* user) noexcept {
    auto* state = static_cast<RequestState*>(user);
    const size_t total = size * count;
    if (state->listing != nullptr) {
        if (state->listing->size() + total > kMaxListingBytes) {
            state->listingTooLarge = true;
            return 0;
        }
        try {
            state->listing->append(data, total);
        } catch (...) {
            return 0;
        }
        return total;
    }
    if (state->maxBytes >= 0 &&
        state->bytesWritten + static_cast<int64_t>(total) > state->maxBytes) {
        state->fileTooLarge = true;
        return 0;
    }
    if (int error = state->file->Write(data, total); error != 0) {
        state->writeErrno = error;
        return 0;
    }
    state->bytesWritten += static_cast<int64_t>(total);
    return total;
}

int ProgressHook(void* user, curl_off_t total, curl_off_t done, curl_off_t, curl_off_t) noexcept {
    auto* state = static_cast<RequestState*>(user);
    const auto now = std::chrono::steady_clock::now();
    if (gRepaintClock.any && now - gRepaintClock.last < kRepaintInterval) return 0;
    gRepaintClock.any = true;
    gRepaintClock.last = now;
    try {
        if (state->transferName != nullptr) WorkProgress(*state->transferName, done, total);
        RepaintWithoutInput();
    } catch (...) {
        // Stop the transfer and let the exception go on after libcurl returns.
        state->hookException = std::current_exception();
        return 1;
    }
    return 0;
}

std::string WithoutMappedPrefix(std::string address) {
    constexpr std::string_view kMapped = "::ffff:";
    if (address.starts_with(kMapped) && address.find('.') != std::string::npos)
        address.erase(0, kMapped.size());
    return address;
}

// In active mode anyone who can reach our listening port may connect to it
// first; only the server we logged in to may bring the data.
int CheckAcceptedSocket(void* user, curl_socket_t socket, curlsocktype purpose) noexcept {
    if (purpose != CURLSOCKTYPE_ACCEPT) return CURL_SOCKOPT_OK;
    auto* state = static_cast<RequestState*>(user);
    char* server = nullptr;
    if (curl_easy_getinfo(state->curl, CURLINFO_PRIMARY_IP, &server) == CURLE_OK &&
        server != nullptr && *server != '\0') {
        const std::string peer = PeerAddressText(static_cast<std::intptr_t>(socket));
        if (!peer.empty() && peer == WithoutMappedPrefix(server)) return CURL_SOCKOPT_OK;
    }
    state->foreignDataConnection = true;
    return CURL_SOCKOPT_ERROR;
}

struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string EscapeComponent(CURL* curl, const std::string& component) {
    char* escaped = curl_easy_escape(curl, component.data(), static_cast<int>(component.size()));
    if (escaped == nullptr) return {};
    std::string result = escaped;
    curl_free(escaped);
    return result;
}

// The URL path of a folder ("/a/b/") or a file ("/a/b/name") below the start
// folder; every component is escaped, so a name cannot add path steps or
// commands of its own.
std::string UrlPath(Connection& c, const std::vector<std::string>& folder,
                    const std::string* file) {
    std::string path = "/";
    for (const std::string& component : folder) path += EscapeComponent(c.curl.get(), component) + "/";
    if (file != nullptr) path += EscapeComponent(c.curl.get(), *file);
    return path;
}

enum class Request { ChangeFolder, ListMlsd, ListList, GetFile };

// Failures of the connection and the login rather than of a command.
bool IsSessionFailure(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_LOGIN_DENIED:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_FTP_WEIRD_SERVER_REPLY:
        case CURLE_FTP_WEIRD_PASS_REPLY:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_USE_SSL_FAILED:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION: return true;
        default: return false;
    }
}

// A connection that was never made stays unmade: trying again would log in
// once more for every command (a server that pauses after a refused login
// pays that pause each time) or wait out the time-out once more.
void NoteSessionOutcome(Connection& c, CURLcode code) {
    if (code != CURLE_OK && TunnelRefused(c.curl.get())) {
        c.sessionFailure = kErrorSecureChannel;
    } else if (!IsSessionFailure(code)) {
        c.established = true;
    } else if (!c.established || code == CURLE_LOGIN_DENIED) {
        c.sessionFailure = ErrorOf(c.curl.get(), code, c.errorText);
    }
}

// True when libcurl called a transfer done while the server's last reply was
// still the preliminary one (150): libcurl 7.88 in active mode does so when
// that reply is read before the server's data connection has come in. The
// data and the final reply are still to come, so nothing was transferred and
// the control connection is out of step.
bool EndedBeforeTheFinalReply(CURL* curl) {
    long response = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response);
    return response >= 100 && response < 200;
}

CURLcode PerformOnce(Connection& c, Request request, const std::string& path,
                     RequestState& state);

void SetTransportSecurity(CURL* curl, const Security& security) {
    if (!security.tls) {
        curl_easy_setopt(curl, CURLOPT_FTPPORT, "-");  // active mode: the server connects back
        // Through an HTTP proxy the commands are HTTP requests; the proxy's
        // error page is no listing and no file.
        curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
        return;
    }
    // A proxy only ever carries the TLS connection: as HTTP requests it
    // would get the login and every byte in the clear, and could answer with
    // listings and files of its own.
    curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, 1L);
    curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(curl, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!security.caFile.empty()) {
        // The file instead of the store, not beside it: the store's folder
        // is libcurl's built-in CA path and would be searched as well.
        curl_easy_setopt(curl, CURLOPT_CAINFO, security.caFile.c_str());
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
    // Passive (EPSV, then PASV) is libcurl's mode when no port is set.
    curl_easy_setopt(curl, CURLOPT_FTP_USE_EPSV, 1L);
}

bool NothingArrived(const RequestState& state) {
    return state.bytesWritten == 0 && (state.listing == nullptr || state.listing->empty());
}

// True when a request failed because the kept control connection it ran on
// had been closed by the server (an idle time-out: "421", or the socket
// closed under the command) before anything of the answer came. libcurl
// drops a connection it sees closed before it reuses it; this is the closing
// it could not see in time.
bool KeptConnectionWasClosed(Connection& c, CURLcode code, const RequestState& state) {
    long newConnections = -1;
    curl_easy_getinfo(c.curl.get(), CURLINFO_NUM_CONNECTS, &newConnections);
    if (newConnections != 0 || !NothingArrived(state)) return false;
    long response = 0;
    curl_easy_getinfo(c.curl.get(), CURLINFO_RESPONSE_CODE, &response);
    switch (code) {
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR: return true;
        case CURLE_OK: return false;
        default: return response == 421;
    }
}

// A request that failed on a kept connection the server had closed meanwhile
// is made once more on a new one, which connects and logs in again.
CURLcode PerformOnLiveConnection(Connection& c, Request request, const std::string& path,
                                 RequestState& state) {
    const bool wasEstablished = c.established;
    const uint32_t failureBefore = c.sessionFailure;
    CURLcode code = PerformOnce(c, request, path, state);
    if (code == CURLE_OK || !KeptConnectionWasClosed(c, code, state)) return code;
    std::unique_ptr<CURL, CurlDeleter> fresh(curl_easy_init());
    if (!fresh) return code;
    c.curl = std::move(fresh);
    c.established = wasEstablished;
    c.sessionFailure = failureBefore;
    return PerformOnce(c, request, path, state);
}

// Runs one request on the connection's handle, which keeps the control
// connection (and the login) alive from one request to the next. A transfer
// that libcurl ended before the server's final reply is made once more on a
// new connection, when nothing of it had arrived; otherwise it failed.
CURLcode Perform(Connection& c, Request request, const std::string& path, RequestState& state) {
    CURLcode code = PerformOnLiveConnection(c, request, path, state);
    if (code != CURLE_OK || !EndedBeforeTheFinalReply(c.curl.get())) return code;
    const bool nothingArrived = NothingArrived(state);
    // The old handle and its out-of-step connection go; a new handle logs in
    // again and changes to the folder through the request's full path.
    std::unique_ptr<CURL, CurlDeleter> fresh(curl_easy_init());
    if (!fresh) return CURLE_OUT_OF_MEMORY;
    c.curl = std::move(fresh);
    if (!nothingArrived) return CURLE_PARTIAL_FILE;
    code = PerformOnce(c, request, path, state);
    if (code == CURLE_OK && EndedBeforeTheFinalReply(c.curl.get())) {
        c.curl.reset(curl_easy_init());
        return CURLE_PARTIAL_FILE;
    }
    return code;
}

CURLcode PerformOnce(Connection& c, Request request, const std::string& path,
                     RequestState& state) {
    CURL* curl = c.curl.get();
    if (curl == nullptr) return CURLE_OUT_OF_MEMORY;
    curl_easy_reset(curl);

    std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_SCHEME, "ftp", 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_HOST, c.host.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_PORT, std::to_string(c.port).c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK)
        return CURLE_URL_MALFORMAT;

    curl_easy_setopt(curl, CURLOPT_CURLU, url.get());
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);  // ".." is a folder step of the caller's
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(curl, CURLOPT_USERNAME, c.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, c.password.c_str());
    SetTransportSecurity(curl, c.security);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // A server that does not connect back in active mode counts as a
    // connection that does not come up.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, gTimeLimits.connectSeconds);
    curl_easy_setopt(curl, CURLOPT_ACCEPTTIMEOUT_MS, gTimeLimits.connectSeconds * 1000);
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, gTimeLimits.stallSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, gTimeLimits.floorBytesPerSecond);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, gTimeLimits.stallSeconds);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBytes);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, ProgressHook);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
    state.curl = curl;
    curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, CheckAcceptedSocket);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, &state);
    OpenSocketsNonBlocking(curl);
    c.errorText[0] = '\0';
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, c.errorText);
    // A SIZE reply beyond the bound ends the transfer before its data.
    if (state.maxBytes >= 0)
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(state.maxBytes));
    switch (request) {
        case Request::ChangeFolder: curl_easy_setopt(curl, CURLOPT_NOBODY, 1L); break;
        case Request::ListMlsd: curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "MLSD"); break;
        case Request::ListList: break;  // a folder URL lists with LIST
        case Request::GetFile: break;   // binary is libcurl's default type
    }
    CURLcode code = curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_CURLU, nullptr);
    // The handle may outlive the connection (a kept one): its closing must
    // not write into a buffer that is gone.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    if (state.hookException) std::rethrow_exception(state.hookException);
    NoteSessionOutcome(c, code);
    return code;
}

Connection* ConnectionOf(HINTERNET handle) {
    Connection* c = Lookup<Connection>(handle, Object::Kind::Connection);
    if (c == nullptr) {
        tLastError = kErrorInvalidHandle;
        return nullptr;
    }
    if (!c->serverValid) {
        tLastError = kErrorNameNotResolved;
        return nullptr;
    }
    if (c->sessionFailure != 0) {
        tLastError = c->sessionFailure;
        return nullptr;
    }
    return c;
}

// "*" any run of characters, "?" any one, everything else itself, as in the
// platform's search patterns (bytes, so a Cyrillic letter is several).
bool GlobMatches(std::string_view name, std::string_view pattern) {
    size_t n = 0, p = 0;
    size_t starAt = std::string_view::npos, resumeAt = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starAt = p++;
            resumeAt = n;
        } else if (starAt != std::string_view::npos) {
            p = starAt + 1;
            n = ++resumeAt;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool Matches(const std::string& name, const std::string& pattern) {
    if (pattern.empty() || pattern == "*" || pattern == "*.*") return true;
    return GlobMatches(name, pattern);
}

DateTime UtcNow() {
    using namespace std::chrono;
    const auto now = floor<seconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss time{now - day};
    return DateTime{static_cast<int>(date.year()),          static_cast<int>(unsigned(date.month())),
                    static_cast<int>(unsigned(date.day())), static_cast<int>(time.hours().count()),
                    static_cast<int>(time.minutes().count()),
                    static_cast<int>(time.seconds().count())};
}

// The server answered the last command with a refusal: 500 to 502 from one
// that does not know MLSD, 550 and others from one configured to deny it.
bool CommandRefused(Connection& c, CURLcode code) {
    if (c.sessionFailure != 0 || code == CURLE_OK) return false;
    long response = 0;
    curl_easy_getinfo(c.curl.get(), CURLINFO_RESPONSE_CODE, &response);
    return response >= 400 && response <= 599;
}

// The number of a failed request: what went wrong on our side first, then
// what libcurl and the server said.
uint32_t FailureOf(Connection& c, CURLcode code, const RequestState& state) {
    if (state.foreignDataConnection) return kErrorConnectionAborted;
    if (state.fileTooLarge) return kErrorFileTooLarge;
    if (state.listingTooLarge) return kErrorExtendedError;
    if (code == CURLE_WRITE_ERROR && state.writeErrno != 0) return ErrorOfErrno(state.writeErrno);
    return ErrorOf(c.curl.get(), code, c.errorText);
}

// The entries of a listing text; a listing that had lines but none that
// could be read is a failure, not an empty folder.
bool ReadEntries(const std::string& listing, bool isMlsd, std::vector<FindData>& entries) {
    size_t unreadableLines = 0;
    entries = ParseListing(listing, isMlsd, UtcNow(), &unreadableLines);
    if (entries.empty() && unreadableLines > 0) return Fail(kErrorInvalidServerResponse);
    return true;
}

// Reads the current folder's listing, MLSD first unless the server is known
// not to have it or refused it.
bool ReadListing(Connection& c, std::vector<FindData>& entries) {
    const std::string path = UrlPath(c, c.folder, nullptr);
    std::string listing;
    CURLcode code = CURLE_OK;
    if (c.mlsd != Connection::Mlsd::No) {
        RequestState state;
        state.listing = &listing;
        code = Perform(c, Request::ListMlsd, path, state);
        if (code == CURLE_OK) {
            c.mlsd = Connection::Mlsd::Yes;
            return ReadEntries(listing, true, entries);
        }
        if (state.listingTooLarge || state.foreignDataConnection || !CommandRefused(c, code))
            return Fail(FailureOf(c, code, state));
        c.mlsd = Connection::Mlsd::No;
    }
    listing.clear();
    RequestState state;
    state.listing = &listing;
    code = Perform(c, Request::ListList, path, state);
    if (code != CURLE_OK) return Fail(FailureOf(c, code, state));
    return ReadEntries(listing, false, entries);
}

void CloseTree(HINTERNET handle) {
    std::vector<HINTERNET> children;
    for (const auto& [child, object] : Handles()) {
        if (object->parent == handle) children.push_back(child);
    }
    for (HINTERNET child : children) CloseTree(child);
    auto it = Handles().find(handle);
    if (it == Handles().end()) return;
    if (it->second->kind == Object::Kind::Connection)
        ParkIfReusable(static_cast<Connection&>(*it->second));
    Handles().erase(it);
}

}  // namespace

uint32_t GetLastError() { return tLastError; }

HINTERNET InternetOpen(const std::string&) {
    InitCurlOnce();
    return AddHandle(std::make_unique<Object>(Object::Kind::Session, 0));
}

HINTERNET InternetConnect(HINTERNET session, const std::optional<ServerAddress>& server,
                          const std::string& user, const std::string& password,
                          const Security& security) {
    if (Lookup<Object>(session, Object::Kind::Session) == nullptr) {
        Fail(kErrorInvalidHandle);
        return 0;
    }
    auto connection = std::make_unique<Connection>(session);
    connection->serverValid = server.has_value();
    if (server) {
        connection->host = server->host;
        connection->port = server->port;
    }
    connection->user = user;
    connection->password = password;
    connection->security = security;
    connection->curl = HandleFor(*connection);
    if (!connection->curl) {
        Fail(kErrorInternal);
        return 0;
    }
    return AddHandle(std::move(connection));
}

bool FtpSetCurrentDirectory(HINTERNET handle, const std::string& folder) {
    Connection* c = ConnectionOf(handle);
    if (c == nullptr) return false;
    std::vector<std::string> target = c->folder;
    size_t begin = 0;
    while (begin <= folder.size()) {
        size_t end = std::min(folder.find('/', begin), folder.size());
        std::string component = folder.substr(begin, end - begin);
        if (!component.empty() && component != ".") target.push_back(component);
        begin = end + 1;
    }
    RequestState state;
    CURLcode code = Perform(*c, Request::ChangeFolder, UrlPath(*c, target, nullptr), state);
    if (code != CURLE_OK) return Fail(ErrorOf(c->curl.get(), code, c->errorText));
    c->folder = std::move(target);
    return true;
}

HINTERNET FtpFindFirstFile(HINTERNET handle, const std::string& pattern, FindData& entry) {
    Connection* c = ConnectionOf(handle);
    if (c == nullptr) return 0;
    std::vector<FindData> entries;
    if (!ReadListing(*c, entries)) return 0;
    auto find = std::make_unique<Find>(handle);
    for (FindData& listed : entries) {
        if (Matches(listed.FileName, pattern)) find->entries.push_back(std::move(listed));
    }
    if (find->entries.empty()) {
        Fail(kErrorNoMoreFiles);
        return 0;
    }
    entry = find->entries[0];
    find->next = 1;
    return AddHandle(std::move(find));
}

bool InternetFindNextFile(HINTERNET handle, FindData& entry) {
    Find* find = Lookup<Find>(handle, Object::Kind::Find);
    if (find == nullptr) return Fail(kErrorInvalidHandle);
    if (find->next >= find->entries.size()) return Fail(kErrorNoMoreFiles);
    entry = find->entries[find->next++];
    return true;
}

bool FtpGetFile(HINTERNET handle, const std::string& remoteFile, const std::string& localPath,
                bool failIfExists, int64_t maxBytes) {
    Connection* c = ConnectionOf(handle);
    if (c == nullptr) return false;
    if (failIfExists && FileExists(localPath)) return Fail(kErrorFileExists);

    // Written beside the target and given its name only when complete, so a
    // failed or interrupted download leaves an earlier file of that name whole.
    TemporaryFile file(localPath);
    if (int opened = file.Open(0644); opened != 0) return Fail(ErrorOfErrno(opened));
    RequestState state;
    state.file = &file;
    state.transferName = &remoteFile;
    state.maxBytes = maxBytes;
    struct EndOfWork {
        ~EndOfWork() { WorkEnded(); }
    } endOfWork;

    uint32_t error = 0;
    CURLcode code = Perform(*c, Request::GetFile, UrlPath(*c, c->folder, &remoteFile), state);
    if (code != CURLE_OK) {
        error = FailureOf(*c, code, state);
    } else {
        curl_off_t announced = -1;
        curl_easy_getinfo(c->curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        if (announced >= 0 && announced != state.bytesWritten) error = kErrorConnectionAborted;
    }
    if (error != 0) return Fail(error);
    // Not flushed to the disk before it is named: a download is an archive,
    // checked entry by entry (CRC) and by its signature where one is asked
    // for before anything is installed from it, so one that a crash left
    // short fails that check, is reported, and is fetched over next time.
    // What is installed from it is flushed where it is written.
    if (int closed = file.Close(false); closed != 0) return Fail(ErrorOfErrno(closed));
    if (int placed = file.Place(); placed != 0) return Fail(ErrorOfErrno(placed));
    WorkProgress(remoteFile, state.bytesWritten, state.bytesWritten);
    return true;
}

uint32_t ConnectionFailure(HINTERNET handle) {
    const Connection* c = Lookup<Connection>(handle, Object::Kind::Connection);
    if (c == nullptr) return 0;
    if (!c->serverValid) return kErrorNameNotResolved;
    return c->sessionFailure;
}

bool InternetCloseHandle(HINTERNET handle) {
    if (Handles().find(handle) == Handles().end()) return Fail(kErrorInvalidHandle);
    CloseTree(handle);
    return true;
}

KeptConnections::KeptConnections() { ++gKeptConnectionScopes; }

KeptConnections::~KeptConnections() {
    if (--gKeptConnectionScopes == 0) Parked().curl.reset();
}

size_t OpenHandleCount() { return Handles().size(); }

TimeLimits CurrentTimeLimits() { return gTimeLimits; }

void SetTimeLimits(const TimeLimits& limits) { gTimeLimits = limits; }

}  // namespace kv::net
