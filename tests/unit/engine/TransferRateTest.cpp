// The rate and time left shown on a transfer's progress.
#include "engine/KWTransferRate.h"

#include <gtest/gtest.h>

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

TEST(TransferRate, FromTheSamplesOfTheLastSeconds) {
    KWTransferRate rate;
    rate.sample(0, 0);
    EXPECT_LT(rate.bytesPerSecond(), 0) << "one sample is no rate";
    rate.sample(1, 10 * kMiB);
    rate.sample(2, 20 * kMiB);
    EXPECT_DOUBLE_EQ(rate.bytesPerSecond(), 10 * kMiB);
    EXPECT_DOUBLE_EQ(rate.secondsLeft(100 * kMiB), 8);

    // A stall: the same bytes again do not count as samples, the rate stays what it was.
    rate.sample(3, 20 * kMiB);
    EXPECT_DOUBLE_EQ(rate.bytesPerSecond(), 10 * kMiB);
    // Samples older than the window go: a slower rate now shows.
    for (int t = 4; t <= 24; t += 2) rate.sample(t, 20 * kMiB + (t - 3) * kMiB);
    EXPECT_NEAR(rate.bytesPerSecond(), 1 * kMiB, 0.01 * kMiB);
    EXPECT_NEAR(rate.secondsLeft(200 * kMiB), 159, 1);

    // Fewer bytes than before: the next file, measured afresh.
    rate.sample(25, 1 * kMiB);
    EXPECT_LT(rate.bytesPerSecond(), 0);
    EXPECT_LT(rate.secondsLeft(2 * kMiB), 0);
}

}  // namespace
