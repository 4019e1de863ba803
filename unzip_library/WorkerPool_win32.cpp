#include "unzip_library/WorkerPool.h"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <thread>

#include <windows.h>

namespace unzip_library {

unsigned UsableProcessors() {
    DWORD_PTR process = 0, system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0)
        return static_cast<unsigned>(std::bitset<sizeof(DWORD_PTR) * 8>(process).count());
    return std::max(1u, std::thread::hardware_concurrency());
}

// Windows has no such limit: a file waiting for its flush or its name holds
// a handle, not a C library descriptor (TemporaryFile_win32.cpp), and a
// process may hold millions of handles.
std::size_t OpenFileLimit() { return SIZE_MAX; }

}  // namespace unzip_library
