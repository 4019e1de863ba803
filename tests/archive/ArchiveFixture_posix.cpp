/*
 * Returns entry names unchanged and sets the larger stress count.
 */
#include "tests/archive/ArchiveFixture.h"

namespace kv::test {

const int kStressEntryCount = 3000;

std::string AsTheCallerSees(const std::string& name) { return name; }

}  // namespace kv::test
