/*
 * Sorts one small list of file entries by name, by date and by size in turn, and checks the
 * resulting order of names after each pass.
 */
#include "ui/KWBrowserMatrix.h"

#include "model/KWFileRep.h"

#include <gtest/gtest.h>

namespace {

KWFileRepPtr entry(const std::string& name, int type = KWTypeFile, double size = 0, int minute = 0) {
    auto r = KWFileRep::newWithType(type, name, nullptr);
    r->setFSize(size);
    r->setModifyDate(std::chrono::system_clock::time_point(std::chrono::minutes(minute)));
    return r;
}

std::vector<std::string> names(const std::vector<KWFileRepPtr>& reps) {
    std::vector<std::string> out;
    for (const auto& r : reps) out.push_back(r->filename());
    return out;
}

TEST(BrowserSort, ByNameDateAndSize) {
    using V = std::vector<std::string>;
    std::vector<KWFileRepPtr> reps = {entry("beta", KWTypeFile, 10, 3), entry(".profile", KWTypeFile, 99, 1),
                                      entry("Alpha", KWTypeFile, 5, 2), entry("zeta", KWTypeDirectory, 1000, 5),
                                      entry("alpha", KWTypeFile, 5, 4)};
    kwSortReps(reps, 0);
    EXPECT_EQ(names(reps), (V{"Alpha", "alpha", "beta", "zeta", ".profile"}));
    // Newest first: minutes 5, 4, 3, 2, 1.
    kwSortReps(reps, 1);
    EXPECT_EQ(names(reps), (V{"zeta", "alpha", "beta", "Alpha", ".profile"}));
    // The same list is sorted again, not a fresh one: "alpha" and "Alpha" both have size 5 and
    // keep the order the date sort gave them. The directory comes last despite its 1000.
    kwSortReps(reps, 2);
    // Files by descending size, equal sizes in the order they had; then directories.
    EXPECT_EQ(names(reps), (V{".profile", "beta", "alpha", "Alpha", "zeta"}));
}

}  // namespace
