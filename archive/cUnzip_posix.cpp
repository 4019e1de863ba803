/*
 * Builds the path that reopens a held descriptor: 7 gives "/proc/self/fd/7".
 */
#include "archive/cUnzip.h"

namespace kv {

std::string cUnzip::DescriptorReadPath(int descriptor) {
    return "/proc/self/fd/" + std::to_string(descriptor);
}

}  // namespace kv
