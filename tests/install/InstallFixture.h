// A temporary installation for the installer tests: program, system, data,
// download and run folders in a fresh temporary folder, the real unzip
// library in the system folder, a scripted answerer for the dialogs, and ZIP
// archives built at test time.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/common/ScriptedFrontEnd.h"
#include "tests/common/TempFolder.h"

namespace kv::test {

using Names = std::vector<std::string>;

struct ZipEntrySpec {
    std::string name;  // path inside the archive; a trailing "/" makes a folder entry
    std::string content;
    std::string date = "2024-03-05 14:07:00";
    bool stored = false;  // stored instead of deflated
    bool link = false;    // a symbolic link to `content`
};

// Builds the archive with zipfile of the system's Python.
void MakeZip(const std::string& archive, const std::vector<ZipEntrySpec>& entries);

// A ZIP64 archive of one stored entry of `size` zero bytes, written sparse.
void MakeBigZip(const std::string& archive, const std::string& name, uint64_t size);

// Flips bytes in the middle of the entry's data: the archive still lists, the
// entry fails its CRC check.
void DamageZipEntry(const std::string& archive, const std::string& name);

// Makes the central directory list the archive's first entry `count` times,
// every record pointing at the same local entry.
void RepeatFirstZipEntry(const std::string& archive, int count);

// Cuts the file to the given length.
void TruncateFile(const std::string& path, size_t length);

// Removes the owner's write permission, which the platform's delete refuses.
void MakeReadOnly(const std::string& path);

class InstallTest : public ::testing::Test {
protected:
    InstallTest();
    ~InstallTest() override;

    std::string Program(const std::string& name) const;
    std::string Download(const std::string& name) const;
    std::string RunFolder(const std::string& name) const;
    std::string Data(const std::string& name) const;
    std::string System(const std::string& name) const;

    // Exactly one OK-only message was shown, and it names the path.
    void ExpectOneReportNaming(const std::string& path) const;

    TempFolder root;
    ScriptedFrontEnd frontEnd;
};

}  // namespace kv::test
