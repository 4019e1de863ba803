// The FTP listing parser on any listing a server may send. The first byte
// chooses the form (odd: MLSD, even: LIST), the rest is the listing.
//
// Properties: a name that the listing names' safety rule accepts has no "/"
// and no NUL and is not "." or ".."; a date the parser gives is a real
// calendar time or all zero; a size is -1 or more.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "internet/FtpListing.h"

namespace {

bool IsValidOrZero(const kv::DateTime& t) {
    if (t == kv::DateTime{}) return true;
    return t.Month >= 1 && t.Month <= 12 && t.Day >= 1 && t.Day <= 31 && t.Hour >= 0 &&
           t.Hour <= 23 && t.Minute >= 0 && t.Minute <= 59 && t.Second >= 0 && t.Second <= 60;
}

void CheckEntry(const kv::net::FindData& entry) {
    const std::string& name = entry.FileName;
    const std::string shown = kv::fuzz::Escaped(name);
    if (kv::net::IsSafeListingName(name)) {
        KV_FUZZ_CHECK(!name.empty(), "an empty name passed the safety rule");
        KV_FUZZ_CHECK(name.find('/') == std::string::npos, "name: " + shown);
        KV_FUZZ_CHECK(name.find('\0') == std::string::npos, "name: " + shown);
        KV_FUZZ_CHECK(name != "." && name != "..", "name: " + shown);
    }
    KV_FUZZ_CHECK(IsValidOrZero(entry.LastWriteTime),
                  "date " + kv::ToIsoText(entry.LastWriteTime) + " of " + shown);
    KV_FUZZ_CHECK(entry.Size >= -1, "size " + std::to_string(entry.Size) + " of " + shown);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool isMlsd = (data[0] & 1) != 0;
    const std::string listing(reinterpret_cast<const char*>(data) + 1, size - 1);
    // Early January, so that a LIST time of day may belong to the year before.
    const kv::DateTime now{2027, 1, 2, 8, 30, 0};
    for (const kv::net::FindData& entry : kv::net::ParseListing(listing, isMlsd, now))
        CheckEntry(entry);
    return 0;
}
