// The ground of the FTPS tests: the download folders with kv.exe from 2008,
// a password of its own, vsftpd over TLS reached by the name its
// certificate carries, and proxies named in the environment.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "download/UpdateDownload.h"
#include "platform/files/Files.h"
#include "run/UpdateConfig.h"
#include "tests/download/DownloadTest.h"
#include "tests/download/FtpTestServer.h"

namespace kv::test {

// Letters only, as the configured passwords are, and not a word that any
// protocol text could hold by chance.
inline std::string RandomPassword() {
    std::random_device random;
    std::string password = "tls";
    for (int i = 0; i < 12; ++i) password += static_cast<char>('a' + random() % 26);
    return password;
}

// Bytes that no protocol text holds, so finding a piece of them anywhere
// means the archive went in the clear.
inline std::string RandomArchive(size_t size) {
    std::mt19937_64 random{std::random_device{}()};
    std::string content = "PK\x03\x04";
    while (content.size() < size) content += static_cast<char>(random());
    return content;
}

// The download folders with kv.exe from 2008, and a password of its own.
class FtpsDownload : public DownloadTest {
protected:
    FtpsDownload() : DownloadTest(RandomPassword()) {}

    void SetUp() override {
        DownloadTest::SetUp();
        WriteFile(temp / "prog/kv.exe", "executable");
        SetModified(temp / "prog/kv.exe", 2008, 9, 10, 14, 0);
    }

    // vsftpd serving root, or a skip when this machine cannot run it.
    bool StartServer(const VsftpdTlsOptions& options = {}) {
        std::string skipReason;
        server = StartVsftpdTls(root, temp / "server", password, options, skipReason);
        if (!server) {
            skipReason_ = skipReason;
            return false;
        }
        Config().Server = server->ServerByName();
        return true;
    }
    void UseTls(const std::string& caFile) {
        Config().UpdateTLS = true;
        Config().UpdateCAFile = caFile;
    }
    std::string ServerCa() const { return temp / "server/ca.pem"; }
    void PutServerArchives() {
        PutServerFile(root + "/kv/kv512.zip", moduleArchive, DateTime{2008, 9, 12, 6, 0, 0});
        PutServerFile(root + "/main/base_db.zip", package, DateTime{2008, 9, 12, 6, 0, 0});
    }
    void DownloadModuleAndPackage() {
        mUpd::DownloadModule("kv");
        mUpd::DownloadPackage("main", "base_db.zip");
    }

    const std::string root = temp / "srv";
    const std::string moduleArchive = RandomArchive(300 * 1024);
    const std::string package = RandomArchive(40 * 1024);
    std::unique_ptr<FtpTestServer> server;
    std::string skipReason_;
};

#define START_SERVER_OR_SKIP(...) \
    if (!StartServer(__VA_ARGS__)) GTEST_SKIP() << "vsftpd not run: " << skipReason_

// A proxy named in the environment, as a workstation has it, for one test.
class ProxyVariable {
public:
    ProxyVariable(const char* name, int port) : name_(name) {
        SetEnvironmentValue(name, ("http://127.0.0.1:" + std::to_string(port)).c_str());
    }
    ~ProxyVariable() { SetEnvironmentValue(name_, nullptr); }
    ProxyVariable(const ProxyVariable&) = delete;
    ProxyVariable& operator=(const ProxyVariable&) = delete;

private:
    const char* name_;
};


inline size_t Occurrences(const std::string& text, const std::string& piece) {
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
    return count;
}

}  // namespace kv::test
