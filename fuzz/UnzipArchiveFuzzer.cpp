// The unzip library on whole archives, loaded and called as the program does
// (cUnzip through the mUnzip binding, dlopen of vbuzip10.dll). The input is
// written as a .zip into a fresh folder and extracted twice below it, once
// flat and once with the entries' folders.
//
// Properties: nothing is written outside the target folders (an entry path
// names the file its "." components and doubled separators lead to); none of our
// temporary files is left; every file extracted is a listed entry no larger
// than its listed size; an archive of stored and deflated entries never gives
// more bytes than deflate can encode in the archive's length (entries that
// share their data would). Crashes and leaks show through the sanitizers.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "archive/cUnzip.h"
#include "fuzz/FuzzSupport.h"
#include "run/SharedValues.h"
#include "tests/common/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// Larger declared contents are not extracted: the fuzzer's time and disk are
// better spent on many small archives.
constexpr int64_t kMostDeclaredBytes = 64 << 20;
// Deflate writes a 258-byte match in two bits at best.
constexpr int64_t kMostDeflateRatio = 1032;

// Answers every password request with the password of the encrypted seeds,
// so that decryption is reached; the library stops asking after a few tries.
class PasswordEvents : public kv::cUnzipEvents {
public:
    void PasswordRequest(std::string& sPassword, bool& bCancel) override {
        sPassword = "secret";
        bCancel = false;
    }
};

struct Listing {
    // Entry path ("/" separated) -> the sizes listed under it.
    std::map<std::string, std::set<int64_t>> sizes;
    int64_t declaredBytes = 0;
    bool onlyStoredOrDeflated = true;
};

// KV_FUZZ_VERBOSE=1 prints the listing and what was extracted, to study a
// failing input.
bool Verbose() {
    static const bool verbose = std::getenv("KV_FUZZ_VERBOSE") != nullptr;
    return verbose;
}

// The file an entry path names below the target: "." components and doubled
// separators name no folder of their own ("./ok.txt" is written as "ok.txt").
std::string WrittenPath(const std::string& path) {
    std::string written;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (!part.empty() && part != ".") written += (written.empty() ? "" : "/") + part;
        start = end + 1;
    }
    return written;
}

Listing ListArchive(const std::string& zip) {
    kv::cUnzip zfile;
    zfile.ZipFile(zip);
    zfile.Directory();
    Listing listing;
    for (int32_t i = 1; i <= zfile.FileCount(); ++i) {
        const std::string path = kv::cUnzip::EntryPath(zfile.FileDirectory(i), zfile.Filename(i));
        if (Verbose())
            std::fprintf(stderr, "listed %s: %d bytes, %s\n", kv::fuzz::Escaped(path).c_str(),
                         zfile.FileSize(i), zfile.FileCompressionMethod(i).c_str());
        listing.sizes[WrittenPath(path)].insert(zfile.FileSize(i));
        listing.declaredBytes += zfile.FileSize(i);
        const std::string method = zfile.FileCompressionMethod(i);
        if (method != "Stored" && method != "Deflated") listing.onlyStoredOrDeflated = false;
    }
    return listing;
}

void Extract(const std::string& zip, const std::string& target, bool useFolderNames) {
    PasswordEvents events;
    kv::cUnzip zfile(&events);
    zfile.ZipFile(zip);
    zfile.UnzipFolder(target);
    zfile.OverwriteExisting(true);
    zfile.UseFolderNames(useFolderNames);
    zfile.Directory();
    zfile.Unzip();
}

bool IsOurTemporaryName(const std::string& name) {
    return name.rfind(".kvtmp-", 0) == 0 || name.rfind(".kvunzip-", 0) == 0;
}

// Checks what the extraction left below the target; gives the bytes written.
int64_t CheckTarget(const std::string& target, const Listing& listing, bool useFolderNames) {
    int64_t written = 0;
    if (!fs::exists(target)) return 0;
    for (const auto& item : fs::recursive_directory_iterator(target)) {
        const std::string relative = fs::relative(item.path(), target).generic_string();
        const std::string name = item.path().filename().string();
        KV_FUZZ_CHECK(!IsOurTemporaryName(name), "temporary file left: " + relative);
        KV_FUZZ_CHECK(!item.is_symlink(), "symbolic link created: " + relative);
        if (item.is_directory()) {
            KV_FUZZ_CHECK(useFolderNames, "folder created in a flat extraction: " + relative);
            continue;
        }
        KV_FUZZ_CHECK(item.is_regular_file(), "not a regular file: " + relative);
        const auto size = static_cast<int64_t>(item.file_size());
        if (Verbose())
            std::fprintf(stderr, "extracted %s: %lld bytes\n", kv::fuzz::Escaped(relative).c_str(),
                         static_cast<long long>(size));
        written += size;
        if (!useFolderNames) continue;
        const auto listed = listing.sizes.find(relative);
        KV_FUZZ_CHECK(listed != listing.sizes.end(),
                      "extracted a file that was not listed: " + kv::fuzz::Escaped(relative));
        KV_FUZZ_CHECK(listed->second.count(size) != 0,
                      kv::fuzz::Escaped(relative) + " has " + std::to_string(size) +
                          " bytes, more or less than listed");
    }
    return written;
}

// Everything below root other than the archive and the targets' parents.
void CheckNothingElse(const kv::test::TempFolder& root) {
    const std::set<std::string> expected = {"archive.zip", "a", "a/b"};
    for (auto it = fs::recursive_directory_iterator(root.Path());
         it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = fs::relative(it->path(), root.Path()).generic_string();
        if (relative == "a/b/flat" || relative == "a/b/tree") {
            it.disable_recursion_pending();
            continue;
        }
        KV_FUZZ_CHECK(expected.count(relative) != 0,
                      "written outside the target: " + kv::fuzz::Escaped(relative));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* folder = std::getenv("KV_FUZZ_LIBRARY_FOLDER");
    kv::Folders().SystemFolder = folder != nullptr ? folder : KV_BIN_DIR;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kv::test::TempFolder root;
    const std::string zip = root / "archive.zip";
    kv::test::WriteFile(zip, std::string(reinterpret_cast<const char*>(data), size));
    fs::create_directories(root / "a/b");

    const Listing listing = ListArchive(zip);
    if (listing.declaredBytes > kMostDeclaredBytes) return 0;

    Extract(zip, root / "a/b/flat", false);
    Extract(zip, root / "a/b/tree", true);
    CheckNothingElse(root);
    const int64_t flat = CheckTarget(root / "a/b/flat", listing, false);
    const int64_t tree = CheckTarget(root / "a/b/tree", listing, true);
    if (listing.onlyStoredOrDeflated) {
        const int64_t most = kMostDeflateRatio * static_cast<int64_t>(size) + 4096;
        KV_FUZZ_CHECK(flat <= most && tree <= most,
                      std::to_string(flat) + " and " + std::to_string(tree) + " bytes from " +
                          std::to_string(size) + " bytes of archive");
    }
    return 0;
}
