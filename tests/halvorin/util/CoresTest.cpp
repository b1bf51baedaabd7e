// Worker pools are sized by the cores the process may run on: a run pinned to two cores (taskset, a batch
// system's allocation) must not start a worker for each of the machine's cores.
#include <gtest/gtest.h>
#include <sched.h>

#include <thread>
#include <vector>

#include "halvorin/util/Cores.h"

namespace halvorin::util {
namespace {

TEST(Cores, ArePinnedOnesNotTheMachines) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all)) allowed.push_back(cpu);
    EXPECT_EQ(UsableCores(), allowed.size());

    // A thread of its own, so that narrowing its mask leaves the test program's alone.
    for (size_t pinned : {size_t{1}, size_t{2}}) {
        if (pinned > allowed.size()) continue;
        unsigned seen = 0;
        std::thread([&] {
            cpu_set_t some;
            CPU_ZERO(&some);
            for (size_t i = 0; i < pinned; ++i) CPU_SET(allowed[i], &some);
            ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
            seen = UsableCores();
        }).join();
        EXPECT_EQ(seen, pinned);
    }
}

}  // namespace
}  // namespace halvorin::util
