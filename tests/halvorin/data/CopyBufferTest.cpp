// The buffers spectra are copied into: lent for one read, so threads that have finished hold none, and only a
// bounded amount waits to be lent again.
#include <gtest/gtest.h>

#include <barrier>
#include <memory>
#include <thread>
#include <vector>

#include "halvorin/data/CopyBuffer.h"

namespace halvorin::data {
namespace {

TEST(CopyBuffer, IdleThreadsHoldNoneAndWhatIsKeptIsBounded) {
    constexpr size_t threads = 16, bytes = size_t{4} << 20;
    std::barrier allHold(threads);
    std::vector<std::thread> readers;
    for (size_t i = 0; i < threads; ++i)
        readers.emplace_back([&] {
            CopyBuffer copy(bytes);
            EXPECT_GE(copy.Size(), bytes);
            copy.Data()[bytes - 1] = 'x';
            allHold.arrive_and_wait();  // 64 MB lent at once
        });
    for (std::thread& t : readers) t.join();
    EXPECT_LE(CopyBuffer::KeptBytes(), CopyBuffer::MaxKeptBytes);
    EXPECT_GE(CopyBuffer::KeptBytes(), bytes) << "some are kept for the next reads";
    {
        const size_t before = CopyBuffer::KeptBytes();
        const CopyBuffer lent(bytes);
        EXPECT_GE(lent.Size(), bytes) << "a kept buffer is lent again";
        EXPECT_EQ(CopyBuffer::KeptBytes(), before - lent.Size());
    }
    // With a small buffer kept beside the large ones, a small copy takes it and leaves them to large copies.
    {
        std::vector<std::unique_ptr<CopyBuffer>> large;
        while (CopyBuffer::KeptBytes() > 0) large.push_back(std::make_unique<CopyBuffer>(bytes));
        { const CopyBuffer small(100); }
    }
    const CopyBuffer small(100);
    EXPECT_LT(small.Size(), bytes);
    const CopyBuffer big(bytes);
    EXPECT_GE(big.Size(), bytes);
}

}  // namespace
}  // namespace halvorin::data
