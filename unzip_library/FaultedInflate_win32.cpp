// Windows: a process is told of the first touch of its own pages only
// through exception handlers, which a library must not install in the
// program that loads it; big entries are inflated as a stream.
#include "unzip_library/FaultedInflate.h"

namespace unzip_library {

FaultedInflation InflateThroughFaults(libdeflate_decompressor*, std::uint64_t, std::uint64_t,
                                      const std::string&, const CompressedReader&,
                                      const InflatedWriter&) {
    return {};
}

}  // namespace unzip_library
