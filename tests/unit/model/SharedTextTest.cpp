#include "model/KWFileRep.h"
#include "model/KWFileSystemRep.h"
#include "model/KWSharedText.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(SharedTextTest, EntriesShareTheTextsTheyHoldAlike) {
    KWFileSystemRep doc;
    auto a = KWFileRep::newWithType(KWTypeFile, "a", &doc);
    auto b = KWFileRep::newWithType(KWTypeFile, "b", &doc);
    const std::string longOwner = "an-owner-name-longer-than-any-short-string";
    for (auto& rep : {a, b}) {
        rep->setFileOwner(longOwner);
        rep->setFileGroup("staff");
        rep->setLinkTo("../shared/target");
    }
    EXPECT_EQ(&a->fileOwner(), &b->fileOwner());
    EXPECT_EQ(&a->fileGroup(), &b->fileGroup());
    EXPECT_EQ(&a->linkTo(), &b->linkTo());
    EXPECT_EQ(a->fileOwner(), longOwner);

    // A change is the entry's own; the other keeps its text.
    b->setFileGroup("wheel");
    EXPECT_EQ(a->fileGroup(), "staff");
    EXPECT_EQ(b->fileGroup(), "wheel");
    b->setLinkTo("");
    EXPECT_FALSE(b->isLink());
    EXPECT_EQ(a->linkTo(), "../shared/target");

    // Once its holders are gone a text is made anew when it is held again.
    a.reset();
    b.reset();
    KWSharedText again(longOwner);
    EXPECT_EQ(again.str(), longOwner);
    EXPECT_TRUE(KWSharedText("").empty());
    EXPECT_EQ(KWSharedText().str(), "");
}

TEST(SharedTextTest, TextsTakenAndLetGoOnManyThreadsStayWhole) {
    // Workers read listings while the main thread drops old entries: the same texts are
    // taken on one thread while their last holder lets them go on another.
    constexpr int kThreads = 4, kRounds = 2000, kTexts = 20;
    std::vector<std::thread> threads;
    std::vector<int> wrong(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong]() {
            for (int round = 0; round < kRounds; ++round) {
                const std::string want = "owner-of-many-entries-" + std::to_string((round + t) % kTexts);
                KWSharedText text(want);
                if (text.str() != want) ++wrong[t];
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
}

}  // namespace
