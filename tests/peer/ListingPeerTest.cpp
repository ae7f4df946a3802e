// Listing the hostile tree in every test user's home over rexec and ssh, with each user's
// own shell and userland (GNU or busybox), and comparing every entry with what the host's
// file system holds. Needs root and the peers; skips otherwise.
#include "PeerSupport.h"

#include "TestSupport.h"
#include "util/StringAdditions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>

namespace {

long long seconds(const KWDate& d) {
    return d ? std::chrono::duration_cast<std::chrono::seconds>(d->time_since_epoch()).count() : -1;
}

void expectSameEntries(const KWFileRep& dir, const std::vector<peers::Truth>& truth) {
    std::map<std::string, const peers::Truth*> expected;
    for (const auto& t : truth) expected[t.name] = &t;  // the host's bytes, whatever the connection's encoding
    std::map<std::string, KWFileRepPtr> got;
    for (const KWFileRepPtr& r : dir.fileArray()) got[r->filename()] = r;
    std::vector<std::string> want, have;
    for (auto& [n, t] : expected) want.push_back(n);
    for (auto& [n, r] : got) have.push_back(n);
    EXPECT_EQ(have, want);
    for (auto& [name, t] : expected) {
        auto it = got.find(name);
        if (it == got.end()) continue;
        const KWFileRep& r = *it->second;
        SCOPED_TRACE(name);
        EXPECT_EQ(r.fileType(), t->type);
        EXPECT_EQ(r.fSize(), t->size);
        EXPECT_EQ(r.permissions(), t->perms);
        EXPECT_EQ(r.fileOwner(), t->owner);
        EXPECT_EQ(r.fileGroup(), t->group);
        EXPECT_EQ(seconds(r.modifyDate()), t->mtime);
        EXPECT_EQ(r.linkTo(), t->link);
        EXPECT_EQ(r.isUpperAscii(), kw::hasUpperAscii(t->name) ? 1 : 0);
    }
}

TEST(ListingPeer, TheHostileTreeOfEveryUserOverBothTransports) {
    REQUIRE_PEERS();
    peers::Defaults d;
    d.set("SSHClientPath", peers::sshWrapper());
    for (bool ssh : {false, true}) {
        for (const peers::User& u : P.users) {
            SCOPED_TRACE((ssh ? "ssh " : "rexec ") + u.name);
            auto o = peers::open(peers::connection(P, u.name, ssh), ssh);
            ASSERT_EQ(o.result, 1) << o.errors;
            std::string path = peers::homeOf(u.name) + "/" + P.testdir;
            KWFileRepPtr dir = o.doc->directoryForPath(path);
            ASSERT_TRUE(dir);
            ASSERT_TRUE(peers::list(*o.doc, dir)) << "status " << dir->repStatus();
            auto truth = peers::truthOf(path, u.busybox);
            ASSERT_GT(truth.size(), 15u);
            expectSameEntries(*dir, truth);

            // A second listing reuses the entries that are still there.
            KWFileRepPtr plain = dir->fileWithName("plain.txt");
            ASSERT_TRUE(peers::list(*o.doc, dir));
            EXPECT_EQ(dir->fileWithName("plain.txt"), plain);

            // The link to a directory is listed through its target.
            KWFileRepPtr link = dir->fileWithName("link-to-dir");
            ASSERT_TRUE(link);
            link->validate();
            kwtest::runUntil([&]() { return link->repStatus() != KWStatusLoading; }, 30);
            EXPECT_EQ(link->repStatus(), KWStatusValid);
            EXPECT_TRUE(link->fileWithName("inner.txt"));
            KWFileRepPtr fileLink = dir->fileWithName("link-to-file");
            fileLink->validate();
            kwtest::runUntil([&]() { return fileLink->repStatus() != KWStatusLoading; }, 30);
            EXPECT_EQ(fileLink->fileType(), KWTypeLinkToFile);
        }
    }
}

TEST(ListingPeer, MissingAndUnreadableDirectories) {
    REQUIRE_PEERS();
    auto o = peers::open(peers::connection(P, P.users[0].name, false), false);
    ASSERT_EQ(o.result, 1) << o.errors;
    KWFileRepPtr gone = o.doc->directoryForPath(peers::homeOf(P.users[0].name) + "/no-such-dir");
    EXPECT_FALSE(peers::list(*o.doc, gone));
    EXPECT_EQ(gone->repStatus(), KWStatusDeleted);
    KWFileRepPtr closed = o.doc->directoryForPath("/root");
    EXPECT_FALSE(peers::list(*o.doc, closed));
    EXPECT_EQ(closed->repStatus(), KWStatusUnreadable);
    // The session survived both: the next listing works on it.
    KWFileRepPtr home = o.doc->homeDirectoryRep();
    EXPECT_TRUE(peers::list(*o.doc, home));
    EXPECT_TRUE(home->fileWithName(P.testdir));
}

}  // namespace
