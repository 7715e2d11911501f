// The ring of blocks between a render thread and a device's real-time
// thread: it reports full and empty rather than waiting, keeps every
// channel of a block together, and hands a producer's blocks to a consumer
// on another thread whole and in order, however the two are scheduled.
#include "BlockRing.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

// Writes block `n`: every sample of channel c is n * 10 + c.
void fill(BlockRing& ring, int n)
{
    for (int c = 0; c < ring.channels(); ++c)
        std::fill_n(ring.toWrite(c), ring.frames(), float(n * 10 + c));
    ring.written();
}

// The number of the oldest block, checked whole (every sample of every
// channel); -1 when a sample is not what block `n` holds.
int check(const BlockRing& ring)
{
    const int n = int(ring.toRead(0)[0]) / 10;
    for (int c = 0; c < ring.channels(); ++c) {
        const float* block = ring.toRead(c);
        for (int i = 0; i < ring.frames(); ++i) {
            if (block[i] != float(n * 10 + c))
                return -1;
        }
    }
    return n;
}

TEST(BlockRing, ReportsFullAndEmptyAndKeepsTheOrder)
{
    BlockRing ring;
    EXPECT_EQ(ring.toWrite(0), nullptr) << "no room before allocate";
    ring.allocate(2, 4, 3);
    EXPECT_EQ(ring.toRead(0), nullptr);
    for (int n = 0; n < 3; ++n)
        fill(ring, n);
    EXPECT_EQ(ring.filled(), 3);
    EXPECT_EQ(ring.toWrite(0), nullptr) << "full";
    EXPECT_EQ(check(ring), 0);
    ring.read();
    fill(ring, 3);  // into the slot just read
    for (int n = 1; n <= 3; ++n) {
        EXPECT_EQ(check(ring), n);
        ring.read();
    }
    EXPECT_EQ(ring.toRead(0), nullptr) << "empty";

    fill(ring, 7);
    ring.clear();
    EXPECT_EQ(ring.filled(), 0);
    EXPECT_EQ(ring.toRead(0), nullptr) << "a cleared ring holds nothing";
    ring.release();
    EXPECT_EQ(ring.toWrite(0), nullptr);
}

// The consumer never waits: it polls as a device callback would, and
// every block it takes must be the next one, whole.
TEST(BlockRing, AConsumerOnAnotherThreadTakesEveryBlockWholeAndInOrder)
{
    constexpr int kBlocks = 20000;
    for (const int depth : {1, 2, 5}) {
        SCOPED_TRACE(depth);
        BlockRing ring;
        ring.allocate(2, 64, depth);
        std::thread producer([&] {
            for (int n = 0; n < kBlocks;) {
                if (ring.toWrite(0))
                    fill(ring, n++);
                else
                    std::this_thread::yield();
            }
        });
        std::vector<int> taken;
        taken.reserve(kBlocks);
        while (int(taken.size()) < kBlocks) {
            if (!ring.toRead(0)) {
                std::this_thread::yield();
                continue;
            }
            taken.push_back(check(ring));
            ring.read();
        }
        producer.join();
        int wrong = 0;
        for (int n = 0; n < kBlocks; ++n)
            wrong += taken[size_t(n)] != n;
        EXPECT_EQ(wrong, 0) << "blocks out of order or torn";
    }
}

}  // namespace
