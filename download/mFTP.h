// The FTP session of a download operation: open, connect with the update
// account, change folder, close; and the date of a listing entry.
#pragma once

#include <optional>
#include <string>

#include "internet/Internet.h"
#include "platform/system/DateTime.h"
#include "run/ServerAddress.h"

namespace kv::mFTP {

// The session and the connection of the running download operation; 0 when
// opening or connecting failed.
extern net::HINTERNET hSession;
extern net::HINTERNET hConnect;

inline constexpr const char* kAgentName = "Update KV";
inline constexpr const char* kDefaultUser = "updates";

void FtpOpen();

// What a session connects to and with: the server (none when the setting is
// no address: every command then fails with 12007), the update account's
// password, and the protection of the connection.
struct ServerSettings {
    std::optional<ServerAddress> server;
    std::string password;
    net::Security security;
};

// An empty user becomes "updates", an empty password the settings' one. The
// login itself happens with the first command, over TLS when the settings
// ask for it.
void FtpConnect(const ServerSettings& settings, const std::string& sUser,
                const std::string& sPassword);

// Changes to a folder relative to the current one. On failure the plain error
// box "Не открывается папка" is shown and the connection stays where it was.
void FtpChangeDir(const std::string& sFolder);

// The number of the failure that kept the current connection from being made
// (see net::ConnectionFailure); 0 when it was made. Read before FtpClose.
uint32_t FtpConnectionFailure();

// Closes the connection, then the session; harmless after a failed open or
// connect. The handle values are kept, as they were.
void FtpClose();

// The calendar date of a listing entry's last-write time, at 00:00, with no
// time-zone conversion.
DateTime FtpFileDate(const DateTime& dTime);

}  // namespace kv::mFTP
