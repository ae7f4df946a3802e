/*
 * Builds small trees of file reps in memory and checks how they keep names, sizes, statuses,
 * permissions and ownership. A directory owns its children through shared pointers, while a child
 * points back to its parent without owning it, so several tests drop references in a fixed order
 * to see what is pruned, detached or freed. Status changes travel through the private notification
 * center, where a small watcher counts them. The numeric type and status codes in the tables are
 * the values the reps themselves store.
 */
#include "model/KWFSInfo.h"
#include "model/KWFileRep.h"
#include "model/KWFileSystemRep.h"
#include "platform/NotificationCenter.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace {

// Stands in for a real document: a test can turn permission bits off and supply the group names.
// An id without an entry yields an empty name.
class TestDocument : public KWFileSystemRep {
public:
    bool permissionBits = true;
    std::map<int, std::string> groupNames;
    bool hasPermissions() const override { return permissionBits; }
    std::string groupNameForID(int id) override { return groupNames[id]; }
};

// Counts the status notifications of one rep.
struct StatusWatcher {
    // Subscribes under the rep's own notification name. The count keeps growing for the watcher's
    // whole life, so tests that check single steps compare it before and after.
    explicit StatusWatcher(const KWFileRepPtr& rep) : rep_(rep) {
        kw::privateNotificationCenter().addObserver(this, rep->statusNotificationName(), rep.get(),
                                                    [this](const kw::Notification&) { ++count; });
    }
    // The callback captures this, so it has to be removed before the watcher goes away.
    ~StatusWatcher() { kw::privateNotificationCenter().removeObserver(this); }
    int count = 0;
    // Keeps the rep alive while it is watched, which also makes the watcher one of its holders
    // where pruning or freeing is concerned.
    KWFileRepPtr rep_;
};

class FileRepTest : public ::testing::Test {
protected:
    // Must stay declared before root, whose initializer passes the document's address to the new
    // rep.
    TestDocument doc;
    KWFileRepPtr root = KWFileRep::newWithType(KWTypeDirectory, "/", &doc);
    void SetUp() override { doc.setRootRep(root); }

    // Links both ways: the directory takes a shared reference and the child gets a plain back
    // pointer. A second child of the same name replaces the first, which the table loops below
    // rely on when they reuse one name.
    KWFileRepPtr add(KWFileRepPtr dir, int type, const std::string& name) {
        auto rep = KWFileRep::newWithType(type, name, &doc);
        dir->addFileRep(rep);
        rep->setParent(dir.get());
        return rep;
    }
};

// Sizes up to and including 10240 are shown in bytes, up to and including 102400 in KB, and beyond
// that in MB. 102401 / 1048576 is 0.0977, hence "0.098MB". Short numbers are padded to five
// characters, so 512 becomes "  512 bytes".
TEST_F(FileRepTest, SizeStrings) {
    struct Case {
        double size;
        const char* text;
    } cases[] = {{10240, "10240 bytes"}, {10241, " 10.0KB"}, {102400, "100.0KB"}, {102401, "0.098MB"},
                 {512, "  512 bytes"}, {0, "    0 bytes"},  {5e9, "4768.372MB"}};
    for (const Case& c : cases) {
        auto f = KWFileRep::newWithType(KWTypeFile, "f", &doc);
        f->setFSize(c.size);
        EXPECT_EQ(f->sizeString(), c.text) << c.size;
    }
    auto unknown = KWFileRep::newWithType(KWTypeFile, "u", &doc);
    unknown->setFSize(-1);
    EXPECT_EQ(unknown->sizeString(), "");
}

// A size of -1 on a valid directory means that its children are added up, through subdirectories
// too: 1000 + 24 = 1024. One child of unknown size makes the whole sum unknown, and the text is
// then empty.
TEST_F(FileRepTest, DirectorySizeIsTheSumOfItsChildrenUnlessOneIsUnknown) {
    auto dir = add(root, KWTypeDirectory, "d");
    dir->setRepStatus(KWStatusValid);
    dir->setFSize(-1);
    add(dir, KWTypeFile, "a")->setFSize(1000);
    auto sub = add(dir, KWTypeDirectory, "sub");
    sub->setRepStatus(KWStatusValid);
    sub->setFSize(-1);
    add(sub, KWTypeFile, "b")->setFSize(24);
    EXPECT_DOUBLE_EQ(dir->recursiveSize(), 1024);
    EXPECT_EQ(dir->sizeString(), " 1024 bytes");

    auto other = add(root, KWTypeDirectory, "other");
    other->setRepStatus(KWStatusValid);
    other->setFSize(-1);
    add(other, KWTypeFile, "known")->setFSize(10);
    add(other, KWTypeFile, "unknown")->setFSize(-1);
    EXPECT_EQ(other->sizeString(), "");
    auto unloaded = add(root, KWTypeDirectory, "unloaded");
    unloaded->setFSize(-1);
    // This directory was never marked valid, so its empty child list does not count as a size of
    // 0.
    EXPECT_DOUBLE_EQ(unloaded->recursiveSize(), -1);
}

TEST_F(FileRepTest, StatusRulesAndTheirNotifications) {
    auto file = add(root, KWTypeFile, "f");
    EXPECT_EQ(file->repStatus(), KWStatusInvalid);  // as made
    // A file has no use for the directory states: 5 is stored as valid, while a directory keeps
    // the numbers it is given, as the table below shows.
    file->setRepStatus(5);
    EXPECT_EQ(file->repStatus(), KWStatusValid);
    file->setRepStatus(KWStatusUnreadable);
    EXPECT_EQ(file->repStatus(), KWStatusUnreadable);

    auto dir = add(root, KWTypeDirectory, "d");
    StatusWatcher watch(dir);
    // The second number is how many notifications the change posts. 0, -1, 17 and 4 are stored
    // silently; the other values are announced once each.
    struct Case {
        int status;
        int posts;
    } cases[] = {{0, 0}, {-1, 0}, {1, 1}, {2, 1}, {-2, 1}, {-4, 1}, {-5, 1}, {17, 0}, {4, 0}};
    for (const Case& c : cases) {
        int before = watch.count;
        dir->setRepStatus(c.status);
        EXPECT_EQ(dir->repStatus(), c.status);
        EXPECT_EQ(watch.count - before, c.posts) << c.status;
    }
    int before = watch.count;
    // With false as the second argument the status is set but nobody is told, even for a value
    // that is otherwise announced.
    dir->setRepStatus(KWStatusValid, false);
    EXPECT_EQ(watch.count, before);

    // A file that is valid already does not announce itself again.
    StatusWatcher fileWatch(file);
    // The file is still unreadable from above, so this change is posted. The 3 that follows is
    // turned into valid, which it already is, and the count stays at 1.
    file->setRepStatus(KWStatusValid);
    file->setRepStatus(3);
    EXPECT_EQ(fileWatch.count, 1);
}

TEST_F(FileRepTest, NotificationNamesUseBothIdentities) {
    auto a = add(root, KWTypeFile, "a");
    // The rep's identity comes first, then the document's: rep 7 in document 2 would post as
    // "KW_7_2".
    EXPECT_EQ(a->statusNotificationName(),
              "KW_" + std::to_string(a->identity()) + "_" + std::to_string(doc.identity()));
    auto b = KWFileRep::newWithType(KWTypeFile, "a", &doc);
    EXPECT_NE(a->identity(), b->identity());
    EXPECT_GT(b->identity(), a->identity());  // never reused, only grows
}

TEST_F(FileRepTest, ChildrenByName) {
    auto dir = add(root, KWTypeDirectory, "d");
    auto x = add(dir, KWTypeFile, "x");
    EXPECT_EQ(dir->fileWithName("x"), x);
    EXPECT_EQ(dir->fileWithName(""), nullptr);
    EXPECT_TRUE(dir->hasFileRep(x.get()));
    auto x2 = KWFileRep::newWithType(KWTypeFile, "x", &doc);
    // The comparison is by object and not by name: x2 is also called "x" but is not the child that
    // the directory holds.
    EXPECT_FALSE(dir->hasFileRep(x2.get()));
    dir->addFileRep(x2);  // replaces
    EXPECT_EQ(dir->fileWithName("x"), x2);
    // A rep without a name is not taken in. The count stays at 1 because x2 took the place of x
    // under the same key.
    dir->addFileRep(KWFileRep::newWithType(KWTypeFile, "", &doc));
    EXPECT_EQ(dir->childCount(), 1u);
    auto readme = add(dir, KWTypeFile, "README");
    add(dir, KWTypeFile, "readme");
    EXPECT_EQ(dir->childCount(), 3u);  // names are exact
    dir->removeRep(*readme);
    EXPECT_EQ(dir->fileWithName("README"), nullptr);
    EXPECT_NE(dir->fileWithName("readme"), nullptr);
}

TEST_F(FileRepTest, ReplacingChildrenMarksEveryMissingOneDeleted) {
    auto dir = add(root, KWTypeDirectory, "d");
    auto a = add(dir, KWTypeFile, "a");
    auto b = add(dir, KWTypeFile, "b");
    auto sub = add(dir, KWTypeDirectory, "sub");
    auto deep = add(sub, KWTypeFile, "deep");
    StatusWatcher watchB(b);
    // Same size, one name exchanged: the missing one is gone all the same.
    KWChildMap next{a, sub, KWFileRep::newWithType(KWTypeFile, "c", &doc)};
    dir->setFileDict(next);
    // The test's own references keep the removed reps alive for these checks. A removed child is
    // marked deleted, loses its parent and announces it once; a, which stays, keeps the status it
    // had.
    EXPECT_EQ(b->repStatus(), KWStatusDeleted);
    EXPECT_EQ(b->parent(), nullptr);
    EXPECT_EQ(watchB.count, 1);
    EXPECT_EQ(a->repStatus(), KWStatusInvalid);
    // A directory that vanishes takes its children with it.
    dir->setFileDict(KWChildMap{a});
    EXPECT_EQ(sub->repStatus(), KWStatusDeleted);
    EXPECT_EQ(deep->repStatus(), KWStatusDeleted);
    EXPECT_EQ(dir->childCount(), 1u);
}

TEST_F(FileRepTest, RecursiveStatusPrunesWhatNothingElseHolds) {
    auto dir = add(root, KWTypeDirectory, "d");
    // The returned pointer is dropped at once, which leaves the directory as the only holder and
    // makes this child eligible for pruning.
    add(dir, KWTypeFile, "free");
    auto held = add(dir, KWTypeFile, "held");  // this test holds it, like a view would
    auto sub = add(dir, KWTypeDirectory, "sub");
    add(sub, KWTypeFile, "inner");
    // Gives up the test's own reference. Pruning works from the bottom up: "inner" leaves first,
    // then "sub" is empty and can leave as well.
    sub.reset();
    dir->recursiveStatus(KWStatusInvalid, true, false);
    EXPECT_EQ(dir->fileWithName("free"), nullptr);
    EXPECT_EQ(dir->fileWithName("held"), held);
    EXPECT_EQ(dir->fileWithName("sub"), nullptr);  // invalid, empty and held by nobody else
    EXPECT_EQ(dir->repStatus(), KWStatusInvalid);

    auto keep = add(root, KWTypeDirectory, "keep");
    add(keep, KWTypeFile, "x")->setRepStatus(KWStatusValid, false);
    keep->recursiveStatus(KWStatusInvalid, false, false);
    EXPECT_EQ(keep->childCount(), 1u);  // without pruning nothing leaves
    EXPECT_EQ(keep->fileWithName("x")->repStatus(), KWStatusValid);  // files stay valid
    // The rule that files stay valid holds for invalidation only; a deletion reaches them as well.
    keep->recursiveStatus(KWStatusDeleted, false, false);
    EXPECT_EQ(keep->fileWithName("x")->repStatus(), KWStatusDeleted);
}

// -4, -3, -2, 1, 2 and 4 fall back to -1. 0, 17 and -5 stay as they are, so invalidating cannot
// bring back a rep already marked -5.
TEST_F(FileRepTest, InvalidateOnlyTouchesSettledStatuses) {
    struct Case {
        int from;
        int to;
    } cases[] = {{-4, -1}, {-3, -1}, {-2, -1}, {1, -1}, {2, -1}, {4, -1}, {-5, -5}, {0, 0}, {17, 17}, {-1, -1}};
    for (const Case& c : cases) {
        auto dir = add(root, KWTypeDirectory, "d" + std::to_string(c.from));
        // Each case has a directory name of its own and sets its starting status silently, so the
        // cases do not influence each other.
        dir->setRepStatus(c.from, false);
        dir->invalidateStatus();
        EXPECT_EQ(dir->repStatus(), c.to) << c.from;
    }
}

TEST_F(FileRepTest, FailuresAreClassifiedByTheirText) {
    struct Case {
        const char* text;
        int status;
    } cases[] = {{"ls: cannot open directory: Permission denied", -2},
                 {"No such file or directory", -5},
                 {"d: not found", -5},
                 {"File is UNREADABLE here", -2},
                 {"Network Error: reset", -4}};
    // The text is searched for known phrases without regard to case, wherever they stand in the
    // message. A valid child keeps its 1 when the directory becomes -2 or -4, but goes to -5 along
    // with a directory that was not found.
    for (const Case& c : cases) {
        auto dir = add(root, KWTypeDirectory, "x");
        add(dir, KWTypeFile, "child")->setRepStatus(KWStatusValid, false);
        dir->setFailureStatus(c.text);
        EXPECT_EQ(dir->repStatus(), c.status) << c.text;
        // Only an unreadable directory keeps its children untouched.
        EXPECT_EQ(dir->fileWithName("child")->repStatus(), c.status == -2 ? 1 : (c.status == -4 ? 1 : -5)) << c.text;
    }
    // Set to invalid first so that the valid status below can only come from setFailureStatus; on
    // any other directory the same text would give -2.
    root->setRepStatus(KWStatusInvalid, false);
    root->setFailureStatus("Permission denied");
    EXPECT_EQ(root->repStatus(), KWStatusValid);  // the root stays usable
}

TEST_F(FileRepTest, FullPathsAndLinkTargets) {
    auto usr = add(root, KWTypeDirectory, "usr");
    auto local = add(usr, KWTypeDirectory, "local");
    auto bin = add(local, KWTypeDirectory, "bin");
    EXPECT_EQ(root->fullPath(), "/");
    EXPECT_EQ(usr->fullPath(), "/usr");
    EXPECT_EQ(bin->fullPath(), "/usr/local/bin");
    // The path is put together by following the parents, so a rep that has none yields just its
    // own name.
    auto detached = KWFileRep::newWithType(KWTypeFile, "loose", &doc);
    EXPECT_EQ(detached->fullPath(), "loose");

    struct Case {
        const char* link;
        const char* dir;
        std::optional<std::string> resolved;
    } cases[] = {
        {"../lib", "/usr/local/bin", "/usr/local/lib"},
        {"./x", "/usr/local/bin", "/usr/local/bin/x"},
        {"/etc", "/usr/local/bin", "/etc"},
        {"lib/x", "/usr", "/usr/lib/x"},
        {"x", "/", "/x"},
        {"../../share", "/usr/local/bin", "/usr/share"},
        {"../x", "/", "/x"},  // the parent of the root is the root
        {"..", "/usr/local", "/usr"},
        {"", "/usr", std::nullopt},
    };
    for (const Case& c : cases) {
        auto l = KWFileRep::newWithType(KWTypeUnknownLink, "l", &doc);
        // The link has no parent here, because the target is resolved against the directory passed
        // in. From /usr/local/bin, "../../share" drops "bin" and "local" and ends as /usr/share.
        // An empty target has no path at all.
        l->setLinkTo(c.link);
        EXPECT_EQ(l->fullLinkPath(c.dir), c.resolved) << c.link << " in " << c.dir;
    }
}

TEST_F(FileRepTest, PermissionTests) {
    doc.setRemoteUserName("me");
    // The document knows the user's groups by number while a file carries its group's name;
    // groupNameForID connects the two, so 100 stands for "staff".
    doc.setGroups({100, 200});
    doc.groupNames = {{100, "staff"}, {200, "wheel"}};
    // A bit counts only if its class applies: the owner bits when the owner is the remote user,
    // the group bits when the file's group is one of the user's, the bits for others in any case.
    // 0400 owned by "other" is thus unreadable even to a member of its group.
    struct Case {
        int mode;
        const char *owner, *group;
        bool readable, writable;
    } cases[] = {
        {0004, "other", "nogroup", true, false},
        {0040, "other", "staff", true, false},
        {0440, "other", "nogroup", false, false},  // owner bit, but another owner; group bit, other group
        {0400, "other", "staff", false, false},    // in the group, group bit off, someone else's file
        {0600, "me", "nogroup", true, true},
        {0020, "x", "wheel", false, true},
        {0000, "me", "staff", false, false},
    };
    for (const Case& c : cases) {
        auto f = add(root, KWTypeFile, "p");
        f->setPermissions(c.mode);
        f->setFileOwner(c.owner);
        f->setFileGroup(c.group);
        EXPECT_EQ(f->isReadable(), c.readable) << std::oct << c.mode << " " << c.owner << " " << c.group;
        EXPECT_EQ(f->isWritable(), c.writable) << std::oct << c.mode << " " << c.owner << " " << c.group;
    }
    // Without permission bits in the document the mode says nothing, so even 0 must not block
    // reading or writing.
    doc.permissionBits = false;
    auto f = add(root, KWTypeFile, "nobits");
    f->setPermissions(0);
    EXPECT_TRUE(f->isReadable());
    EXPECT_TRUE(f->isWritable());
}

// The sign and size of the type decide the kind: in these cases negative types are special, 1 to
// 15 are directories and 100 upwards are files. Types with no icon of their own, such as 15, fall
// back to "doc".
TEST_F(FileRepTest, KindsAndIcons) {
    struct Case {
        int type;
        bool file, dir, special;
        const char* icon;
    } cases[] = {
        {-1, false, false, true, "unknownlink"}, {-8, false, false, true, "defaultUnknownIcon"},
        {-3, false, false, true, "doc"},         {1, false, true, false, "folderimage"},
        {2, false, true, false, "homeFolder"},   {4, false, true, false, "linkfolder"},
        {6, false, true, false, "badFolder"},    {15, false, true, false, "doc"},
        {100, true, false, false, "doc"},        {107, true, false, false, "defaultUnixIcon"},
        {111, true, false, false, "linkfile"},   {200, true, false, false, "multiple"},
    };
    for (const Case& c : cases) {
        auto r = add(root, c.type, "n");
        EXPECT_EQ(r->isFile(), c.file) << c.type;
        EXPECT_EQ(r->isDirectory(), c.dir) << c.type;
        EXPECT_EQ(r->isSpecial(), c.special) << c.type;
        EXPECT_EQ(r->fileIcon(), c.icon) << c.type;
    }
    // The root has the same type as any plain directory but gets icons of its own, so the icon
    // does not follow from the type alone.
    EXPECT_EQ(root->fileIcon(), "machine");
    EXPECT_EQ(root->altFileIcon(), "openMachine");
    auto plain = add(root, KWTypeDirectory, "plain");
    EXPECT_EQ(plain->altFileIcon(), "openFolder");
    auto link = add(root, KWTypeFile, "l");
    // The target is what makes this rep a link; its type is still that of an ordinary file.
    link->setLinkTo("target");
    EXPECT_TRUE(link->isLink());
    EXPECT_TRUE(add(root, KWTypeCDROM, "cd")->isRemovable());
}

TEST_F(FileRepTest, StateDictionaryAndDeletion) {
    auto dir = add(root, KWTypeDirectory, "d");
    auto f = add(dir, KWTypeFile, "f");
    EXPECT_EQ(dir->stateDict().string("RepFullPath"), "/d");
    EXPECT_EQ(dir->stateDict().string("RepType"), "YES");
    EXPECT_EQ(f->stateDict().string("RepType"), "NO");

    auto info = KWFSInfo::newWithSourceRep(dir.get());
    dir->setFsInfo(info);
    // The information is registered in two places, with the rep and with the document. deleteSelf
    // has to clear the document's list too, or it would go on listing a disk whose directory is
    // gone.
    doc.addFSInfo(info);
    StatusWatcher watch(f);
    dir->deleteSelf();
    EXPECT_TRUE(dir->isDeleted());
    EXPECT_TRUE(f->isDeleted());
    EXPECT_EQ(watch.count, 1);
    EXPECT_TRUE(doc.fsInfoObjects().empty());
}

TEST_F(FileRepTest, ChildrenOutlivingTheirDirectoryAreMarkedGone) {
    auto dir = add(root, KWTypeDirectory, "d");
    auto kept = add(dir, KWTypeFile, "kept");
    root->removeRep(*dir);
    // The root's reference went with removeRep, so this drops the last one and destroys the
    // directory. Its children hold only a plain pointer to it, which would dangle if the
    // destructor did not clear it.
    dir.reset();
    EXPECT_EQ(kept->parent(), nullptr);
    EXPECT_TRUE(kept->isDeleted());
}

TEST_F(FileRepTest, AtTheProgramsEndAGoneDirectoryLeavesItsChildrenUnfreedButDetached) {
    auto dir = add(root, KWTypeDirectory, "d");
    // Weak pointers show whether a rep was freed without keeping it alive themselves.
    std::weak_ptr<KWFileRep> left = add(dir, KWTypeFile, "left");
    auto inner = add(dir, KWTypeDirectory, "inner");
    std::weak_ptr<KWFileRep> leftInner = add(inner, KWTypeFile, "deeper");
    // Leaves dir as the only holder of inner, so that the child one level further down shows
    // whether the whole subtree was left in place.
    inner.reset();
    auto held = add(dir, KWTypeFile, "held");
    root->removeRep(*dir);
    KWFileRep::leaveTreesAtExit();
    dir.reset();
    // The switch applies to all reps, not to this tree alone. It has to be turned off again here,
    // or the second half and the tests that follow would leave their trees unfreed too.
    KWFileRep::leaveTreesAtExit(false);
    EXPECT_FALSE(left.expired());
    EXPECT_FALSE(leftInner.expired());
    EXPECT_EQ(left.lock()->parent(), nullptr);
    // What a view still holds is told its directory is gone, as at any other time.
    EXPECT_EQ(held->parent(), nullptr);
    EXPECT_TRUE(held->isDeleted());

    auto later = add(root, KWTypeDirectory, "later");
    std::weak_ptr<KWFileRep> freed = add(later, KWTypeFile, "freed");
    root->removeRep(*later);
    later.reset();
    // With the switch off, dropping the last reference to a directory frees the children that
    // nobody else holds.
    EXPECT_TRUE(freed.expired());
}

TEST_F(FileRepTest, LoadingAnimationAdvancesWhileLoading) {
    auto dir = add(root, KWTypeDirectory, "d");
    int frames = 0;
    // Only its address matters: it identifies the observer when it is added and removed.
    int observer = 0;
    kw::privateNotificationCenter().addObserver(&observer, "KW_ANIMATE_" + std::to_string(dir->identity()), nullptr,
                                                [&](const kw::Notification&) { ++frames; });
    dir->setRepStatus(KWStatusLoading, false);
    // The first frame is posted at once, inside this call, and moves the animation state to 1.
    dir->animateIcon();
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(dir->animationState(), 1);
    dir->setRepStatus(KWStatusValid, false);
    // Runs the loop for a while so that a further frame, had one been posted, would be counted.
    kwtest::spinFor(1.3);
    EXPECT_EQ(frames, 1);  // the chain stopped with the status
    // The callback refers to the local frames, so it must not outlive this test.
    kw::privateNotificationCenter().removeObserver(&observer);
}

TEST_F(FileRepTest, LoadableFollowsTheParents) {
    auto a = add(root, KWTypeDirectory, "a");
    auto b = add(a, KWTypeDirectory, "b");
    EXPECT_TRUE(b->isLoadable());
    a->setRepStatus(KWStatusUnreadable, false);
    EXPECT_FALSE(b->isLoadable());
    // Makes a usable again, so that only the root, two levels above b, can be the reason for the
    // next refusal: every ancestor counts, not just the direct parent.
    a->setRepStatus(KWStatusValid, false);
    root->setRepStatus(KWStatusDeleted, false);
    EXPECT_FALSE(b->isLoadable());
}

}  // namespace
