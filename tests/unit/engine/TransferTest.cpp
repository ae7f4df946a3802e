// Remote-to-local transfers end to end: a drop plans the transfer on a worker, asks about
// conflicts and attributes on the main thread, then copies into a real local directory,
// moving replaced files aside and putting them back when a transfer fails.
#include "EngineTest.h"

#include "model/KWMultipleRep.h"

#include <filesystem>
#include <sys/stat.h>

namespace kwtest {
namespace {

namespace fs = std::filesystem;

// Drives drops of remote files onto a local directory and checks the files, the questions asked
// and the operations started afterwards. SetUp() fills a scripted host and an empty target, then
// drop() builds the source, hands it to the target's rep and runs the main loop until a result
// arrives and the workers are idle. Operation 39 is the check phase and 40 the copy. The results
// tested are 1 for done, 2 for failed, 4 for aborted and 7 for nothing transferred. Answers must
// be scripted before the drop, and a file added to the host shows up only after another load().
class TransferTest : public EngineTest {
protected:
    std::shared_ptr<TestRemoteDocument> remote = std::make_shared<TestRemoteDocument>();
    std::shared_ptr<TestLocalDocument> local = std::make_shared<TestLocalDocument>();
    std::shared_ptr<TestViewer> localViewer = std::make_shared<TestViewer>();
    // Holds the target one level down, so that a name such as "../escape" would land in here,
    // where a test can look for it.
    TempDir area;
    std::string target;  // the local directory dropped onto
    // Kept as a member so that the rep outlives the raw pointers the tests take from it with
    // get().
    KWFileRepPtr targetRep;

    // The host's files have to exist before load(), because source() finds them in the directory
    // as it was loaded.
    void SetUp() override {
        EngineTest::SetUp();
        remote->host.file("/home/me/src/a", "new a");
        remote->host.file("/home/me/src/b", "new b");
        remote->host.file("/home/me/src/c", "new c");
        remote->host.mkdir("/home/me/src/d");
        remote->host.file("/home/me/src/d/x", "new x");
        remote->host.file("/home/me/src/d/y", "new y");
        remote->setUpTree();
        ASSERT_TRUE(remote->load("/home/me/src"));
        target = area.file("target");
        fs::create_directory(target);
        local->addViewer(localViewer);
    }

    // Looks only in the loaded listing of /home/me/src, so a test that changes the host calls
    // load() again first.
    KWFileRepPtr source(const std::string& name) { return remote->directoryForPath("/home/me/src")->fileWithName(name); }
    // A single name yields the file's own rep, and several are wrapped in one multiple rep, so the
    // tests cover both kinds of drop.
    KWFileRepPtr sources(const std::vector<std::string>& names) {
        if (names.size() == 1) return source(names[0]);
        std::vector<KWFileRepPtr> reps;
        for (const auto& n : names) reps.push_back(source(n));
        return remote->newMultipleRep(reps);
    }
    // Drops the named remote files on the local target and waits for the end; answers the
    // last result the target saw.
    int drop(const std::vector<std::string>& names) {
        targetRep = local->directory(target);
        auto* rep = static_cast<TestLocalRep*>(targetRep.get());
        // Counted before the drop, so that a result the rep already holds from an earlier drop
        // does not end the wait at once.
        size_t before = rep->finished.size();
        targetRep->remoteFileDropped(sources(names), 0);
        // A result alone is not enough: the worker must be gone too, or a test could look at the
        // directory while it is still being changed. The wait gives up after 20 seconds.
        EXPECT_TRUE(runUntil([&]() { return rep->finished.size() > before && !KWThreadArgument::anyRunning(); }, 20));
        // A timeout above does not leave the method, and back() on an empty vector would be
        // undefined.
        if (rep->finished.empty()) return 0;
        // A check phase that succeeded without a second one found nothing to transfer.
        auto [op, code] = rep->finished.back();
        // Success of phase 39 as the last result means no phase 40 reported after it, so {39, 1}
        // becomes 7 while {40, 1} stays 1.
        return op == 39 && code == 1 ? 7 : code;
    }
    std::string localFile(const std::string& rel) const { return readFile(target + "/" + rel); }
    void localWrite(const std::string& rel, const std::string& contents) {
        // Makes the directories in between, so "d/old" creates d first.
        fs::create_directories(fs::path(target + "/" + rel).parent_path());
        writeFile(target + "/" + rel, contents);
    }
    // Every name below a directory, as relative paths, sorted.
    static std::vector<std::string> tree(const std::string& dir) {
        // Links get an "@" at the end, so a link l reads "l@" and cannot pass for a copied file.
        // symlink_status() looks at the link itself and not at what it points to.
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(dir))
            out.push_back(fs::relative(e.path(), dir).string() + (fs::is_symlink(e.symlink_status()) ? "@" : ""));
        // The iterator gives no fixed order, and the tests compare whole lists.
        std::sort(out.begin(), out.end());
        return out;
    }
    // Leaves out operations other than the two transfer phases. {39, 40} tells of a check followed
    // by a copy, {39} of a transfer that ended with the check.
    std::vector<int> startedTransfers() const {
        std::vector<int> out;
        for (int op : remote->startedOps())
            if (op == 39 || op == 40) out.push_back(op);
        return out;
    }
};

// The plain case with an empty target: no conflict, so no question. Besides the files it checks
// that nothing is left over: no lent handle, no row in the manager, no operation counted on the
// local side.
TEST_F(TransferTest, CopiesFilesAndDirectoriesAndBeeps) {
    EXPECT_EQ(drop({"a", "d"}), 1);
    EXPECT_EQ(tree(target), (std::vector<std::string>{"a", "d", "d/x", "d/y"}));
    EXPECT_EQ(localFile("a"), "new a");
    EXPECT_EQ(localFile("d/y"), "new y");
    EXPECT_EQ(startedTransfers(), (std::vector<int>{39, 40}));
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(panel->questions().empty());
    EXPECT_EQ(remote->handlesLent(), 0);
    EXPECT_TRUE(manager().rows().empty());
    EXPECT_EQ(local->numOps(), 0);
    EXPECT_TRUE(contains(localViewer->messages, "Transferring Files..."));
    EXPECT_NE(targetRep->fileWithName("d"), nullptr);  // the target was read again
}

// An answer is the button's position counted from 1, here 1 Replace, 2 Skip and 3 Abort all, with
// 0 for a closed panel. The second value, true, applies it to the remaining conflicts. In "skip
// then replace", b is asked about first and gets 2, so "old b" stays; a then gets 1 and becomes
// "new a". Closing the panel skips just that file, so a is asked about as well, and c has no
// conflict and is copied.
TEST_F(TransferTest, ConflictsAreAskedAboutFromTheLastItem) {
    struct Case {
        const char* what;
        std::vector<Answer> answers;
        std::vector<std::string> asked;  // the names, in order
        int result;
        std::string a, b;  // afterwards
        bool cCopied;
    } cases[] = {
        {"skip all at the first", {Answer{2, true}}, {"b"}, 1, "old a", "old b", true},
        {"replace all at the first", {Answer{1, true}}, {"b"}, 1, "new a", "new b", true},
        {"skip then replace", {Answer{2}, Answer{1}}, {"b", "a"}, 1, "new a", "old b", true},
        {"abort all", {Answer{3}}, {"b"}, 7, "old a", "old b", false},
        {"panel closed", {Answer{0}, Answer{0}}, {"b", "a"}, 1, "old a", "old b", true},
    };
    for (const Case& c : cases) {
        // Each case starts from the same old a and old b, since the one before may have replaced
        // them or added c.
        fs::remove_all(target);
        fs::create_directory(target);
        localWrite("a", "old a");
        localWrite("b", "old b");
        panel->clear();
        panel->script(c.answers);
        EXPECT_EQ(drop({"a", "b", "c"}), c.result) << c.what;
        std::vector<std::string> asked;
        for (const auto& q : panel->questions()) {
            // Cuts the name out of the text: "<target>/b already exist" becomes "b already exist"
            // after the last slash, then "b" up to the first space. This works because the names
            // used here hold no spaces.
            std::string name = q.infoText.substr(q.infoText.rfind('/') + 1);
            asked.push_back(name.substr(0, name.find(' ')));
            EXPECT_EQ(q.buttons, (std::array<std::string, 4>{"Replace", "Skip this file", "Abort all", ""}));
            EXPECT_TRUE(q.repeatShown);
        }
        EXPECT_EQ(asked, c.asked) << c.what;
        // Stops the test here if nothing was asked, as the next line reads the first question.
        ASSERT_FALSE(panel->questions().empty()) << c.what;
        EXPECT_EQ(panel->questions()[0].infoText, target + "/b already exist") << c.what;
        EXPECT_EQ(localFile("a"), c.a) << c.what;
        EXPECT_EQ(localFile("b"), c.b) << c.what;
        EXPECT_EQ(fs::exists(target + "/c"), c.cCopied) << c.what;
        EXPECT_EQ(remote->handlesLent(), 0) << c.what;
    }
}

// With its only item skipped, the plan is empty and the copy phase never starts: no beep, no
// transfer message, and drop() answers 7.
TEST_F(TransferTest, NothingLeftToCopyEndsWithoutTransferring) {
    localWrite("a", "old a");
    struct stat before;
    ASSERT_EQ(::stat((target + "/a").c_str(), &before), 0);
    panel->script({Answer{2}});
    EXPECT_EQ(drop({"a"}), 7);
    EXPECT_EQ(startedTransfers(), std::vector<int>{39});
    EXPECT_EQ(beeps, 0);
    EXPECT_FALSE(contains(localViewer->messages, "Transferring Files..."));
    EXPECT_TRUE(manager().rows().empty());
    // A skipped file is not even moved aside and back.
    struct stat after;
    ASSERT_EQ(::stat((target + "/a").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(localFile("a"), "old a");
    EXPECT_EQ(tree(target), std::vector<std::string>{"a"});
}

// The buttons stand in another order than for a conflict: 1 aborts, 2 skips and 3 tries anyway.
// Skipping u, or closing the panel, still copies a and ends as a success. Trying anyway ends in 2
// when the host refuses the read, but a was copied before that and stays.
TEST_F(TransferTest, UnreadableFilesAreAskedAbout) {
    remote->host.file("/home/me/src/u", "secret", 0, "other");
    ASSERT_TRUE(remote->load("/home/me/src"));
    struct Case {
        const char* what;
        Answer answer;
        int result;
        std::vector<std::string> copied;
    } cases[] = {
        {"skip", Answer{2}, 1, {"a"}},
        {"try anyway", Answer{3}, 2, {"a"}},  // the host refuses to read it
        {"abort all", Answer{1}, 7, {}},
        {"panel closed", Answer{0}, 1, {"a"}},
    };
    for (const Case& c : cases) {
        fs::remove_all(target);
        fs::create_directory(target);
        panel->clear();
        panel->script({c.answer});
        int result = drop({"a", "u"});
        EXPECT_EQ(result, c.result) << c.what;
        // At least one and not exactly one, because "try anyway" brings up a second panel with the
        // error.
        ASSERT_GE(panel->questions().size(), 1u) << c.what;
        auto q = panel->questions()[0];
        EXPECT_EQ(q.infoText, "/home/me/src/u is not readable.Copying is likely to fail") << c.what;
        EXPECT_EQ(q.buttons, (std::array<std::string, 4>{"Abort all", "Skip this file", "Try anyway", ""}));
        std::vector<std::string> copied;
        for (const auto& name : tree(target))
            if (name == "a" || name == "u") copied.push_back(name);
        EXPECT_EQ(copied, c.copied) << c.what;
        if (c.result == 2) {
            ASSERT_EQ(panel->questions().size(), 2u) << c.what;
            EXPECT_NE(panel->questions()[1].infoText.find("/home/me/src/u: Permission denied"), std::string::npos);
        }
    }
}

// Here 1 copies, 2 aborts, 3 skips and 4 makes a new link. As l is the only item dropped, skipping
// it leaves nothing to transfer and gives 7, the same as an abort.
TEST_F(TransferTest, SymbolicLinksAreAskedAbout) {
    remote->host.link("/home/me/src/l", "/home/me/src/a");
    ASSERT_TRUE(remote->load("/home/me/src"));
    struct Case {
        const char* what;
        Answer answer;
        int result;
        std::string made;  // "link", "file" or ""
    } cases[] = {
        {"new link", Answer{4}, 1, "link"},
        {"copy", Answer{1}, 1, "file"},
        {"skip", Answer{3}, 7, ""},
        {"abort all", Answer{2}, 7, ""},
        {"panel closed", Answer{0}, 7, ""},
    };
    for (const Case& c : cases) {
        fs::remove_all(target);
        fs::create_directory(target);
        panel->clear();
        panel->script({c.answer});
        EXPECT_EQ(drop({"l"}), c.result) << c.what;
        ASSERT_EQ(panel->questions().size(), 1u) << c.what;
        EXPECT_EQ(panel->questions()[0].infoText, "/home/me/src/l is a symbolic link");
        EXPECT_EQ(panel->questions()[0].buttons, (std::array<std::string, 4>{"Copy", "Abort all", "Skip", "New Link"}));
        std::string path = target + "/l";
        // The link test has to come first: exists() follows the link, whose target is a path on
        // the host, and would normally report a new link as missing.
        std::string made = fs::is_symlink(path) ? "link" : fs::exists(path) ? "file" : "";
        EXPECT_EQ(made, c.made) << c.what;
        if (made == "link") {
            // The new link carries the host's target path as it is, not rewritten to a local one.
            EXPECT_EQ(fs::read_symlink(path), "/home/me/src/a");
        } else if (made == "file") {
            // Copying a link fetches the contents of the file it points to, here those of a.
            EXPECT_EQ(localFile("l"), "new a");
        }
    }
}

// A replaced directory is not merged with the new one: d/old is gone afterwards. One answer with
// repeat covers both conflicts, hence the single question. tree() lists the whole target, so a
// backup left there would show up as an extra name.
TEST_F(TransferTest, ReplacingAFileAndADirectoryLeavesNoBackups) {
    localWrite("a", "old a");
    localWrite("d/old", "old child");
    panel->script({Answer{1, true}});
    EXPECT_EQ(drop({"a", "d"}), 1);
    EXPECT_EQ(tree(target), (std::vector<std::string>{"a", "d", "d/x", "d/y"}));
    EXPECT_EQ(localFile("a"), "new a");
    EXPECT_EQ(panel->questions().size(), 1u);
}

TEST_F(TransferTest, AFailedFilePutsTheOriginalBack) {
    // Made 10000 bytes long so that the failure after 5000 falls in the middle; the usual "new a"
    // has only five bytes.
    remote->host.file("/home/me/src/a", std::string(10000, 'n'));
    ASSERT_TRUE(remote->load("/home/me/src"));
    localWrite("a", "original");
    remote->failTransferAfter("/home/me/src/a", 5000);
    panel->script({Answer{1}});
    EXPECT_EQ(drop({"a", "b"}), 2);
    EXPECT_EQ(localFile("a"), "original");
    EXPECT_EQ(tree(target), std::vector<std::string>{"a"});  // no backup left, and b never started
    EXPECT_EQ(beeps, 0);
    // The first question is the conflict over a, the second panel reports the failure.
    ASSERT_EQ(panel->questions().size(), 2u);
    EXPECT_NE(panel->questions()[1].infoText.find("connection lost after 5000 bytes"), std::string::npos)
        << panel->questions()[1].infoText;
    EXPECT_EQ(remote->handlesLent(), 0);
}

// The original comes back as a whole: after y breaks off two bytes into its five, neither y nor a
// finished x may remain beside d/old.
TEST_F(TransferTest, AFailureInsideADirectoryPutsTheOldDirectoryBack) {
    localWrite("d/old", "old child");
    remote->failTransferAfter("/home/me/src/d/y", 2);
    panel->script({Answer{1}});
    EXPECT_EQ(drop({"d"}), 2);
    EXPECT_EQ(tree(target), (std::vector<std::string>{"d", "d/old"}));
    EXPECT_EQ(localFile("d/old"), "old child");
}

// Putting things back concerns only the item that failed. The target is empty at the start, so no
// conflict is asked about and no answer is needed.
TEST_F(TransferTest, ItemsDoneBeforeAFailureStay) {
    remote->failTransferAfter("/home/me/src/c", 1);
    EXPECT_EQ(drop({"a", "b", "c"}), 2);
    EXPECT_EQ(tree(target), (std::vector<std::string>{"a", "b"}));  // and no truncated c
}

// Does the steps of drop() by hand, because the abort has to come while the copy is still running
// and drop() returns only after the end.
TEST_F(TransferTest, AnAbortDuringTheCopyRestoresTheOriginal) {
    localWrite("a", "original");
    remote->stallTransfer("/home/me/src/a");
    panel->script({Answer{1}});
    targetRep = local->directory(target);
    auto* rep = static_cast<TestLocalRep*>(targetRep.get());
    targetRep->remoteFileDropped(source("a"), 0);
    // Waits for the copy phase itself, as an abort during the check would find nothing moved aside
    // and prove nothing about restoring.
    ASSERT_TRUE(runUntil([&]() { return startedTransfers() == std::vector<int>{39, 40}; }));
    // Gives the worker time to get into the stalled copy after phase 40 was started.
    spinFor(0.2);
    ASSERT_EQ(manager().rows().size(), 1u);
    manager().killProcess();
    ASSERT_TRUE(runUntil([&]() { return !rep->finished.empty() && !KWThreadArgument::anyRunning(); }, 10));
    // An abort has its own code, 4, apart from the 2 of a failure.
    EXPECT_EQ(rep->finished.back().second, 4);
    EXPECT_EQ(localFile("a"), "original");
    EXPECT_EQ(tree(target), std::vector<std::string>{"a"});
    EXPECT_TRUE(manager().rows().empty());
    EXPECT_TRUE(manager().abortedCells().empty());
    EXPECT_EQ(remote->handlesLent(), 0);
}

// Names a host lists are never joined into a local path unless they are plain names.
TEST_F(TransferTest, NamesThatAreNoPlainNameAreRefused) {
    // The second name is given with its length because a plain literal would end at the zero byte.
    // As a C path it would be cut to "a", so that is the file looked for.
    struct Case {
        std::string name;
        std::string mustNotExist;  // relative to the area holding the target
    } cases[] = {
        {"../escape", "escape"},
        {std::string("a\0b", 3), "target/d/a"},
        {"..", "target/d/.."},
    };
    for (const Case& c : cases) {
        fs::remove_all(target);
        fs::create_directory(target);
        remote->host.rawFile("/home/me/src/d", c.name, "hostile");
        ASSERT_TRUE(remote->load("/home/me/src/d"));
        drop({"d"});
        EXPECT_FALSE(fs::exists(area.file("escape")));
        // For ".." the path target/d/.. is just the target itself whenever d exists, so its
        // existence would say nothing.
        if (c.name != "..") {
            EXPECT_FALSE(fs::exists(area.file(c.mustNotExist))) << c.mustNotExist;
        }
        for (const auto& name : tree(area.path())) EXPECT_EQ(name.find("hostile"), std::string::npos);
        // Takes the name off the host again, so that each case meets only its own bad name.
        remote->host.remove("/home/me/src/d/" + c.name);
        ASSERT_TRUE(remote->load("/home/me/src/d"));
    }
    // At the top, the name is refused before anything is moved aside.
    fs::remove_all(target);
    fs::create_directory(target);
    remote->host.rawFile("/home/me/src", "../escape", "hostile");
    ASSERT_TRUE(remote->load("/home/me/src"));
    EXPECT_EQ(drop({"../escape"}), 2);
    EXPECT_FALSE(fs::exists(area.file("escape")));
}

// The link is marked as leading to a directory, yet the plan must treat it as a link. The journal
// shows that ld was never listed, so its contents were not planned.
TEST_F(TransferTest, ALinkedDirectoryIsNotEntered) {
    remote->host.link("/home/me/src/ld", "/home/me/src/d", true);
    ASSERT_TRUE(remote->load("/home/me/src"));
    panel->script({Answer{4}});  // New Link
    EXPECT_EQ(drop({"ld"}), 1);
    EXPECT_TRUE(fs::is_symlink(target + "/ld"));
    EXPECT_EQ(fs::read_symlink(target + "/ld"), "/home/me/src/d");
    EXPECT_FALSE(contains(remote->journal(), "ls /home/me/src/ld"));
}

// The alias makes d contain itself, as in d/again/again and so on without end. The plan has to
// notice this and fail with 2, and the one panel shown is the error.
TEST_F(TransferTest, AListingThatLoopsStopsThePlan) {
    remote->host.alias("/home/me/src/d/again", "/home/me/src/d");  // as a listing that follows links shows it
    EXPECT_EQ(drop({"d"}), 2);
    EXPECT_EQ(startedTransfers(), std::vector<int>{39});  // nothing copied after a failed plan
    EXPECT_TRUE(tree(target).empty());
    ASSERT_EQ(panel->questions().size(), 1u);
    EXPECT_NE(panel->questions()[0].infoText.find("directory loop"), std::string::npos);
}

TEST_F(TransferTest, AnUnloadedTargetStillAsksBeforeReplacing) {
    localWrite("a", "old a");
    // Fetched by path and marked invalid instead of going through drop(). A conflict check that
    // relied on the rep's own entries would miss "a" and replace it unasked.
    targetRep = local->directoryForPath(target);  // never read: it does not know "a"
    targetRep->setRepStatus(KWStatusInvalid, false);
    auto* rep = static_cast<TestLocalRep*>(targetRep.get());
    panel->script({Answer{2}});
    targetRep->remoteFileDropped(source("a"), 0);
    ASSERT_TRUE(runUntil([&]() { return !rep->finished.empty() && !KWThreadArgument::anyRunning(); }, 10));
    EXPECT_EQ(panel->questions().size(), 1u);
    EXPECT_EQ(localFile("a"), "old a");
}

}  // namespace
}  // namespace kwtest
