// Sizes, rates and durations as the windows show them.
#include "util/HumanUnits.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kw {
namespace {

// The unit is chosen with the rounding in mind: 1,048,575 bytes are 1023.999 KiB, which would
// round to 1024.0, so the next unit is used. Below 1024 the exact count is already shown and gets
// no addition in brackets. Negative sizes and NAN give an empty string.
TEST(HumanUnits, Sizes) {
    struct Case {
        double bytes;
        const char* human;
        const char* withBytes;
    } cases[] = {
        {0, "0 bytes", "0 bytes"},
        {1, "1 byte", "1 byte"},
        {1023, "1023 bytes", "1023 bytes"},
        {1024, "1.0 KiB", "1.0 KiB (1,024 bytes)"},
        {1536, "1.5 KiB", "1.5 KiB (1,536 bytes)"},
        {1048575, "1.0 MiB", "1.0 MiB (1,048,575 bytes)"},  // never "1024.0 KiB"
        {8589934592.0, "8.0 GiB", "8.0 GiB (8,589,934,592 bytes)"},
        {5e9, "4.7 GiB", "4.7 GiB (5,000,000,000 bytes)"},
        {1.5 * 1024 * 1024 * 1024 * 1024, "1.5 TiB", "1.5 TiB (1,649,267,441,664 bytes)"},
        {-1, "", ""},
        {NAN, "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(humanSize(c.bytes), c.human) << c.bytes;
        EXPECT_EQ(humanSizeWithBytes(c.bytes), c.withBytes) << c.bytes;
    }
}

// From 60 seconds on the form changes to minutes and seconds, and from an hour to three fields:
// 3723 is 3600 + 2 * 60 + 3, shown as 1:02:03. Negative, NAN and infinite values give an empty
// string.
TEST(HumanUnits, RatesAndTimeLeft) {
    EXPECT_EQ(humanRate(512), "512 bytes/s");
    EXPECT_EQ(humanRate(47.5 * 1024 * 1024), "47.5 MiB/s");
    EXPECT_EQ(humanRate(-1), "");
    EXPECT_EQ(humanRate(INFINITY), "");
    struct Case {
        double seconds;
        const char* shown;
    } cases[] = {{0, "0 s"}, {12.4, "12 s"}, {59.4, "59 s"}, {60, "1:00"}, {161, "2:41"}, {3599, "59:59"},
                 {3723, "1:02:03"}, {-3, ""}, {NAN, ""}, {INFINITY, ""}};
    for (const Case& c : cases) EXPECT_EQ(humanDuration(c.seconds), c.shown) << c.seconds;
}

}  // namespace
}  // namespace kw
