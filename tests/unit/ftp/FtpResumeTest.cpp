// When a part already in place may be continued, and which of its bytes are compared.
#include "ftp/FtpResume.h"

#include <gtest/gtest.h>

using namespace kw::ftp;
using std::chrono::seconds;

TEST(FtpResume, WhatAPartInPlaceIsTakenFor) {
    const auto t = std::chrono::system_clock::from_time_t(1579083630);  // 2020-01-15 10:20:30
    struct Case {
        const char* what;
        uint64_t part;
        std::optional<uint64_t> source;
        KWDate partDate, sourceDate;
        PartVerdict verdict;
    };
    // Size decides first: an equal part is Complete, and a longer or empty one, or one whose
    // source size is unknown, is Whole. A shorter part is continued unless the source is dated in
    // a later second: 1 s newer gives Whole, 700 ms newer gives Continue.
    const Case cases[] = {
        {"half of it, written after the source changed", 500, 1000, t + seconds(60), t, PartVerdict::Continue},
        {"all of it", 1000, 1000, t + seconds(60), t, PartVerdict::Complete},
        {"longer than the source", 1001, 1000, t + seconds(60), t, PartVerdict::Whole},
        {"nothing yet", 0, 1000, t + seconds(60), t, PartVerdict::Whole},
        {"the source's size unknown", 500, std::nullopt, t + seconds(60), t, PartVerdict::Whole},
        {"the source changed after the part was written", 500, 1000, t, t + seconds(1), PartVerdict::Whole},
        // Servers give seconds: within the same second the part is not taken for stale.
        {"the same second", 500, 1000, t, t + std::chrono::milliseconds(700), PartVerdict::Continue},
        {"no dates to compare", 500, 1000, std::nullopt, std::nullopt, PartVerdict::Continue},
    };
    for (const Case& c : cases) EXPECT_EQ(judgePart(c.part, c.source, c.partDate, c.sourceDate), c.verdict) << c.what;
}

// The offset is where the comparison starts, leaving the last kResumeCheckBytes to check: a part
// 20 times that size starts at 19 times, and one no longer than it starts at 0. The case of 1000
// needs kResumeCheckBytes to be at least 1000.
TEST(FtpResume, TheLastBytesOfAPartAreCompared) {
    EXPECT_EQ(checkedFrom(0), 0u);
    EXPECT_EQ(checkedFrom(1000), 0u);
    EXPECT_EQ(checkedFrom(kResumeCheckBytes), 0u);
    EXPECT_EQ(checkedFrom(kResumeCheckBytes + 1), 1u);
    EXPECT_EQ(checkedFrom(20 * kResumeCheckBytes), 19 * kResumeCheckBytes);
}
