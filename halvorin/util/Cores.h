#pragma once
// How many threads a pool should run: the cores this process may run on (its affinity, as taskset or a batch
// system's allocation sets it), not all the machine's, so that workers do not crowd cores given to others.

namespace halvorin::util {

// At least 1.
unsigned UsableCores() noexcept;

}  // namespace halvorin::util
