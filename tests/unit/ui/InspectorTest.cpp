// The inspector on real viewers: what it shows of a file and of a selection, the states of
// the permission switches, and what Set asks of the host.
#include "IconViewsFixture.h"

#include "model/KWMultipleRep.h"
#include "ui/KWInspectorController.h"
#include "ui/KWPermissionMatrix.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

#include <sys/stat.h>

namespace kwuitest {
namespace {

// Brings the shared inspector up on a file, a directory or a selection and checks what it shows
// and what pressing Set leads to. The remote tests go through `inspect` and compare the requests
// that the fake connection noted in `asked`; the local one reads the real mode back from the disk.
// Permission switches are addressed by their mode bit, clicked with `press` and read together as
// one string by `switches`. As the inspector outlives a single test, TearDown discards it before
// the connection is closed.
class InspectorTest : public IconViewsTest {
protected:
    void TearDown() override {
        KWInspectorController::discard();
        IconViewsTest::TearDown();
    }
    // Fetched at each use and not kept, since `discard` ends the instance that a stored reference
    // would point to.
    KWInspectorController& inspector() { return KWInspectorController::shared(); }
    // The remote viewer shows `rep` and the inspector is brought up on it.
    std::shared_ptr<KWDisplayManager> inspect(const KWFileRepPtr& rep, const std::string& dir = "/home/me") {
        auto v = openRemote(dir);
        v->window()->activateWindow();
        // Called directly, so the viewer counts as the key one even where the platform delivers no
        // activation. The rep is loaded before the panel comes up, which then has to show it.
        v->windowDidBecomeKey();
        v->loadRep(rep);
        inspector().getInspectorPanel();
        kwtest::spinFor(0.02);
        EXPECT_EQ(inspector().currentRep(), rep);
        return v;
    }
    KWPermissionCell* cell(int bit) { return inspector().permissionMatrix()->cellForBit(bit); }
    // The states of the twelve switches, row by row: "-" off, "x" on, "u" leave unchanged.
    std::string switches() {
        std::string out;
        for (const auto& row : KWPermissionMatrix::kGrid) {
            // The state is used as an index into "-xu", so the values of off, on and unchanged
            // must stay 0, 1 and 2. The rows are read, write, execute and the special bits, with
            // owner, group and others across: 0640 gives "xx- x-- --- ---".
            for (int bit : row) out += "-xu"[cell(bit)->state()];
            out += ' ';
        }
        out.pop_back();
        return out;
    }
    // A click where the user sees the button, once the panel's layout has placed it.
    void press(QAbstractButton* b) {
        // Layout requests wait in the event queue; delivered now, they settle the button's size
        // before the click point is worked out from it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        ASSERT_TRUE(b->isVisibleTo(&inspector())) << b->text().toStdString();
        // A check box takes clicks on its box and title only, at its left.
        const bool box = qobject_cast<QCheckBox*>(b) != nullptr;
        QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, box ? QPoint(8, b->height() / 2) : b->rect().center());
    }
    KWFileRepPtr remoteFile(const std::string& dir, const std::string& name, int mode, const std::string& owner = "me") {
        KWFileRepPtr d = remoteDir(dir, {name});
        KWFileRepPtr f = d->fileWithName(name);
        // Set after `remoteDir`, which opens the files of the directory to 0666 and would
        // overwrite the mode.
        f->setPermissions(mode);
        f->setFileOwner(owner);
        f->setFileGroup("staff");
        return f;
    }
};

TEST_F(InspectorTest, AFilesSwitchesAreTwoStateAndSetSendsTheNewMode) {
    KWFileRepPtr f = remoteFile("/home/me", "notes.txt", 0640);
    // 8 x 1024 x 1024 x 1024 bytes, more than 32 bits can hold, so a size cut short on its way to
    // the panel would show.
    f->setFSize(8589934592.0);
    inspect(f);
    EXPECT_TRUE(inspector().showsContents());
    EXPECT_EQ(inspector().fileName().toStdString(), "notes.txt");
    EXPECT_EQ(inspector().filePath().toStdString(), "/home/me/notes.txt");
    EXPECT_EQ(inspector().owner().toStdString(), "me");
    EXPECT_EQ(inspector().size().toStdString(), "8.0 GiB (8,589,934,592 bytes)");
    EXPECT_TRUE(inspector().showsClock());
    EXPECT_FALSE(inspector().showsRecursiveBox()) << "a file has nothing inside";
    EXPECT_TRUE(inspector().showsPermissions());
    EXPECT_EQ(switches(), "xx- x-- --- ---");
    EXPECT_EQ(cell(0400)->numStates(), 2);
    EXPECT_FALSE(inspector().setButton()->isEnabled());

    press(cell(0100));  // owner execute on
    press(cell(040));   // group read off
    EXPECT_EQ(switches(), "x-- x-- x-- ---");
    // 0640 with 0100 added and 040 taken away is 0700.
    EXPECT_EQ(inspector().permissionMatrix()->matrixMode(), 0700);
    ASSERT_TRUE(inspector().setButton()->isEnabled());
    EXPECT_TRUE(inspector().revertButton()->isEnabled());

    press(inspector().revertButton());
    EXPECT_EQ(switches(), "xx- x-- --- ---");
    EXPECT_FALSE(inspector().setButton()->isEnabled());

    press(cell(0100));
    press(cell(04000));  // set user id
    press(inspector().setButton());
    // 0640 plus 0100 plus 04000 is 4740. In the two-state form each switch has a definite value,
    // hence unchanged=0000. The whole list is compared, so the reverted clicks must have asked for
    // nothing.
    EXPECT_EQ(remote->asked, Names{"chmod 4740 /home/me/notes.txt recursive=0 unchanged=0000 dirs=1 files=1"});

    // Clicking a switch back to where it was leaves nothing to set.
    remote->asked.clear();
    f->setUpdated(0);
    inspector().update();
    press(cell(02));
    press(cell(02));
    EXPECT_FALSE(inspector().setButton()->isEnabled());
}

TEST_F(InspectorTest, RecursivelyEverySwitchStartsAsLeaveUnchanged) {
    KWFileRepPtr top = remoteDir("/home/me", {});
    KWFileRepPtr dir = remoteDir("/home/me/project");
    // `remoteDir` left the directory at 0777; 0755 makes the write row differ from the others,
    // which the string below relies on.
    dir->setPermissions(0755);
    dir->setFileOwner("me");
    inspect(dir);
    ASSERT_TRUE(inspector().showsRecursiveBox());
    EXPECT_EQ(switches(), "xxx x-- xxx ---");
    press(inspector().recursiveButton());
    EXPECT_EQ(switches(), "uuu uuu uuu uuu");
    EXPECT_EQ(cell(0400)->numStates(), 3);
    EXPECT_FALSE(inspector().setButton()->isEnabled()) << "nothing would change yet";

    // A click steps on from "leave unchanged" to off, then on.
    press(cell(02));
    EXPECT_EQ(cell(02)->state(), KWPermissionCell::Off);
    // The first click leads from unchanged to off and the second to on, so this bit ends set while
    // 02 stays cleared.
    press(cell(020));
    press(cell(020));
    EXPECT_EQ(cell(020)->state(), KWPermissionCell::On);
    EXPECT_EQ(switches(), "uuu ux- uuu uuu");
    ASSERT_TRUE(inspector().setButton()->isEnabled());
    press(inspector().setButton());
    // Unchanged bits are sent as set in the mode and named again in the mask. The mask is 7777
    // without 020 and 02, so 7755; the mode is that plus the 020 switched on, so 7775.
    ASSERT_EQ(remote->asked.size(), 1u);
    // Only the group and others' write bits change: every other bit is left as each file has it.
    EXPECT_EQ(remote->asked.front(), "chmod 7775 /home/me/project recursive=1 unchanged=7755 dirs=1 files=1");

    // Back to two states: what is left unchanged takes the directory's own bits.
    press(inspector().recursiveButton());
    EXPECT_EQ(cell(0400)->numStates(), 2);
    EXPECT_EQ(switches(), "xxx xx- xxx ---");
    // The directory's 0755 fills the unchanged switches, while the two that were clicked keep
    // their states: group write on makes 0775, and others' write stays off.
    EXPECT_EQ(inspector().permissionMatrix()->matrixMode(), 0775);
}

TEST_F(InspectorTest, ASelectionShowsWhatItsMembersShare) {
    KWFileRepPtr a = remoteFile("/home/me", "a.txt", 0644, "me");
    KWFileRepPtr b = remoteFile("/home/me", "b.txt", 0600, "root");
    KWFileRepPtr sub = remoteDir("/home/me/sub");
    // Where the owners differ a dash stands in for the name, and one directory among the members
    // is enough to bring up the recursive box.
    struct Case {
        const char* what;
        std::vector<KWFileRepPtr> members;
        std::string owner;
        bool recursiveBox;
    } cases[] = {
        {"different owners", {a, b}, "\u2014", false},
        {"one owner", {a, remoteFile("/home/me", "c.txt", 0644, "me")}, "me", false},
        {"with a directory", {a, sub}, "\u2014", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto selection = remote->newMultipleRep(c.members);
        inspect(selection);
        EXPECT_EQ(inspector().owner().toStdString(), c.owner);
        EXPECT_FALSE(inspector().groupsPopup()->isVisibleTo(&inspector())) << "a selection's group cannot change here";
        // The path is that of the directory the members lie in, not of a member.
        EXPECT_EQ(inspector().filePath().toStdString(), "/home/me");
        EXPECT_FALSE(inspector().showsClock());
        EXPECT_EQ(inspector().showsRecursiveBox(), c.recursiveBox);
        // Bits the members have in common, such as the owner's read, are not shown as on: a
        // selection starts with every switch at unchanged, without the recursive box being
        // pressed.
        EXPECT_EQ(switches(), "uuu uuu uuu uuu");
        EXPECT_FALSE(inspector().setButton()->isEnabled());
        EXPECT_FALSE(inspector().computeSizeButton()->isEnabled());
    }
}

// Every connection counts a directory's computed size in bytes, as it counts a file's.
TEST_F(InspectorTest, SizesAreShownInHumanUnitsWithTheBytesBeside) {
    KWFileRepPtr top = remoteDir("/home/me", {"a.bin", "b.bin"});
    KWFileRepPtr a = top->fileWithName("a.bin");
    KWFileRepPtr b = top->fileWithName("b.bin");
    // With the 512 bytes of `b` this makes 3,146,240, which still rounds to 3.0 MiB; only the
    // exact count beside it shows that both files were added.
    a->setFSize(3 * 1024 * 1024);
    b->setFSize(512);
    KWFileRepPtr loaded = remoteDir("/home/me/loaded", {"x.bin"});
    loaded->setFSize(-1);  // as a listing leaves a directory
    // The directory's own size is -1, so the 2,048 bytes shown for it can come only from this
    // child.
    loaded->fileWithName("x.bin")->setFSize(2048);
    KWFileRepPtr computed = remoteDir("/home/me/computed");
    // Here the size sits on the directory itself, with no files loaded below it, and is used as it
    // is. Together with `b` it gives 16,777,216 + 512 = 16,777,728.
    computed->setFSize(16 * 1024 * 1024);
    // With no size and nothing loaded to add up, it leaves the total of a selection unknown: the
    // field stays empty and does not show the 3 MiB of `a` alone.
    KWFileRepPtr unknown = remoteDir("/home/me/unknown");
    unknown->setFSize(-1);  // not sized yet
    struct Case {
        const char* what;
        KWFileRepPtr rep;
        std::string shown;
    } cases[] = {
        {"a file", a, "3.0 MiB (3,145,728 bytes)"},
        {"a directory's loaded tree", loaded, "2.0 KiB (2,048 bytes)"},
        {"a directory's computed size", computed, "16.0 MiB (16,777,216 bytes)"},
        {"files together", remote->newMultipleRep({a, b}), "3.0 MiB (3,146,240 bytes)"},
        {"a file and a computed directory", remote->newMultipleRep({b, computed}), "16.0 MiB (16,777,728 bytes)"},
        {"a selection with one not sized", remote->newMultipleRep({a, unknown}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        inspect(c.rep);
        EXPECT_EQ(inspector().size().toStdString(), c.shown);
    }
}

TEST_F(InspectorTest, TheGroupChangesOnlyForTheUsersOwnFiles) {
    KWFileRepPtr mine = remoteFile("/home/me", "mine.txt", 0644, "me");
    KWFileRepPtr theirs = remoteFile("/home/me", "theirs.txt", 0644, "root");
    mine->setFileGroup("users");  // a group the connection does not list is offered too
    // The file of another owner still shows its group as text, but without the popup to change it.
    inspect(theirs);
    EXPECT_FALSE(inspector().groupsPopup()->isVisibleTo(&inspector()));
    EXPECT_EQ(inspector().group().toStdString(), "staff");

    inspect(mine);
    QComboBox* groups = inspector().groupsPopup();
    ASSERT_TRUE(groups->isVisibleTo(&inspector()));
    Names offered;
    for (int i = 0; i < groups->count(); ++i) offered.push_back(groups->itemText(i).toStdString());
    // The connection's groups come first and the file's own is added at the end, so "users" is
    // index 2 and "wheel" index 1 in the steps below.
    EXPECT_EQ(offered, (Names{"staff", "wheel", "users"}));
    EXPECT_EQ(groups->currentText().toStdString(), "users");
    // Choosing the group already shown changes nothing.
    groups->setCurrentIndex(2);
    // Qt emits `activated` for a user's choice only, not for `setCurrentIndex`, so it is emitted
    // by hand to reach the inspector.
    emit groups->activated(2);
    EXPECT_FALSE(inspector().setButton()->isEnabled());
    groups->setCurrentIndex(1);
    emit groups->activated(1);
    ASSERT_TRUE(inspector().setButton()->isEnabled());
    press(inspector().setButton());
    // A change of group alone sends no chmod along.
    EXPECT_EQ(remote->asked, Names{"chgrp wheel /home/me/mine.txt"});
}

TEST_F(InspectorTest, OnTheLocalDisksOneReadOnlySwitchSetsTheRealMode) {
    // Read-only takes away the three write bits and leaves the rest: 0664 becomes 0444, and 0755
    // becomes 0555 with execute kept. Switching it off adds 0200 alone, so 0444 becomes 0644.
    struct Case {
        const char* what;
        mode_t before;
        bool readOnly;
        mode_t after;
    } cases[] = {
        {"made read-only", 0664, true, 0444},
        {"writable again as it was", 0444, false, 0644},  // the owner's write only, never everyone's
        {"an executable made read-only", 0755, true, 0555},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The mode goes in as a decimal number: the first case makes "made r436.txt", as 0664 is
        // 436. The cases share one folder, so their names must differ.
        const std::string name = std::string(c.what).substr(0, 6) + std::to_string(c.before) + ".txt";
        file(name, 3);
        ::chmod(path(name).c_str(), c.before);
        auto v = openViewer("");
        v->windowDidBecomeKey();
        click(column(v, columnOf("")), name);
        inspector().getInspectorPanel();
        kwtest::spinFor(0.02);
        ASSERT_EQ(nameOrNone(inspector().currentRep()), name);
        KWPermissionMatrix* m = inspector().permissionMatrix();
        EXPECT_TRUE(m->showsReadOnlySwitch());
        EXPECT_FALSE(cell(0400)->isVisibleTo(&inspector())) << "no grid on the local disks";
        // Read-only means that nobody may write: 0664 & 0222 leaves 0220, so the box starts
        // unchecked, while 0444 leaves 0.
        EXPECT_EQ(m->readOnlySwitch()->isChecked(), (c.before & 0222) == 0);
        press(m->readOnlySwitch());
        EXPECT_EQ(m->readOnlySwitch()->isChecked(), c.readOnly);
        ASSERT_TRUE(inspector().setButton()->isEnabled());
        press(inspector().setButton());
        struct stat st;
        // Polled, since the new mode may reach the disk some time after the click. The mask 07777
        // drops the file type that `st_mode` also carries.
        EXPECT_TRUE(kwtest::runUntil([&]() {
            return ::stat(path(name).c_str(), &st) == 0 && (st.st_mode & 07777) == c.after;
        })) << std::oct << (st.st_mode & 07777);
        // Closed before the next case opens its own viewer, so that the inspector has one local
        // window to follow.
        v->window()->close();
    }
}

}  // namespace
}  // namespace kwuitest
