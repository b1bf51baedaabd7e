// The per-thread message queue: posting from anywhere, running only inside the owner's pump.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "platform/MessageQueue.h"
#include "tests/support/ErrorMatchers.h"

namespace {

using namespace platform;

// Pumps until `done` or a generous number of rounds; each empty round waits about a millisecond.
template <class Done>
void PumpUntil(Done done) {
    // The limit makes a test fail instead of hanging when the work never arrives. The condition is
    // tested before each round, so nothing is pumped if it already holds.
    for (int round = 0; round < 20000 && !done(); ++round) PumpMessages();
}

TEST(MessageQueueTest, WorkFromSeveralThreadsRunsInOrderPerPosterOnlyInsideThePump) {
    constexpr int Posters = 4;
    constexpr int PerPoster = 500;
    std::shared_ptr<MessageQueue> queue = CurrentThreadQueue();
    const std::thread::id owner = std::this_thread::get_id();
    std::map<int, std::vector<int>> seen;  // touched only on the owner thread
    std::atomic<int> ran{0};
    std::atomic<bool> wrongThread{false};
    bool pumping = false;
    bool outsidePump = false;

    std::vector<std::thread> posters;
    for (int p = 0; p < Posters; ++p)
        posters.emplace_back([&, p] {
            for (int i = 0; i < PerPoster; ++i)
                queue->Post([&, p, i] {
                    if (std::this_thread::get_id() != owner) wrongThread = true;
                    if (!pumping) outsidePump = true;
                    seen[p].push_back(i);
                    ++ran;
                });
        });
    // All posters finish first, so the full 2000 pieces of work are queued before the first pump.
    for (auto& t : posters) t.join();
    EXPECT_EQ(ran, 0);  // nothing runs until the owner pumps

    // True only around the pumping, so work that ran at any other time would set outsidePump.
    pumping = true;
    PumpUntil([&] { return ran == Posters * PerPoster; });
    pumping = false;
    EXPECT_EQ(ran, Posters * PerPoster);
    EXPECT_FALSE(wrongThread);
    EXPECT_FALSE(outsidePump);
    // Each poster's numbers must come back as 0 to 499 in order. How the posters' work is
    // interleaved is left open.
    for (int p = 0; p < Posters; ++p) {
        ASSERT_EQ(seen[p].size(), size_t{PerPoster});
        for (int i = 0; i < PerPoster; ++i) ASSERT_EQ(seen[p][i], i) << "poster " << p;
    }
}

TEST(MessageQueueTest, WorkPostedWhileThePumpWaitsIsPickedUp) {
    std::shared_ptr<MessageQueue> queue = CurrentThreadQueue();
    std::atomic<bool> ran{false};
    std::thread poster([&] {
        // The delay gives the pump time to find the queue empty and start waiting before the post
        // arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        queue->Post([&] { ran = true; });
    });
    PumpUntil([&] { return ran.load(); });
    poster.join();
    EXPECT_TRUE(ran);
}

// A host that lets idle pumps wait only for expected posts still catches a late one while it is expected.
TEST(MessageQueueTest, WaitingOnlyForExpectedPostsStillPicksUpALateExpectedPost) {
    WaitOnlyForExpectedPosts(true);
    std::shared_ptr<MessageQueue> queue = CurrentThreadQueue();
    std::atomic<bool> ran{false};
    {
        // Must live until the work has run. If idle rounds returned without waiting, the 20000
        // rounds could be used up before the 20 milliseconds have passed.
        PostsExpected expected;
        std::thread poster([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            queue->Post([&] { ran = true; });
        });
        PumpUntil([&] { return ran.load(); });
        poster.join();
    }
    // Switched back so that later tests get the usual waiting.
    WaitOnlyForExpectedPosts(false);
    EXPECT_TRUE(ran);
}

TEST(MessageQueueTest, AnEmptyPumpReturnsAndEachThreadHasItsOwnQueue) {
    PumpMessages();
    std::shared_ptr<MessageQueue> mine = CurrentThreadQueue();
    EXPECT_EQ(CurrentThreadQueue(), mine);
    std::shared_ptr<MessageQueue> theirs;
    // The shared pointer keeps the other queue alive after its thread ends, so the comparison
    // below is between two existing objects.
    std::thread([&] { theirs = CurrentThreadQueue(); }).join();
    EXPECT_NE(theirs, mine);
    // Empty work is refused when it is posted, not later inside the pump.
    EXPECT_SCRIPT_ERROR(mine->Post(nullptr), errors::InvalidArgument,
                        "Invalid procedure call or argument: no work given to post to the message queue");
}

// The error leaves PumpMessages and stops that pump. The failing piece itself is gone from the
// queue, or the second pump would throw again before reaching 3.
TEST(MessageQueueTest, AFailingPieceOfWorkLeavesTheRestQueued) {
    std::vector<int> order;
    auto queue = CurrentThreadQueue();
    queue->Post([&] { order.push_back(1); });
    queue->Post([&] { throw ScriptError(7, "boom"); });
    queue->Post([&] { order.push_back(3); });
    EXPECT_SCRIPT_ERROR(PumpMessages(), 7, "boom");
    EXPECT_EQ(order, std::vector<int>{1});
    PumpMessages();
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
}

// A pump does not run work that is posted during it; otherwise the first pump would already reach
// 3. The fourth pump finds nothing, as the third run did not post again.
TEST(MessageQueueTest, WorkThatPostsAgainRunsAtTheNextPump) {
    int runs = 0;
    auto queue = CurrentThreadQueue();
    std::function<void()> again = [&] {
        if (++runs < 3) queue->Post(again);
    };
    queue->Post(again);
    for (int expected : {1, 2, 3, 3}) {
        PumpMessages();
        EXPECT_EQ(runs, expected);
    }
}

// Counts its own destruction, so dropped work can be seen to be released.
struct Token {
    // Keeps a reference to the counter, which therefore has to outlive each token.
    explicit Token(std::atomic<int>& destroyed) : destroyed_(destroyed) {}
    ~Token() { ++destroyed_; }
    std::atomic<int>& destroyed_;
};

TEST(MessageQueueTest, WorkForAnEndedThreadIsDroppedAndReleased) {
    std::atomic<int> destroyed{0};
    std::atomic<bool> ran{false};
    std::shared_ptr<MessageQueue> orphan;
    std::thread owner([&] {
        orphan = CurrentThreadQueue();
        // Queued but never pumped: released when the thread ends.
        orphan->Post([token = std::make_shared<Token>(destroyed), &ran] { ran = true; });
    });
    owner.join();
    // The only token was owned by the queued work, so a count of 1 shows that the work was
    // released although this thread still holds the queue.
    EXPECT_EQ(destroyed, 1);

    // Posting to the queue of an ended thread is accepted without an error, but the work is
    // released at once and never runs.
    orphan->Post([token = std::make_shared<Token>(destroyed), &ran] { ran = true; });
    EXPECT_EQ(destroyed, 2);
    EXPECT_FALSE(ran);
}

}  // namespace
