// The rate and time left shown on a transfer's progress.
#include "engine/KWTransferRate.h"

#include <gtest/gtest.h>

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

TEST(TransferRate, FromTheSamplesOfTheLastSeconds) {
    KWTransferRate rate;
    EXPECT_EQ(rate.describe(-1), "") << "no total, nothing to say";
    EXPECT_EQ(rate.describe(100 * kMiB), "0 bytes of 100.0 MiB");
    rate.sample(0, 0);
    EXPECT_LT(rate.bytesPerSecond(), 0) << "one sample is no rate";
    rate.sample(1, 10 * kMiB);
    rate.sample(2, 20 * kMiB);
    EXPECT_DOUBLE_EQ(rate.bytesPerSecond(), 10 * kMiB);
    EXPECT_DOUBLE_EQ(rate.secondsLeft(100 * kMiB), 8);
    EXPECT_EQ(rate.describe(100 * kMiB), "20.0 MiB of 100.0 MiB, 10.0 MiB/s, 8 s left");

    // A stall: the same bytes again do not count as samples, the rate stays what it was.
    rate.sample(3, 20 * kMiB);
    EXPECT_DOUBLE_EQ(rate.bytesPerSecond(), 10 * kMiB);
    // Samples older than the window go: a slower rate now shows.
    for (int t = 4; t <= 24; t += 2) rate.sample(t, 20 * kMiB + (t - 3) * kMiB);
    EXPECT_NEAR(rate.bytesPerSecond(), 1 * kMiB, 0.01 * kMiB);
    EXPECT_EQ(rate.describe(200 * kMiB), "41.0 MiB of 200.0 MiB, 1.0 MiB/s, 2:39 left");

    // Fewer bytes than before: the next file, measured afresh.
    rate.sample(25, 1 * kMiB);
    EXPECT_LT(rate.bytesPerSecond(), 0);
    EXPECT_EQ(rate.describe(2 * kMiB), "1.0 MiB of 2.0 MiB");
}

}  // namespace
