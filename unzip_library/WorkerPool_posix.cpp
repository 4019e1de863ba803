/*
 * Sizes the worker pool from what the kernel grants this process: its CPU affinity mask and its
 * soft limit on descriptors.
 */
#include "unzip_library/WorkerPool.h"

#include <algorithm>
#include <cstdint>
#include <thread>

#include <sched.h>
#include <sys/resource.h>

namespace unzip_library {

unsigned UsableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    // hardware_concurrency() may return 0 when the count is unknown; callers still get at least 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t OpenFileLimit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return SIZE_MAX;
    return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace unzip_library
