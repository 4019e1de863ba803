/*
 * Builds zip archives by feeding Python scripts to the interpreter through the shell, and gives
 * the cUnzip tests a common setup with recorded events. MakeZip and MakeMixedArchive go through
 * RunPython, which puts the helper prelude before each script. ArchiveTest resets the shared
 * values around each test, and Prepared hands out an extractor tied to the fixture's events. A
 * failed command returns only from the helper that ran it, so the caller runs on with the failure
 * recorded.
 */
#include "tests/archive/ArchiveFixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "archive/mUnzip.h"
#include "run/SharedValues.h"

namespace kv::test {

namespace {

// Both ZipInfo subclasses override the hook that gives zipfile an entry's stored name and flags;
// clearing 0x800 drops the UTF-8 mark. In add, attr goes into the upper 16 bits, where Unix modes
// are kept, and create_system 3 marks the entry as made on Unix.
const char* const kPythonPrelude = R"PY(
import os, sys, zipfile, zlib

def add(z, name, data, date=(2007, 3, 5, 14, 7, 30), method=zipfile.ZIP_DEFLATED, attr=None):
    info = zipfile.ZipInfo(name, date)
    info.compress_type = method
    if attr is not None:
        info.create_system = 3
        info.external_attr = attr << 16
    if isinstance(data, str):
        data = data.encode()
    z.writestr(info, data)

class Cp866Info(zipfile.ZipInfo):
    def _encodeFilenameFlags(self):
        return self.filename.encode('cp866'), self.flag_bits & ~0x800

def cp866_name(name, date=(2010, 1, 2, 3, 4, 0)):
    info = Cp866Info(name, date)
    info.compress_type = zipfile.ZIP_DEFLATED
    return info

class RawNameInfo(zipfile.ZipInfo):
    def _encodeFilenameFlags(self):
        return self.raw_name, self.flag_bits & ~0x800

def raw_name(data, date=(2010, 1, 2, 3, 4, 0)):
    info = RawNameInfo(data.decode('latin-1'), date)
    info.raw_name = data
    info.compress_type = zipfile.ZIP_DEFLATED
    return info
)PY";

}  // namespace

const std::string& LibrarySystemFolder() {
    // The lambda runs on the first call only; if the copy throws, the static stays unset and the
    // next call tries again.
    static std::unique_ptr<TempFolder> folder = [] {
        auto made = std::make_unique<TempFolder>();
        std::filesystem::copy_file(std::string(KV_BIN_DIR) + "/vbuzip10.dll",
                                   made->Path() + "/vbuzip10.dll");
        return made;
    }();
    return folder->Path();
}

// The script goes within the command, whose paths RunCommand gives the Linux
// side in its own form (under Wine "Z:/tmp" is "/tmp").
void RunPython(const std::string& script) {
    // The quoted delimiter keeps the shell from expanding $, backquotes and backslashes in the
    // script, which must not hold the delimiter as a line of its own.
    ASSERT_EQ(RunCommand(SystemPython() + " - <<'KV_FIXTURE_SCRIPT'\n" + kPythonPrelude + script +
                         "\nKV_FIXTURE_SCRIPT\n"),
              0)
        << script;
}

void MakeZip(const std::string& zip, const std::string& body, const std::string& prelude) {
    const std::string lines = !body.empty() && body[0] == '\n' ? body.substr(1) : body;
    // The path lands in a single-quoted Python literal, so it must hold no quote or backslash.
    RunPython(prelude + "\nwith zipfile.ZipFile('" + zip + "', 'w') as z:\n" + lines);
}

std::string MakeMixedArchive(const TempFolder& folder) {
    const std::string source = folder / "mixed-src";
    WriteFile(source + "/s.txt", "secret text");
    const std::string zip = folder / "mixed.zip";
    // Python's zipfile cannot write encrypted entries, so 7-Zip makes this one; the cd keeps the
    // folder out of its stored name.
    RunFixtureCommand("cd '" + source + "' && 7z a -tzip -pPASS -mem=ZipCrypto '" + zip +
                      "' s.txt");
    // Mode 'a' keeps s.txt first. The data of an entry begins after 30 fixed header bytes, the
    // name and the extra field, so 41 bytes past the header offset for the 11-byte name
    // damaged.txt with no extra. Eight bytes are changed halfway into the compressed data, leaving
    // headers and sizes intact.
    RunPython(R"PY(
import struct
with zipfile.ZipFile(')PY" + zip + R"PY(', 'a') as z:
    z.writestr(cp866_name('Шаблоны/Отчёт №1.txt'), 'cp866 ' * 50)
    add(z, 'Базы/данные.db', 'utf-8 ' * 50)
    add(z, 'damaged.txt', ''.join('line %d\n' % i for i in range(4000)))
    add(z, 'Ωμέγα.txt', 'greek')
with zipfile.ZipFile(')PY" + zip + R"PY(') as z:
    info = z.getinfo('damaged.txt')
data = bytearray(open(')PY" + zip + R"PY(', 'rb').read())
name_length, extra_length = struct.unpack('<HH', data[info.header_offset + 26:info.header_offset + 30])
start = info.header_offset + 30 + name_length + extra_length + info.compress_size // 2
for i in range(start, start + 8):
    data[i] ^= 0x5A
open(')PY" + zip + R"PY(', 'wb').write(data)
)PY");
    return zip;
}

void RunFixtureCommand(const std::string& command) {
    ASSERT_EQ(RunCommand(command + " >/dev/null 2>&1"), 0) << command;
}

std::vector<std::string> TreeBelow(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
        std::string name = std::filesystem::relative(item.path(), folder).generic_string();
        // The slash tells an empty folder from a file of the same name.
        if (item.is_directory()) name += "/";
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void RecordingEvents::Cancel(const std::string& sMsg, bool& bCancel) {
    cancelPaths.push_back(sMsg);
    // The answer is set before any throw, and an empty cancelAt never cancels.
    if (!cancelAt.empty() && sMsg == cancelAt) bCancel = true;
    if (throwInHandlers) throw std::runtime_error("handler failure");
}

void RecordingEvents::OverWritePrompt(const std::string& sFIle, int32_t& eResponse) {
    overwritePaths.push_back(sFIle);
    if (overwriteAnswer >= 0) eResponse = overwriteAnswer;
    if (throwInHandlers) throw std::runtime_error("handler failure");
}

void RecordingEvents::PasswordRequest(std::string& sPassword, bool& bCancel) {
    (void)bCancel;
    // With two passwords set, a third request leaves sPassword as it came but is still counted.
    if (static_cast<std::size_t>(passwordRequests) < passwords.size())
        sPassword = passwords[static_cast<std::size_t>(passwordRequests)];
    ++passwordRequests;
    if (throwInHandlers) throw std::runtime_error("handler failure");
}

void RecordingEvents::Progress(int32_t lCount, const std::string& sMsg) {
    progress.push_back({lCount, sMsg});
    if (throwInHandlers) throw std::runtime_error("handler failure");
}

void ArchiveTest::SetUp() {
    ResetSharedValues();
    Folders().SystemFolder = LibrarySystemFolder();
}

cUnzip ArchiveTest::Prepared(const std::string& zip, const std::string& folder, bool withEvents) {
    // The extractor is given a pointer to the fixture's own events, so it must not outlive the
    // test.
    cUnzip zfile(withEvents ? &events : nullptr);
    zfile.ZipFile(zip);
    zfile.OverwriteExisting(true);
    zfile.UseFolderNames(false);
    zfile.UnzipFolder(folder);
    return zfile;
}

void ArchiveTest::TearDown() {
    // EXPECT rather than ASSERT, so that the reset below still runs when an extraction left its
    // pointer set.
    EXPECT_EQ(mUnzip::ActiveUnzip, nullptr);
    ResetSharedValues();
}

}  // namespace kv::test
