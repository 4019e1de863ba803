#include "tests/archive/ArchiveFixture.h"

namespace kv::test {

std::string AsTheCallerSees(const std::string& name) { return name; }

}  // namespace kv::test
