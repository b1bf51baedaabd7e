#include "halvorin/util/Cores.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace halvorin::util {

unsigned UsableCores() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The calling thread's mask is the process's unless someone narrowed it on purpose.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    // A machine with more cores than a cpu_set_t holds: its count is the best guess.
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace halvorin::util
