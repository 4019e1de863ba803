// The fixture of the unzip library's tests, shared by the tests of every
// platform (UnzipLibraryTest.cpp) and those of one (UnzipLibraryTest_posix.cpp).
#pragma once

#include <algorithm>
#include <string>

#include "platform/files/Files.h"
#include "tests/archive/ArchiveFixture.h"

namespace kv::test {

// Prepended to a fixture script: damages the data of one entry in place.
inline const char* const kCorrupt = R"PY(
import struct
def corrupt(path, name):
    with zipfile.ZipFile(path) as z:
        info = z.getinfo(name)
    data = bytearray(open(path, 'rb').read())
    offset = info.header_offset
    name_length, extra_length = struct.unpack('<HH', data[offset + 26:offset + 30])
    start = offset + 30 + name_length + extra_length
    for i in range(start + info.compress_size // 2, start + info.compress_size // 2 + 8):
        data[i] ^= 0x5A
    open(path, 'wb').write(data)
)PY";

// Deterministic mixed content: log-like text with some random blocks.
inline const char* const kMixedContent = R"PY(
import random
def mixed(size, seed):
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        if rng.random() < 0.1:
            out += rng.randbytes(rng.randint(100, 5000))
        else:
            out += ('2024-05-%02d 12:%02d:%02d INFO worker %d handled request %d\n' % (
                rng.randint(1, 28), rng.randint(0, 59), rng.randint(0, 59),
                rng.randint(1, 16), rng.randint(1, 10**6))).encode()
    return bytes(out[:size])
)PY";

class UnzipLibraryTest : public ArchiveTest {
protected:

    int ProgressStartingWith(const std::string& text) const {
        return static_cast<int>(std::count_if(
            events.progress.begin(), events.progress.end(),
            [&](const ProgressReport& report) { return report.sMsg.rfind(text, 0) == 0; }));
    }

    void ExpectEveryProgressCountIsOne() const {
        EXPECT_FALSE(events.progress.empty());
        for (const auto& report : events.progress) EXPECT_EQ(report.lCount, 1) << report.sMsg;
    }

    // Archive with the encrypted entries s1.txt, s2.txt and log.txt
    // (password PASS) made by 7-Zip. For ZipCrypto the fixture is made so that
    // the password "nope" is certain to be refused by the check byte.
    std::string MakeEncryptedArchive(const std::string& method) {
        const std::string source = temp / "secret";
        WriteFile(source + "/s1.txt", "first secret");
        WriteFile(source + "/s2.txt", "second secret");
        std::string log;
        for (int i = 0; i < 5000; ++i) log += "line " + std::to_string(i) + " of the log\n";
        WriteFile(source + "/log.txt", log);
        const std::string zip = temp / ("enc-" + method + ".zip");
        for (int attempt = 0; attempt < 20; ++attempt) {
            DiscardFile(zip);
            RunFixtureCommand("cd '" + source + "' && 7z a -tzip -pPASS -mem=" + method + " '" +
                              zip + "' s1.txt s2.txt log.txt");
            if (method != "ZipCrypto") return zip;
            const int wrongRefused = RunCommand(SystemPython() + " -c \"import zipfile,sys\n"
                                                "z = zipfile.ZipFile('" + zip + "')\n"
                                                "for n in z.namelist():\n"
                                                "    try:\n"
                                                "        z.open(n, pwd=b'nope').read()\n"
                                                "        sys.exit(1)\n"
                                                "    except RuntimeError: pass\n"
                                                "    except Exception: sys.exit(1)\n\"");
            if (wrongRefused == 0) return zip;
        }
        ADD_FAILURE() << "no usable encrypted fixture";
        return zip;
    }

    void ExpectSecretsExtracted(const std::string& target) {
        EXPECT_EQ(ReadFile(target + "/s1.txt"), "first secret");
        EXPECT_EQ(ReadFile(target + "/s2.txt"), "second secret");
        EXPECT_EQ(ReadFile(target + "/log.txt"), ReadFile(temp / "secret/log.txt"));
    }
};

}  // namespace kv::test
