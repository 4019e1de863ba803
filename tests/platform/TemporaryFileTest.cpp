#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "platform/files/TemporaryFile.h"

namespace kv {
namespace {

const std::regex kOurForm("^\\.kvtmp-[0-9a-f]{16}$");

TEST(TemporaryName, OneShortFormAndOnlyOursAreRecognised) {
    const std::string name = NewTemporaryName();
    EXPECT_TRUE(std::regex_match(name, kOurForm)) << name;
    EXPECT_NE(NewTemporaryName(), name);

    struct Case {
        const char* name;
        bool ours;
    } cases[] = {
        {".kvtmp-0123456789abcdef", true},
        // The forms of earlier versions, which a user's files may have too.
        {".kvunzip-4711-0", false},
        {".kvunzip-1-2", false},
        {".kv-kv512.zip.0123456789ab", false},
        {".kv-notes.0123456789ab", false},
        {".kvtmp-0123456789ABCDEF", false},  // upper case: not written by us
        {".kvtmp-0123456789abcde", false},
        {".kvtmp-0123456789abcdef0", false},
        {".kvtmp-0123456789abcdef.txt", false},
        {"kvtmp-0123456789abcdef", false},
        {".kvunzip-4711-", false},
        {".kvunzip--1", false},
        {".kvunzip-12-3a", false},
        {".kv-notes.txt", false},
        {".kv-update-kv", false},  // the module installer's staging folder
        {".kv-kv512.zip.0123456789a", false},
        {".kv-kv512.zip-0123456789ab", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsTemporaryName(c.name), c.ours);
    }
}

}  // namespace
}  // namespace kv
