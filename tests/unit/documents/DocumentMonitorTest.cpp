// Editing remote files in local applications, against the test host and the real local
// disk, with the scripted editor as the desktop's application for text: each save goes
// back once, quitting ends the watch and removes the copy, and nothing the host or the
// editor does loses a change or reaches outside the document directory.
#include "EditingTestSupport.h"

#include "documents/KWDocumentMonitorPaths.h"
#include "model/KWMultipleRep.h"
#include "platform/Process.h"

namespace kwtest {
namespace {

namespace fs = std::filesystem;

TEST_F(EditingTest, EachSaveReachesTheHostOnceAndQuittingRemovesTheCopy) {
    plan({{"rename", "saved by rename\n"}, {"write", "saved in place\n"}, {"quit", ""}});
    KWFileRepPtr rep = file(kFile);
    auto m = openWatched(rep);
    ASSERT_TRUE(m);
    const std::string copy = copyPath(rep);
    EXPECT_EQ(readFile(copy), "first\n");
    EXPECT_EQ(modeOf(copy), 0600) << "the copy is the user's alone, and not executable";
    EXPECT_TRUE(kwdocs::isInsideDocumentRoot(copy));
    EXPECT_TRUE(runUntil([&]() { return desktop.started(); }));
    EXPECT_EQ(desktop.editedFile(), copy);

    go(1);
    ASSERT_TRUE(runUntil([&]() { return remote->host.writes(kFile) == 1 && KWProcessPanelManager::shared().rows().empty(); }, 10));
    EXPECT_EQ(remote->host.contents(kFile), "saved by rename\n");
    go(2);
    ASSERT_TRUE(runUntil([&]() { return remote->host.writes(kFile) == 2 && KWProcessPanelManager::shared().rows().empty(); }, 10));
    EXPECT_EQ(remote->host.contents(kFile), "saved in place\n");
    EXPECT_EQ(remote->host.mode(kFile), 0640) << "the host's mode stays, not the copy's";
    EXPECT_DOUBLE_EQ(rep->fSize(), 15) << "the size of what was saved back";
    EXPECT_TRUE(panel->everShowed([](const KWProcessPanelState& s) {
        return std::find(s.rows.begin(), s.rows.end(), "Saving Back notes.txt") != s.rows.end();
    }));

    go(3);
    ASSERT_TRUE(runUntil([&]() { return !listed(m); }, 10)) << "quitting ends the watch";
    EXPECT_FALSE(exists(copy));
    spinFor(0.5);
    EXPECT_EQ(remote->host.writes(kFile), 2);
    EXPECT_TRUE(alerts->shown().empty());
}

// The poll may not have seen the last save when the editor quits: it is sent all the same.
TEST_F(EditingTest, TheLastSaveBeforeQuittingIsNotLost) {
    KWDocumentMonitor::setPollInterval(60);
    plan({{"rename", "last words\n"}, {"quit", ""}});
    KWFileRepPtr rep = file(kFile);
    rep->openDocument();
    auto m = KWDocumentMonitor::monitorForDoc(*rep);
    ASSERT_TRUE(m);
    ASSERT_TRUE(runUntil([&]() { return desktop.started(); }, 10));
    go(1);
    go(2);
    ASSERT_TRUE(runUntil([&]() { return remote->host.writes(kFile) == 1; }, 10));
    EXPECT_EQ(remote->host.contents(kFile), "last words\n");
}

TEST_F(EditingTest, ARefusedSaveBackKeepsTheCopyAndSaysSo) {
    remote->host.fail("write", kFile, "notes.txt: Permission denied");
    plan({{"write", "my changes\n"}, {"quit", ""}});
    KWFileRepPtr rep = file(kFile);
    auto m = openWatched(rep);
    ASSERT_TRUE(m);
    const std::string copy = copyPath(rep);
    go(1);
    ASSERT_TRUE(runUntil([&]() { return !failures().empty(); }, 10));
    EXPECT_NE(failures()[0].find("Permission denied"), std::string::npos) << failures()[0];
    go(2);
    ASSERT_TRUE(runUntil([&]() { return !listed(m); }, 10));
    EXPECT_EQ(readFile(copy), "my changes\n") << "the changes the host refused stay on this disk";
    EXPECT_TRUE(alerted(copy + " holds changes that were not saved back to testhost"));
    EXPECT_EQ(remote->host.contents(kFile), "first\n");
}

// A save made while a save back runs is sent once that one has ended, with the newer text.
TEST_F(EditingTest, ASaveDuringASaveBackFollowsIt) {
    remote->hold(47);
    plan({{"write", "one\n"}, {"write", "two\n"}, {"quit", ""}});
    KWFileRepPtr rep = file(kFile);
    auto m = openWatched(rep);
    ASSERT_TRUE(m);
    go(1);
    ASSERT_TRUE(remote->waitUntilHeld(47, 10));
    go(2);
    ASSERT_TRUE(runUntil([&]() { return done(2); }, 10));
    spinFor(0.6);  // polls that see the second save while the first is on its way
    remote->release(47);
    // The held one may have read either text; the one after it sends the newer.
    ASSERT_TRUE(runUntil([&]() { return remote->host.writes(kFile) == 2; }, 10));
    ASSERT_TRUE(runUntil([&]() { return KWProcessPanelManager::shared().rows().empty(); }, 10));
    EXPECT_EQ(remote->host.contents(kFile), "two\n");
    spinFor(0.6);
    EXPECT_EQ(remote->host.writes(kFile), 2) << "no save back more";
    EXPECT_FALSE(alerted("already in the process of being saved back"));
}

// An editor that saves in place truncates the file before it writes: a poll between the two
// must not send the empty file, nor the whole one twice.
TEST_F(EditingTest, ACopyStillBeingWrittenIsSentOnceWhole) {
    KWDocumentMonitor::setPollInterval(600);  // the passes are run by hand
    plan({{"quit", ""}});
    KWFileRepPtr rep = file(kFile);
    auto m = openWatched(rep);
    ASSERT_TRUE(m);
    const std::string copy = copyPath(rep);
    writeFile(copy, "");
    KWDocumentMonitor::monitorLoop();  // sees the truncated copy
    writeFile(copy, "written after the truncation\n");
    ASSERT_TRUE(runUntil([&]() { return remote->host.writes(kFile) == 1 && KWProcessPanelManager::shared().rows().empty(); }, 10));
    EXPECT_EQ(remote->host.contents(kFile), "written after the truncation\n");
    KWDocumentMonitor::monitorLoop();
    spinFor(0.5);
    EXPECT_EQ(remote->host.writes(kFile), 1) << "the whole file went once";
}

TEST_F(EditingTest, AnUnreadableCopyIsGivenUpOnTheSeventhPollInARow) {
    KWDocumentMonitor::setPollInterval(600);  // the passes are run by hand
    plan({{"quit", ""}});
    KWFileRepPtr rep = file(kFile);
    auto m = openWatched(rep);
    ASSERT_TRUE(m);
    const std::string copy = copyPath(rep), aside = copy + ".aside";
    auto polls = [&](int n) {
        for (int i = 0; i < n; ++i) KWDocumentMonitor::monitorLoop();
    };
    fs::rename(copy, aside);
    polls(6);
    EXPECT_EQ(m->monitorStatus(), KWDocumentMonitor::Monitored);
    fs::rename(aside, copy);
    polls(1);
    EXPECT_EQ(m->closeCount(), 0) << "a readable poll starts the count again";
    fs::rename(copy, aside);
    polls(7);
    EXPECT_EQ(m->monitorStatus(), KWDocumentMonitor::Closed);
    polls(1);
    EXPECT_FALSE(listed(m));
}

TEST_F(EditingTest, ClosingTheConnectionEndsTheWatch) {
    for (bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "a change not yet sent" : "nothing changed");
        KWDocumentMonitor::setPollInterval(600);
        auto doc = std::make_shared<TestRemoteDocument>(changed ? "changed" : "calm");
        doc->host.file("/home/me/n.txt", "text\n");
        doc->setUpTree();
        ASSERT_TRUE(doc->load("/home/me"));
        plan({{"quit", ""}});
        KWFileRepPtr rep = doc->rep("/home/me/n.txt");
        auto m = openWatched(rep);
        ASSERT_TRUE(m);
        const std::string copy = copyPath(rep);
        if (changed) writeFile(copy, "edited here\n");
        doc->closeConnection();
        EXPECT_EQ(m->monitorStatus(), KWDocumentMonitor::Closed);
        KWDocumentMonitor::setPollInterval(0.1);
        KWDocumentMonitor::monitorLoop();
        ASSERT_TRUE(runUntil([&]() { return !listed(m); }, 10));
        EXPECT_EQ(exists(copy), changed);
        EXPECT_EQ(alerted("holds changes that were not saved back to changed"), changed);
        go(1);
        ASSERT_TRUE(runUntil([&]() { return KWThreadArgument::poolSize() == 0 || !KWThreadArgument::anyRunning(); }));
    }
}

// The members of a selection each get a copy and a monitor of their own, and are watched
// only when the connection watches its documents.
TEST_F(EditingTest, SelectionMembersAreWatchedOnlyWhenTheConnectionWatches) {
    remote->host.file("/home/me/a.txt", "a\n");
    remote->host.file("/home/me/b.txt", "b\n");
    remote->host.mkdir("/home/me/dir");
    ASSERT_TRUE(remote->load("/home/me"));
    // Each editor ends at once: the watch goes on as for a copy handed to a running editor.
    plan({{"quit", ""}});
    go(1);
    for (int watching : {1, 0}) {
        SCOPED_TRACE(watching ? "watching" : "not watching");
        remote->setMonitoresDocs(watching);
        auto a = file("/home/me/a.txt"), b = file("/home/me/b.txt");
        auto selection = remote->newMultipleRep({a, b, file("/home/me/dir")});
        alerts->script({kw::AlertAlternate});  // "Open the others"
        selection->openDocument();
        ASSERT_TRUE(runUntil([&]() { return exists(copyPath(a)) && exists(copyPath(b)); }, 10));
        EXPECT_FALSE(exists(kwdocs::copyPathForRep(*file("/home/me/dir"))->path)) << "only the openable members are copied";
        ASSERT_TRUE(runUntil([&]() { return KWDocumentMonitor::monitors().size() == (watching ? 2u : 0u); }, 10));
        writeFile(copyPath(a), "a changed\n");
        if (watching)
            EXPECT_TRUE(runUntil([&]() { return remote->host.writes("/home/me/a.txt") == 1; }, 10));
        else
            spinFor(1);
        ASSERT_TRUE(runUntil([]() { return KWProcessPanelManager::shared().rows().empty(); }, 10));
        EXPECT_EQ(remote->host.contents("/home/me/a.txt"), watching ? "a changed\n" : "a\n");
        EXPECT_EQ(remote->host.writes("/home/me/b.txt"), 0);
        EXPECT_TRUE(exists(copyPath(b))) << "an unwatched copy stays until the next start";
        for (const auto& m : KWDocumentMonitor::monitors()) m->documentClosed(0);
        ASSERT_TRUE(runUntil([]() { return KWDocumentMonitor::monitors().empty(); }, 10));
        remote->host.file("/home/me/a.txt", "a\n");
    }
}

TEST_F(EditingTest, OpeningTwiceStartsOneCopyAndReopeningFetchesAFreshOne) {
    plan({{"quit", ""}});
    go(1);
    KWFileRepPtr rep = file(kFile);
    rep->openDocument();
    rep->openDocument();
    auto m = KWDocumentMonitor::monitorForDoc(*rep);
    ASSERT_TRUE(m);
    ASSERT_TRUE(runUntil([&]() { return m->monitorStatus() == KWDocumentMonitor::Monitored; }, 10));
    auto started = remote->startedOps();
    EXPECT_EQ(std::count(started.begin(), started.end(), 44), 1);
    remote->host.file(kFile, "changed on the host\n", 0640);
    ASSERT_TRUE(runUntil([]() { return KWProcessPanelManager::shared().rows().empty(); }, 10));
    rep->openDocument();
    ASSERT_TRUE(runUntil([&]() { return readFile(copyPath(rep)) == "changed on the host\n"; }, 10));
    EXPECT_EQ(KWDocumentMonitor::monitorForDoc(*rep), m) << "the same monitor watches the fresh copy";
}

// Which application opens a copy: the desktop's for its type, else the one for hidden
// files; also when the desktop would hand it to its terminal, and for remote programs.
TEST_F(EditingTest, TheApplicationForACopy) {
    desktop.application("kw-terminal", "\"" + scriptedEditor() + "\" %f", "text/x-log", "Terminal=true\n");
    plan({{"quit", ""}});
    go(1);
    remote->host.file("/home/me/.profile", "x\n");
    remote->host.file("/home/me/.blob", std::string("\x7f\x45\x4c\x46\x02\x01\x01\x00", 8));
    remote->host.file("/home/me/run.txt", "echo\n", 0755);
    remote->host.file("/home/me/app.log", "log\n");
    ASSERT_TRUE(remote->load("/home/me"));
    struct Case {
        const char* path;
        std::string app;
    } cases[] = {
        {kFile, "kw-scripted"},
        {"/home/me/.profile", "kw-scripted"},      // hidden, but the desktop has an application for its type
        {"/home/me/.blob", scriptedEditor()},       // hidden, and no application of its own
        {"/home/me/run.txt", scriptedEditor()},     // a program on the host
        {"/home/me/app.log", scriptedEditor()},     // the desktop's choice runs in a terminal
    };
    for (const auto& c : cases) {
        auto m = openWatched(file(c.path));
        ASSERT_TRUE(m) << c.path;
        EXPECT_EQ(m->appName(), c.app) << c.path;
    }
}

TEST_F(EditingTest, AnApplicationThatFailsAtOnceSaysSo) {
    desktop.application("kw-broken", "/bin/false %f", "text/plain");
    desktop.setDefault("text/plain", "kw-broken");
    KWFileRepPtr rep = file(kFile);
    rep->openDocument();
    auto m = KWDocumentMonitor::monitorForDoc(*rep);
    ASSERT_TRUE(m);
    ASSERT_TRUE(runUntil([&]() { return !listed(m); }, 10));
    EXPECT_TRUE(alerted("Workspace failed to open " + copyPath(rep)));
    EXPECT_FALSE(exists(copyPath(rep)));
}

// A single-instance application: a second start hands its file to the process that runs and
// ends at once. The handed copy is saved back while that process runs and goes when it quits.
TEST_F(EditingTest, ACopyHandedToTheRunningApplicationEndsWithIt) {
    TempDir bin;
    const std::string app = bin.file("single.sh");
    writeFile(app, "#!/bin/sh\n"
                   "[ -e \"$KW_EDITOR_DIR/running\" ] && exit 0\n"
                   ": > \"$KW_EDITOR_DIR/running\"\n"
                   "exec \"" + scriptedEditor() + "\" \"$1\"\n");
    ::chmod(app.c_str(), 0755);
    desktop.application("kw-single", "\"" + app + "\" %f", "text/plain");
    desktop.setDefault("text/plain", "kw-single");
    std::vector<KWDocumentMonitor::Ptr> handed;
    KWDocumentMonitor::setHandOverHandler([&](const KWDocumentMonitor::Ptr& m) { handed.push_back(m); });
    const std::string other = "/home/me/other.txt";
    remote->host.file(other, "other\n", 0640);
    ASSERT_TRUE(remote->load("/home/me"));
    // The running one saves its own file too: a program that ends at once with its file
    // unchanged would pass for one that handed it on.
    plan({{"write", "first edited\n"}, {"quit", ""}});

    auto first = openWatched(file(kFile));
    ASSERT_TRUE(first);
    ASSERT_TRUE(runUntil([&]() { return desktop.started(); }, 10));
    auto second = openWatched(file(other));
    ASSERT_TRUE(second);
    ASSERT_TRUE(runUntil([&]() { return !handed.empty(); }, 10)) << "the second start hands its file over";
    EXPECT_EQ(handed.front(), second);

    const std::string copy = copyPath(file(other));
    writeFile(copy + ".new", "edited in the running one\n");
    fs::rename(copy + ".new", copy);
    ASSERT_TRUE(runUntil([&]() { return remote->host.writes(other) == 1 && KWProcessPanelManager::shared().rows().empty(); }, 10));
    EXPECT_EQ(remote->host.contents(other), "edited in the running one\n");
    EXPECT_TRUE(listed(second)) << "the handed copy is watched while its application runs";

    go(1);
    ASSERT_TRUE(runUntil([&]() { return remote->host.writes(kFile) == 1 && KWProcessPanelManager::shared().rows().empty(); }, 10));
    go(2);
    ASSERT_TRUE(runUntil([&]() { return !listed(first) && !listed(second); }, 10)) << "quitting ends both watches";
    EXPECT_FALSE(exists(copy));
    EXPECT_FALSE(exists(copyPath(file(kFile))));
    EXPECT_EQ(remote->host.writes(other), 1);
    EXPECT_TRUE(alerts->shown().empty());
}

TEST_F(EditingTest, ACopyThatCannotBeFetchedEndsTheOpening) {
    remote->host.fail("read", kFile, "notes.txt: Permission denied");
    KWFileRepPtr rep = file(kFile);
    rep->openDocument();
    auto m = KWDocumentMonitor::monitorForDoc(*rep);
    ASSERT_TRUE(m);
    ASSERT_TRUE(runUntil([&]() { return !listed(m); }, 10));
    EXPECT_FALSE(failures().empty());
    EXPECT_FALSE(exists(copyPath(rep)));
    EXPECT_FALSE(desktop.started()) << "no application for a copy that never came";
}

// ---- Where copies go -----------------------------------------------------------------------

TEST(DocumentPaths, NamesFromAServerBecomeOneHarmlessComponent) {
    struct Case {
        std::string name, component;
    } cases[] = {
        {"plain", "plain"}, {"..", "%2E%2E"}, {".", "%2E"}, {"", "%"}, {"a/b", "a%2Fb"},
        {"50%", "50%25"}, {"a%2Fb", "a%252Fb"}, {std::string("n\0l", 3), "n%00l"}, {"...", "..."}, {".hidden", ".hidden"},
    };
    std::set<std::string> made;
    for (const auto& c : cases) {
        EXPECT_EQ(kwdocs::localComponent(c.name), c.component) << c.name;
        made.insert(kwdocs::localComponent(c.name));
    }
    EXPECT_EQ(made.size(), std::size(cases)) << "different names stay different";
}

TEST_F(EditingTest, HostileDirectoriesStayInsideTheDocumentRoot) {
    // A host that lists directories named "..", "." and with a slash.
    KWFileRepPtr dir = remote->rootRep();
    for (const char* name : {"..", ".", "a/..", ".."}) {
        KWFileRepPtr next = remote->newDirectoryRep(KWTypeDirectory, name);
        dir->addFileRep(next);
        next->setParent(dir.get());
        dir = next;
    }
    KWFileRepPtr leaf = remote->newFileRep(KWTypeFile, "f.txt");
    dir->addFileRep(leaf);
    leaf->setParent(dir.get());
    auto copy = kwdocs::copyPathForRep(*leaf);
    ASSERT_TRUE(copy);
    const std::string root = KWDocumentMonitor::documentRootDirectory();
    EXPECT_EQ(copy->path, root + "/testhost@me@TEST/%2E%2E/%2E/a%2F../%2E%2E/f.txt");
    std::string error;
    ASSERT_TRUE(kwdocs::makeCopyDirectory(copy->directory, &error)) << error;
    EXPECT_TRUE(kwdocs::isInsideDocumentRoot(copy->directory));

    // A file's own name is what the transfer writes: one that is no local name is refused.
    KWFileRepPtr bad = remote->newFileRep(KWTypeFile, "..");
    bad->setPermissions(0644);
    remote->homeDirectoryRep()->addFileRep(bad);
    bad->setParent(remote->homeDirectoryRep().get());
    EXPECT_FALSE(kwdocs::copyPathForRep(*bad));
    bad->openDocument();
    EXPECT_TRUE(alerted("cannot be the name of a local file"));
    EXPECT_TRUE(KWDocumentMonitor::monitors().empty());
}

TEST_F(EditingTest, ALinkInTheWayIsNeverFollowed) {
    TempDir outside;
    const std::string root = KWDocumentMonitor::documentRootDirectory();
    fs::create_directories(root);
    fs::create_directory_symlink(outside.path(), root + "/testhost@me@TEST");
    KWFileRepPtr rep = file(kFile);
    rep->openDocument();
    EXPECT_TRUE(alerted("Cannot create " + root + "/testhost@me@TEST/home/me on Local Host, Document Opening Aborted"));
    EXPECT_TRUE(fs::is_empty(outside.path())) << "nothing was made through the link";
    EXPECT_TRUE(KWDocumentMonitor::monitors().empty());
}

TEST_F(EditingTest, StartUpCleaningTouchesOnlyTheDocumentRoot) {
    TempDir outside;
    writeFile(outside.file("precious"), "keep\n");
    const std::string temp = kw::privateTempDirectory();
    const std::string root = KWDocumentMonitor::documentRootDirectory();
    fs::create_directories(root + "/host@u@SSH/srv");
    writeFile(root + "/host@u@SSH/srv/old.txt", "left over\n");
    fs::create_directory_symlink(outside.path(), root + "/link");
    writeFile(temp + "/other-file", "not ours\n");
    EXPECT_FALSE(KWDocumentMonitor::cleanTempDirectoryForFSRep(nullptr));
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_TRUE(fs::is_empty(root));
    EXPECT_EQ(readFile(outside.file("precious")), "keep\n");
    EXPECT_EQ(readFile(temp + "/other-file"), "not ours\n");

    // One connection's copies.
    fs::create_directories(root + "/testhost@me@TEST/home");
    fs::create_directories(root + "/elsewhere@me@TEST");
    EXPECT_FALSE(KWDocumentMonitor::cleanTempDirectoryForFSRep(remote.get()));
    EXPECT_FALSE(exists(root + "/testhost@me@TEST"));
    EXPECT_TRUE(exists(root + "/elsewhere@me@TEST"));
}

}  // namespace
}  // namespace kwtest
