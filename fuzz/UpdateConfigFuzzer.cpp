// The kvupdate.ini reader on any file. The input is the file.
//
// Properties: no value holds a line break (CR or LF); the address is never
// empty; a key given again later in the file keeps its first value, as the
// platform's INI reader does. An address the file does not give is the
// default one, made from the server value, or without it when that value is
// no address (it may hold a password).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "run/UpdateConfig.h"
#include "tests/common/TempFolder.h"

namespace {

kv::UpdateConfig ReadFrom(const kv::test::TempFolder& folder, const std::string& content) {
    const std::string path = folder / kv::kUpdateConfigFileName;
    kv::test::WriteFile(path, content);
    return kv::ReadUpdateConfigFile(path);
}

void CheckValue(const char* key, const std::string& value) {
    KV_FUZZ_CHECK(value.find_first_of("\r\n") == std::string::npos,
                  std::string(key) + " = " + kv::fuzz::Escaped(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string content(reinterpret_cast<const char*>(data), size);
    kv::test::TempFolder folder;
    const kv::UpdateConfig config = ReadFrom(folder, content);
    CheckValue("UpdateServer", config.UpdateServer);
    CheckValue("UpdatePassword", config.UpdatePassword);
    CheckValue("UnzipLibraryAddress", config.UnzipLibraryAddress);
    KV_FUZZ_CHECK(!config.UnzipLibraryAddress.empty(), "no address");

    // The same keys once more at the end change nothing that was given.
    const kv::UpdateConfig again = ReadFrom(
        folder, content +
                    "\n[Update]\nUpdateServer=later.example\nUpdatePassword=later\n"
                    "UnzipLibraryAddress=ftp://later.example/vbuzip10.dll\n");
    if (!config.UpdateServer.empty())
        KV_FUZZ_CHECK(again.UpdateServer == config.UpdateServer,
                      kv::fuzz::Escaped(config.UpdateServer) + " became " +
                          kv::fuzz::Escaped(again.UpdateServer));
    if (!config.UpdatePassword.empty())
        KV_FUZZ_CHECK(again.UpdatePassword == config.UpdatePassword,
                      "the password was given again and changed");
    const std::string defaultAddress =
        "ftp://" + config.UpdateServer + "/base_lib/OCX/vbuzip10.dll";
    const std::string defaultWithoutServer = "ftp:///base_lib/OCX/vbuzip10.dll";
    if (config.UnzipLibraryAddress != defaultAddress &&
        config.UnzipLibraryAddress != defaultWithoutServer)
        KV_FUZZ_CHECK(again.UnzipLibraryAddress == config.UnzipLibraryAddress,
                      kv::fuzz::Escaped(config.UnzipLibraryAddress) + " became " +
                          kv::fuzz::Escaped(again.UnzipLibraryAddress));
    return 0;
}
