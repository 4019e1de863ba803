// What only the Linux side can show of FTPS: the loopback traffic of a
// download, captured in a network namespace of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "download/UpdateDownload.h"
#include "platform/files/Files.h"
#include "run/UpdateConfig.h"
#include "tests/common/TempFolder.h"
#include "tests/download/FtpTestServer.h"
#include "tests/download/FtpsFixture.h"

namespace kv::test {
namespace {

// Every packet on the loopback interface of the test's own network
// namespace, as a capture tool sees them; the payloads are searched as one.
class LoopbackCapture {
public:
    LoopbackCapture() {
        socket_ = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
        if (socket_ < 0) return;
        // Room for a whole download's packets, so that none is dropped while
        // the reader waits for its turn.
        const int bufferBytes = 64 << 20;
        ::setsockopt(socket_, SOL_SOCKET, SO_RCVBUFFORCE, &bufferBytes, sizeof bufferBytes);
        sockaddr_ll address{};
        address.sll_family = AF_PACKET;
        address.sll_protocol = htons(ETH_P_ALL);
        address.sll_ifindex = static_cast<int>(::if_nametoindex("lo"));
        if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(socket_);
            socket_ = -1;
            return;
        }
        reader_ = std::thread([this] { Read(); });
    }
    ~LoopbackCapture() { Stop(); }
    bool Running() const { return socket_ >= 0; }
    // Stops the capture and gives what it saw.
    const std::string& Stop() {
        if (reader_.joinable()) {
            stop_ = true;
            reader_.join();
        }
        if (socket_ >= 0) ::close(socket_);
        socket_ = -1;
        return bytes_;
    }

private:
    void Read() {
        std::string buffer(65536 + 128, '\0');
        while (!stop_) {
            pollfd wait{socket_, POLLIN, 0};
            if (::poll(&wait, 1, 50) <= 0) continue;
            ssize_t got = ::recv(socket_, buffer.data(), buffer.size(), 0);
            if (got > 0) bytes_.append(buffer.data(), static_cast<size_t>(got));
        }
    }
    int socket_ = -1;
    std::atomic<bool> stop_{false};
    std::thread reader_;
    std::string bytes_;
};

bool BringUpLoopback() {
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
    bool up = ::ioctl(s, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    up = up && ::ioctl(s, SIOCSIFFLAGS, &request) == 0;
    ::close(s);
    return up;
}

// Pieces of 16 bytes spread over the archive.
std::vector<std::string> Samples(const std::string& content) {
    std::vector<std::string> pieces;
    for (size_t at = 16; at + 16 <= content.size(); at += content.size() / 40)
        pieces.push_back(content.substr(at, 16));
    return pieces;
}

size_t CountFound(const std::string& traffic, const std::vector<std::string>& pieces) {
    size_t found = 0;
    for (const std::string& piece : pieces) found += traffic.find(piece) != std::string::npos;
    return found;
}

// Captures the loopback traffic of a download over TLS, and of the same
// download over plain FTP to show that the capture would see it: with TLS
// neither the login nor a byte of the archives is in the clear. The test
// runs itself again in a network namespace of its own, so that its capture
// holds its own traffic only.
TEST_F(FtpsDownload, NothingOfTheLoginOrTheArchivesInTheClear) {
    if (std::getenv("KV_TEST_IN_OWN_NETWORK") == nullptr) {
        if (RunCommand("unshare -n true >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "cannot make a network namespace here (unshare -n)";
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        EXPECT_EQ(RunCommand("KV_TEST_IN_OWN_NETWORK=1 unshare -n '" + self +
                             "' --gtest_filter=FtpsDownload.NothingOfTheLoginOrTheArchivesInTheClear"),
                  0);
        return;
    }
    ASSERT_TRUE(BringUpLoopback());
    START_SERVER_OR_SKIP();
    PutServerArchives();
    std::string skipReason;
    // With a proxy in the environment the traffic goes through it: its two
    // legs, to the proxy and from it to the server, are both on loopback.
    std::unique_ptr<FtpTestServer> proxy = StartTinyproxy(temp / "proxy", {}, skipReason);
    ASSERT_TRUE(proxy) << skipReason;

    UseTls(ServerCa());
    std::vector<std::pair<std::string, std::string>> tlsTraffic;  // (how, what was seen)
    for (const bool throughProxy : {false, true}) {
        SCOPED_TRACE(throughProxy ? "through the proxy" : "direct");
        std::optional<ProxyVariable> variable;
        if (throughProxy) variable.emplace("ftp_proxy", proxy->Port());
        RecreateFolder(DownloadFolder());
        LoopbackCapture overTls;
        ASSERT_TRUE(overTls.Running()) << "no packet capture here";
        DownloadModuleAndPackage();
        tlsTraffic.emplace_back(throughProxy ? "through the proxy" : "direct", overTls.Stop());
        ASSERT_TRUE(ui.messages.empty());
        ASSERT_EQ(ReadFile(Downloaded("kv512.zip")), moduleArchive);
        ASSERT_EQ(ReadFile(Downloaded("base_db.zip")), package);
    }
    proxy.reset();
    ASSERT_NE(ReadFile(temp / "proxy/tinyproxy.log").find("CONNECT " + server->AddressByName()),
              std::string::npos)
        << "the download did not go through the proxy";

    // The plain server on the same files, the client without TLS.
    const std::string plainWork = temp / "plain";
    std::unique_ptr<FtpTestServer> plain = StartVsftpdTls(root, plainWork, password, {true}, skipReason);
    ASSERT_TRUE(plain) << skipReason;
    Config().Server = plain->Server();
    Config().UpdateTLS = false;
    RecreateFolder(DownloadFolder());
    LoopbackCapture inTheClear;
    DownloadModuleAndPackage();
    const std::string plainTraffic = inTheClear.Stop();
    ASSERT_TRUE(ui.messages.empty());

    struct Secret {
        const char* what;
        std::string bytes;
    };
    const Secret secrets[] = {{"the password", password},
                              {"the login", "USER updates"},
                              {"a listing command", "LIST"},
                              {"a transfer command", "RETR"}};
    for (const auto& [how, traffic] : tlsTraffic) {
        SCOPED_TRACE(how);
        // The switch to TLS itself is the one command in the clear.
        EXPECT_GE(Occurrences(traffic, "AUTH TLS\r\n"), 1u);
        for (const Secret& secret : secrets) {
            SCOPED_TRACE(secret.what);
            EXPECT_NE(plainTraffic.find(secret.bytes), std::string::npos) << "the capture missed it";
            EXPECT_EQ(traffic.find(secret.bytes), std::string::npos) << "sent in the clear over TLS";
        }
        // A piece can straddle two packets, so the plain capture need not
        // hold every one; most must be there for the capture to count.
        for (const std::string* archive : {&moduleArchive, &package}) {
            const std::vector<std::string> pieces = Samples(*archive);
            EXPECT_GE(CountFound(plainTraffic, pieces) * 2, pieces.size()) << "the capture missed it";
            EXPECT_EQ(CountFound(traffic, pieces), 0u) << "archive bytes in the clear over TLS";
        }
    }
}

}  // namespace
}  // namespace kv::test
