/*
 * Raises real signals in the test process to check that a ScopedSignals object sends them to its
 * handler while it lives and restores the earlier handlers when it ends. The handlers leave the
 * signal's number in two atomics, read straight after std::raise.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <csignal>
#include <stdexcept>

#include "halvorin/run/ScopedSignals.h"

namespace halvorin::run {
namespace {

std::atomic<int> handled{0};
std::atomic<int> before{0};

bool Handle(int signal) {
    handled = signal;
    return true;
}

bool PassOn(int) {
    return false;
}

extern "C" void Before(int signal) {
    before = signal;
}

TEST(ScopedSignals, HandlesTheInterruptSignalsAndPutsTheEarlierHandlersBack) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        // Cleared for each signal, so that a number from the previous round cannot satisfy a
        // check.
        handled = before = 0;
        struct sigaction own {
        }, previous{};
        own.sa_handler = Before;
        sigemptyset(&own.sa_mask);
        ASSERT_EQ(sigaction(signal, &own, &previous), 0);
        {
            const ScopedSignals scope(Handle);
            std::raise(signal);
            EXPECT_EQ(handled, signal);
            EXPECT_EQ(before, 0);
        }
        std::raise(signal);
        EXPECT_EQ(before, signal) << "the earlier handler is back";
        EXPECT_EQ(handled, signal) << "only once";
        sigaction(signal, &previous, nullptr);
    }
}

TEST(ScopedSignals, AHandlerThatPassesTheSignalOnLetsItEndTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child must die of SIGINT itself; reaching _Exit(0) would mean the signal was swallowed,
    // and the predicate fails.
    EXPECT_EXIT(
        {
            const ScopedSignals scope(PassOn);
            std::raise(SIGINT);
            std::_Exit(0);
        },
        testing::KilledBySignal(SIGINT), "");
}

TEST(ScopedSignals, OneAtATime) {
    const ScopedSignals first(Handle);
    EXPECT_THROW(ScopedSignals second(Handle), std::logic_error);
    std::raise(SIGTERM);
    EXPECT_EQ(handled, SIGTERM) << "the first still handles";
}

}  // namespace
}  // namespace halvorin::run
