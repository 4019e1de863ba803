/*
 * Keeps one FTP session in two shared handles: FtpOpen fills the first, FtpConnect needs it to
 * fill the second, and folder changes work on the second until FtpClose.
 */
#include "download/mFTP.h"

#include "run/FrontEnd.h"
#include "run/SharedValues.h"

namespace kv::mFTP {

net::HINTERNET hSession = 0;
net::HINTERNET hConnect = 0;

void FtpOpen() { hSession = net::InternetOpen(kAgentName); }

void FtpConnect(const ServerSettings& settings, const std::string& sUser,
                const std::string& sPassword) {
    const std::string user = sUser.empty() ? kDefaultUser : sUser;
    // Binds to one of the caller's strings without a copy, so it holds only during this call.
    const std::string& password = sPassword.empty() ? settings.password : sPassword;
    hConnect = net::InternetConnect(hSession, settings.server, user, password, settings.security);
}

void FtpChangeDir(const std::string& sFolder) {
    if (net::FtpSetCurrentDirectory(hConnect, sFolder)) return;
    // The box names no folder; the name and error number go into the incomplete mark below.
    ErrorBox("Не открывается папка", "", "", 0);
    MarkRunIncomplete("не открывается папка " + sFolder + " на сервере (ошибка " +
                      std::to_string(net::GetLastError()) + ")");
}

uint32_t FtpConnectionFailure() { return net::ConnectionFailure(hConnect); }

void FtpClose() {
    net::InternetCloseHandle(hConnect);
    net::InternetCloseHandle(hSession);
}

// Entries stamped 00:10 and 23:50 on one day give equal dates.
DateTime FtpFileDate(const DateTime& dTime) { return dTime.DateOnly(); }

}  // namespace kv::mFTP
