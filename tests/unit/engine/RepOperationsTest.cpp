// What a rep does when the user acts on it, through the test protocol: each command becomes
// an operation in the process panel, runs on a worker, and its result updates the tree.
#include "EngineTest.h"

#include "model/KWMultipleRep.h"

namespace kwtest {
namespace {

// Counts the status notifications of one rep.
struct StatusWatcher {
    // The observer is registered under this object's address, and the callback keeps that address
    // too, so a watcher must stay where it was built. Passing the rep as sender leaves out
    // notifications about other reps.
    explicit StatusWatcher(const KWFileRepPtr& rep) {
        kw::privateNotificationCenter().addObserver(this, rep->statusNotificationName(), rep.get(),
                                                    [this](const kw::Notification&) { ++count; });
    }
    // Removal goes by the same address as the registration. Without it the callback would write to
    // a counter that no longer exists.
    ~StatusWatcher() { kw::privateNotificationCenter().removeObserver(this); }
    int count = 0;
};

class RepOperationsTest : public EngineTest {
protected:
    std::shared_ptr<TestRemoteDocument> doc = std::make_shared<TestRemoteDocument>();
    std::shared_ptr<TestViewer> viewer = std::make_shared<TestViewer>();
    KWFileRepPtr home;

    // The host gets its files before the tree is set up and loaded. The load of /home/me is itself
    // an operation, so each test begins with one entry, a 3, in startedOps. The counts in later
    // checks include it.
    void SetUp() override {
        EngineTest::SetUp();
        doc->host.file("/home/me/a", "alpha");
        doc->host.file("/home/me/b", "beta");
        doc->host.mkdir("/home/me/sub");
        doc->host.file("/home/me/sub/x", "x");
        doc->setUpTree();
        doc->addViewer(viewer);
        home = doc->homeDirectoryRep();
        ASSERT_TRUE(doc->load("/home/me"));
    }

    // Looks in the tree as it stands now and answers null for a name that is not there. After a
    // rename it finds the same rep under the new name.
    KWFileRepPtr child(const std::string& name) const { return home->fileWithName(name); }
    // Waits until no operation of the document runs.
    bool settle() const {
        // The document's own count and the worker records are both asked, so a result still on its
        // way keeps the wait going.
        return runUntil([&]() { return doc->numOps() == 0 && !KWThreadArgument::anyRunning(); });
    }
    // Sorted, so the checks do not depend on the order in which the directory keeps its children.
    std::vector<std::string> names(const KWFileRepPtr& dir) const {
        std::vector<std::string> out;
        for (const auto& r : dir->fileArray()) out.push_back(r->filename());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(RepOperationsTest, LoadingADirectoryListsItAndAnnouncesIt) {
    auto sub = child("sub");
    ASSERT_TRUE(sub);
    // Loading the home made a rep for sub but did not read what is inside it.
    EXPECT_EQ(sub->repStatus(), KWStatusInvalid);
    StatusWatcher watch(sub);
    // validate answers 0 when a load is under way, 1 when there is nothing to load and -1 when the
    // load could not start. All three answers are checked in this file.
    EXPECT_EQ(sub->validate(), 0);
    // The status and the panel row are there as soon as validate returns, before settle lets the
    // event loop run.
    EXPECT_EQ(sub->repStatus(), KWStatusLoading);
    ASSERT_EQ(manager().rows().size(), 1u);
    EXPECT_EQ(manager().rows()[0]->displayString(), "Loading Directory testhost:sub");
    EXPECT_EQ(viewer->messages.back(), "Loading Directory...");
    ASSERT_TRUE(settle());
    EXPECT_EQ(sub->repStatus(), KWStatusValid);
    EXPECT_EQ(names(sub), std::vector<std::string>{"x"});
    EXPECT_EQ(sub->fileWithName("x")->fSize(), 1);
    // A lower bound: the test asks that the change is announced, not how many times.
    EXPECT_GE(watch.count, 1);
    EXPECT_TRUE(manager().rows().empty());
    EXPECT_EQ(viewer->messages.back(), "");
    // The handle lent to the operation has come back to the document by the time it is settled.
    EXPECT_EQ(doc->handlesLent(), 0);
    EXPECT_EQ(child("a")->validate(), 1);  // a file has nothing to load
}

TEST_F(RepOperationsTest, ASecondLoadOfTheSameDirectoryStartsNothing) {
    auto sub = child("sub");
    // Operation 3 is the directory load. The hold must be set before validate, or the worker could
    // be through before the second request is made.
    doc->hold(3);
    sub->validate();
    ASSERT_TRUE(doc->waitUntilHeld(3));
    sub->setRepStatus(KWStatusInvalid, false);  // even when asked again from scratch
    EXPECT_EQ(sub->validate(), 0);
    // The second validate answers 0 like the first but adds no row, and puts the status back to
    // loading. The load already running serves both requests.
    EXPECT_EQ(manager().rows().size(), 1u);
    EXPECT_EQ(sub->repStatus(), KWStatusLoading);
    doc->release(3);
    ASSERT_TRUE(settle());
    EXPECT_EQ(doc->startedOps(), (std::vector<int>{3, 3}));  // the home, and sub once
    EXPECT_EQ(sub->repStatus(), KWStatusValid);
}

TEST_F(RepOperationsTest, AFailedLoadClassifiesTheError) {
    // The status follows from the error text: "Permission denied" gives unreadable, "No such file
    // or directory" gives deleted, and a text with neither, such as "ls: network down", gives
    // failed.
    struct Case {
        std::string error;
        int status;
    } cases[] = {{"ls: sub: Permission denied", KWStatusUnreadable}, {"ls: sub: No such file or directory", KWStatusDeleted},
                 {"ls: network down", KWStatusFailed}};
    for (const Case& c : cases) {
        doc->host.fail("list", "/home/me/sub", c.error);
        auto sub = child("sub");
        ASSERT_TRUE(sub) << c.error;
        // Back to invalid, so that validate starts a load whatever status the rep had.
        sub->setRepStatus(KWStatusInvalid, false);
        sub->validate();
        ASSERT_TRUE(settle());
        EXPECT_EQ(sub->repStatus(), c.status) << c.error;
        EXPECT_TRUE(panel->questions().empty()) << "a failed load shows no warning of its own";
        doc->host.clearFailures();
        // Reading the home again gives the next round a sub to find, even after the round that
        // left it marked as deleted. The failure is cleared first so that it does not reach into
        // the next case.
        ASSERT_TRUE(doc->load("/home/me"));
    }
}

TEST_F(RepOperationsTest, DeletingAsksFirstAndForgetsTheRepOnlyWhenDone) {
    auto a = child("a");
    // In this alert the default button destroys and the alternate one cancels. The overwrite
    // question of a rename has them the other way round.
    alerts->script({kw::AlertAlternate});  // Cancel
    a->fileOp(16, a);
    EXPECT_EQ(alertMessages(), std::vector<std::string>{"Do you really want to destroy /home/me/a ?"});
    EXPECT_EQ(alerts->shown()[0].defaultButton, "Destroy");
    // A cancelled delete ends before an operation is made, so there is no row to wait for.
    EXPECT_TRUE(manager().rows().empty());

    alerts->script({kw::AlertDefault});
    a->fileOp(16, a);
    EXPECT_FALSE(a->isDeleted());  // not before the host said so
    ASSERT_TRUE(settle());
    EXPECT_TRUE(a->isDeleted());
    EXPECT_FALSE(doc->host.exists("/home/me/a"));
    EXPECT_EQ(names(home), (std::vector<std::string>{"b", "sub"}));  // the directory was read again

    // Now the host refuses. The rep stays undeleted, and the host's text is shown in the process
    // panel, after a line break.
    doc->host.fail("remove", "/home/me/b", "rm: b: Permission denied");
    auto b = child("b");
    b->fileOp(16, b);
    ASSERT_TRUE(settle());
    EXPECT_FALSE(b->isDeleted());
    ASSERT_EQ(panel->questionTexts().size(), 1u);
    EXPECT_EQ(panel->questionTexts()[0], "\nrm: b: Permission denied");
    EXPECT_TRUE(doc->host.exists("/home/me/b"));
}

TEST_F(RepOperationsTest, DeletingADirectoryRemovesItsTree) {
    auto sub = child("sub");
    alerts->script({kw::AlertDefault});
    sub->fileOp(16, sub);
    ASSERT_TRUE(settle());
    EXPECT_FALSE(doc->host.exists("/home/me/sub"));
    EXPECT_TRUE(sub->isDeleted());
    auto journal = doc->journal();
    // Gives the place of the first equal line, or the journal's length when there is none. If x
    // had not been removed, its place would be the length and the comparison below would fail.
    auto at = [&](const std::string& line) { return std::find(journal.begin(), journal.end(), line) - journal.begin(); };
    // The content goes before the directory that holds it.
    EXPECT_LT(at("rm /home/me/sub/x"), at("rm /home/me/sub"));
}

// A protocol that cannot start the work: only the bookkeeping runs, never the success path.
TEST_F(RepOperationsTest, ACommandThatCannotStartLeavesEverythingAsItWas) {
    // From here on the protocol refuses to start operations. The load in SetUp ran before this, so
    // the tree is already filled.
    doc->hooksStart = false;
    auto a = child("a");
    auto sub = child("sub");
    struct Case {
        const char* what;
        std::function<void()> command;
    } cases[] = {
        {"delete", [&]() {
             // Deleting asks first. Without a confirmation the command would end at the question
             // and not reach the refused start.
             alerts->script({kw::AlertDefault});
             a->fileOp(16, a);
         }},
        {"rename", [&]() { a->changeNameTo("renamed"); }},
        {"new folder", [&]() { home->fileOp(19, home, viewer); }},
        {"new file", [&]() { home->fileOp(36, home, viewer); }},
        {"duplicate", [&]() { a->fileOp(18, a, viewer); }},
        {"permissions", [&]() { a->setPerms(0600, 0, 0, 1, 1); }},
        {"group", [&]() { a->setGroup("staff"); }},
        {"size", [&]() { sub->getSizeInfo(); }},
    };
    // The cases run one after another on the same tree, so something left by one command would
    // also show in the checks of the next. The name list would reveal a placeholder that a new
    // folder, new file or duplicate had put in and not taken out.
    for (const Case& c : cases) {
        c.command();
        EXPECT_TRUE(manager().rows().empty()) << c.what;
        EXPECT_EQ(doc->numOps(), 0) << c.what;
        EXPECT_EQ(names(home), (std::vector<std::string>{"a", "b", "sub"})) << c.what;
        EXPECT_FALSE(a->isDeleted()) << c.what;
        EXPECT_EQ(a->filename(), "a") << c.what;
    }
    // Viewers hear of finished commands only, and none of these was.
    EXPECT_TRUE(viewer->finished.empty());
    EXPECT_TRUE(doc->startedOps().size() == 1);  // the first load only
    // A load that cannot start answers -1, and the status is invalid again rather than stuck at
    // loading, so a later validate can try once more.
    EXPECT_EQ(sub->validate(), -1);
    EXPECT_EQ(sub->repStatus(), KWStatusInvalid);
    EXPECT_TRUE(manager().rows().empty());
}

TEST_F(RepOperationsTest, RenameRefusesNamesThatCannotBeOne) {
    auto a = child("a");
    // The name with a zero byte in it needs its length of 8 (three letters, the zero, four
    // letters). Without the length the string would end at the zero and be the acceptable name
    // "nul".
    for (const std::string& name : {std::string("x/y"), std::string(""), std::string("."), std::string(".."),
                                    std::string("nul\0byte", 8)}) {
        alerts->clear();
        // changeNameTo answers 0 when no rename was started and 1 when one was. Each refused name
        // brings exactly one alert.
        EXPECT_EQ(a->changeNameTo(name), 0) << name;
        EXPECT_EQ(alerts->shown().size(), 1u) << name;
    }
    EXPECT_TRUE(manager().rows().empty());
    EXPECT_EQ(a->filename(), "a");
    // Just the load of the home: no refused name got as far as an operation.
    EXPECT_EQ(doc->startedOps().size(), 1u);
}

TEST_F(RepOperationsTest, RenameAsksBeforeTakingAnExistingName) {
    auto a = child("a");
    // Cancel is the default here, so confirming the alert without reading it does not destroy the
    // other file.
    alerts->script({kw::AlertDefault});  // Cancel
    EXPECT_EQ(a->changeNameTo("b"), 0);
    ASSERT_EQ(alerts->shown().size(), 1u);
    EXPECT_EQ(alerts->shown()[0].message, "b already exist!");
    EXPECT_EQ(alerts->shown()[0].defaultButton, "Cancel");
    EXPECT_EQ(alerts->shown()[0].alternateButton, "Overwrite");
    EXPECT_TRUE(manager().rows().empty());

    alerts->script({kw::AlertAlternate});  // Overwrite
    // The answer 1 tells that the rename has begun. Host and tree are checked after settle.
    EXPECT_EQ(a->changeNameTo("b"), 1);
    ASSERT_TRUE(settle());
    EXPECT_EQ(doc->host.contents("/home/me/b"), "alpha");
    EXPECT_EQ(a->filename(), "b");
    // The rep that was a is now the one found under b: the same object, not a new one made for the
    // name.
    EXPECT_EQ(child("b"), a);
}

TEST_F(RepOperationsTest, RenameMovesTheRepUnderItsNewName) {
    auto a = child("a");
    // The two bytes C3 A9 are one accented letter in UTF-8. The l that follows ends the hex
    // escape; a letter from a to f there would be read as part of it.
    EXPECT_EQ(a->changeNameTo("h\xC3\xA9llo"), 1);
    // Already true before the host has answered, whereas the new filename is checked after settle.
    EXPECT_TRUE(a->isUpperAscii());
    ASSERT_TRUE(settle());
    EXPECT_EQ(a->filename(), "h\xC3\xA9llo");
    EXPECT_EQ(child("h\xC3\xA9llo"), a);
    EXPECT_EQ(child("a"), nullptr);
    EXPECT_TRUE(doc->host.exists("/home/me/h\xC3\xA9llo"));

    // The new name is the host's bytes, sent as they are, even where they are no text.
    EXPECT_EQ(a->changeNameTo("x\xFF"), 1);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(doc->host.exists("/home/me/x\xFF"));
    EXPECT_EQ(child("x\xFF"), a);
    // The byte FF cannot occur in UTF-8, so the displayed name has the replacement character
    // U+FFFD there, which is EF BF BD. The filename keeps the raw byte, as the lookup above shows.
    EXPECT_EQ(a->displayName(), "x\xEF\xBF\xBD");
}

TEST_F(RepOperationsTest, AFailureWithoutATextShowsTheTitleFailed) {
    // No data and empty data both fall back to the operation's title with "Failed". A single
    // character shows nothing at all. The last text is 13 bytes long, 8 before the zero byte and 4
    // after it, and is shown up to the zero: "mv: busy".
    struct Case {
        int op;
        KWData data;
        std::string warning;  // empty: none
    } cases[] = {
        {10, std::nullopt, "Renaming Failed"},
        {10, std::string(""), "Renaming Failed"},
        {10, std::string("x"), ""},  // one character is no message
        {10, std::string("mv: busy\0junk", 13), "mv: busy"},
    };
    auto b = child("b");
    for (const Case& c : cases) {
        // Emptied in each round, so that the questions counted below come from this case.
        panel->clear();
        // Makes operation 10, the rename, end with code 2 and the data of the case. Code 2 is a
        // failure, so b must still have its old name at the end of the round.
        doc->forceResult(10, 2, c.data);
        b->changeNameTo("c");
        ASSERT_TRUE(settle());
        if (c.warning.empty()) {
            EXPECT_TRUE(panel->questions().empty());
        } else {
            ASSERT_EQ(panel->questions().size(), 1u);
            EXPECT_EQ(panel->questions()[0].infoText, c.warning);
            EXPECT_EQ(panel->questions()[0].buttons[0], "OK");
        }
        EXPECT_EQ(b->filename(), "b");
    }
}

TEST_F(RepOperationsTest, ResultSixLeavesTheRepLoadedWithErrors) {
    auto sub = child("sub");
    // Loaded first, so sub starts out valid and the status checked below can come only from the
    // forced result.
    ASSERT_TRUE(doc->load("/home/me/sub"));
    // Operation 8 is the change of permissions. Unlike a plain failure with code 2, code 6 also
    // changes the status of the rep it was run on.
    doc->forceResult(8, 6, std::string("No connection to testhost"));
    sub->setPerms(0700, 1, 0, 1, 1);
    ASSERT_TRUE(settle());
    EXPECT_EQ(sub->repStatus(), KWStatusLoadedWithErrors);
    ASSERT_EQ(panel->questionTexts().size(), 1u);
    EXPECT_EQ(panel->questionTexts()[0], "No connection to testhost");
}

TEST_F(RepOperationsTest, PermissionsApplyRecursively) {
    auto sub = child("sub");
    // The 1 after the mode asks for the whole tree; the call for the file a passes 0 there. The
    // contents of sub are not loaded at this point, so x gets its mode without having had a rep in
    // the tree.
    sub->setPerms(0700, 1, 0, 1, 1);
    ASSERT_TRUE(settle());
    EXPECT_EQ(doc->host.mode("/home/me/sub"), 0700);
    EXPECT_EQ(doc->host.mode("/home/me/sub/x"), 0700);
    child("a")->setPerms(0600, 0, 0, 1, 1);
    ASSERT_TRUE(settle());
    EXPECT_EQ(doc->host.mode("/home/me/a"), 0600);
    EXPECT_EQ(child("a")->permissions(), 0600);  // read again
}

TEST_F(RepOperationsTest, NewFoldersGetFreeNamesAndShowAtOnce) {
    home->fileOp(19, home, viewer);
    EXPECT_NE(child("NewFolder"), nullptr);  // before the host made it
    ASSERT_TRUE(settle());
    // NewFolder is taken by now, so the second folder gets the number 1 after its name.
    home->fileOp(19, home, viewer);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(doc->host.isDirectory("/home/me/NewFolder"));
    EXPECT_TRUE(doc->host.isDirectory("/home/me/NewFolder1"));
    ASSERT_EQ(viewer->finished.size(), 2u);
    EXPECT_EQ(viewer->finished[0].targetRep->filename(), "NewFolder");
    EXPECT_EQ(viewer->finished[1].targetRep->filename(), "NewFolder1");
    // A folder just made is to be selected in the viewer. A duplicate is reported with this flag
    // off.
    EXPECT_TRUE(viewer->finished[1].targetNeedsSelect);
    home->fileOp(36, home, viewer);
    ASSERT_TRUE(settle());
    EXPECT_EQ(doc->host.contents("/home/me/NewFile"), "");
}

TEST_F(RepOperationsTest, AFailedNewFolderTakesItsPlaceholderAway) {
    doc->host.fail("mkdir", "/home/me/NewFolder", "mkdir: Permission denied");
    home->fileOp(19, home, viewer);
    // Fetched before settle, while the placeholder is still in the tree. The pointer held here
    // keeps the rep alive after its removal, so that it can still be asked whether it is deleted.
    auto placeholder = child("NewFolder");
    ASSERT_NE(placeholder, nullptr);
    ASSERT_TRUE(settle());
    EXPECT_EQ(child("NewFolder"), nullptr);
    EXPECT_TRUE(placeholder->isDeleted());
    // The viewer is not told of a folder that was not made. The user learns of it from the panel.
    EXPECT_TRUE(viewer->finished.empty());
    ASSERT_EQ(panel->questionTexts().size(), 1u);
    EXPECT_EQ(panel->questionTexts()[0], "\nmkdir: Permission denied");
}

TEST_F(RepOperationsTest, DuplicatesAreNamedCopyOf) {
    // The older copy is put on the host and the home read again, so that the tree knows the name
    // is taken before a free one is looked for.
    doc->host.file("/home/me/CopyOfa", "older copy");
    ASSERT_TRUE(doc->load("/home/me"));
    auto a = child("a");
    // CopyOfa exists, so the prefix is added once more. Duplicates get no numbers, unlike new
    // folders.
    EXPECT_EQ(a->duplicateName(), "CopyOfCopyOfa");
    a->fileOp(18, a, viewer);
    ASSERT_TRUE(settle());
    EXPECT_EQ(doc->host.contents("/home/me/CopyOfCopyOfa"), "alpha");
    EXPECT_EQ(doc->host.contents("/home/me/CopyOfa"), "older copy");
    ASSERT_EQ(viewer->finished.size(), 1u);
    EXPECT_FALSE(viewer->finished[0].targetNeedsSelect);

    // The plain name comes first, then 1, 2 and so on until one is free. With NewFolder,
    // NewFolder1 and NewFolder2 present the answer is NewFolder3. With NewFolder1 alone the plain
    // name is still free and is taken.
    struct Case {
        std::vector<std::string> existing;
        std::string name;
    } cases[] = {{{}, "NewFolder"}, {{"NewFolder"}, "NewFolder1"}, {{"NewFolder", "NewFolder1", "NewFolder2"}, "NewFolder3"},
                 {{"NewFolder1"}, "NewFolder"}};
    for (const Case& c : cases) {
        // These directories are built by hand and do not exist on the host: the free name is found
        // from the children in the tree.
        auto dir = doc->newDirectoryRep(KWTypeDirectory, "d");
        for (const auto& n : c.existing) dir->addFileRep(doc->newFileRep(KWTypeFile, n));
        EXPECT_EQ(KWFileRep::newNameForBase("NewFolder", *dir), c.name);
    }
}

// ---- Selections

class SelectionTest : public RepOperationsTest {
protected:
    // The home now holds a to e, sub and t. Of the five files, b and d also exist in t with other
    // contents, so a copy of all five meets exactly two conflicts. The home is loaded before t, so
    // that t has a rep by then.
    void SetUp() override {
        RepOperationsTest::SetUp();
        for (const char* n : {"c", "d", "e"}) doc->host.file(std::string("/home/me/") + n, n);
        doc->host.mkdir("/home/me/t");
        doc->host.file("/home/me/t/b", "old b");
        doc->host.file("/home/me/t/d", "old d");
        ASSERT_TRUE(doc->load("/home/me"));
        ASSERT_TRUE(doc->load("/home/me/t"));
    }
    // Keeps the order of the names. Each must exist in the home directory, or a null rep gets into
    // the list.
    std::shared_ptr<KWMultipleRep> select(const std::vector<std::string>& names) {
        std::vector<KWFileRepPtr> reps;
        for (const auto& n : names) reps.push_back(child(n));
        return doc->newMultipleRep(reps);
    }
};

TEST_F(SelectionTest, NamesPathsAndWhatAllMembersAllow) {
    // There is no empty selection: without members the answer is null.
    EXPECT_EQ(doc->newMultipleRep({}), nullptr);
    auto sel = select({"a", "b", "c"});
    EXPECT_EQ(sel->filename(), "3 items");
    // The path is made up from the common directory and the count. It names nothing on the host.
    EXPECT_EQ(sel->fullPath(), "/home/me/3 items");
    EXPECT_EQ(sel->fileType(), KWTypeMultiple);
    EXPECT_EQ(sel->fileCount(), 3);
    EXPECT_EQ(sel->fileNameArray(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(sel->assembleFileNames(), "a b c");
    // The saved state has the path of the first member, not the made-up one.
    EXPECT_EQ(sel->stateDict().string("RepFullPath"), "/home/me/a");
    EXPECT_TRUE(sel->isReadable());
    EXPECT_FALSE(sel->isDirectory());
    // Readable needs every member: taking the permissions of c away is enough to turn the answer
    // for all three. For isDirectory one member suffices, as a with sub shows.
    child("c")->setPermissions(0);
    EXPECT_FALSE(sel->isReadable());
    EXPECT_TRUE(select({"a", "sub"})->isDirectory());
    sel->setRepStatus(KWStatusInvalid);
    EXPECT_EQ(sel->repStatus(), KWStatusValid);  // always
}

TEST_F(SelectionTest, SizeIsUnknownWhenAnyMemberIs) {
    child("a")->setFSize(1000);
    child("b")->setFSize(24);
    auto files = select({"a", "b"});
    // 1000 and 24 are added up to 1024. Files alone are given in bytes.
    EXPECT_EQ(files->sizeString(), " 1024 bytes");
    auto sub = child("sub");
    // A size of -1 stands for unknown. The selection then shows no size rather than a sum that is
    // too small.
    sub->setFSize(-1);
    EXPECT_EQ(select({"a", "sub"})->sizeString(), "");
    sub->setFSize(200);
    doc->setBlockSize(512);
    // With a directory among the members the sum counts blocks: 1000 and 200 make 1200, times 512
    // is 614400 bytes, and divided by 1024 that is 600.0KB.
    EXPECT_EQ(select({"a", "sub"})->sizeString(), "600.0KB");  // units of a block, scaled to 1024
}

TEST_F(SelectionTest, CopyingIntoADirectoryThatHoldsSomeNames) {
    // The number in an answer is the place of the button: 1 replaces, 2 skips, 3 stops, and 0 is a
    // panel closed without a choice, which works like skipping. A true after it applies the answer
    // to the remaining conflicts, so d brings no question. Files without a conflict are copied
    // unless the user stops. Stopping copies nothing, not even a b already allowed to be replaced,
    // so the questions come before the first copy.
    struct Case {
        const char* what;
        std::vector<Answer> answers;
        size_t questions;
        std::vector<std::string> copied;
    } cases[] = {
        {"skip both", {Answer{2}, Answer{2}}, 2, {"a", "c", "e"}},
        {"replace all at the first", {Answer{1, true}}, 1, {"a", "b", "c", "d", "e"}},
        {"skip all at the first", {Answer{2, true}}, 1, {"a", "c", "e"}},
        {"stop", {Answer{3}}, 1, {}},
        {"replace then stop", {Answer{1}, Answer{3}}, 2, {}},
        {"panel closed", {Answer{0}, Answer{0}}, 2, {"a", "c", "e"}},
    };
    auto t = child("t");
    for (const Case& c : cases) {
        panel->clear();
        panel->script(c.answers);
        // The journal goes on growing over the rounds. Lines from this index on belong to this
        // case.
        size_t journalStart = doc->journal().size();
        t->fileOp(14, select({"a", "b", "c", "d", "e"}));
        ASSERT_TRUE(settle()) << c.what;
        // Must hold before the first question is read below, so it ends the test when it fails.
        ASSERT_EQ(panel->questions().size(), c.questions) << c.what;
        EXPECT_EQ(panel->questions()[0].infoText, "/home/me/t/b already exist") << c.what;
        EXPECT_EQ(panel->questions()[0].buttons, (std::array<std::string, 4>{"Replace", "Skip", "Stop", ""}));
        std::vector<std::string> copied;
        auto journal = doc->journal();
        // The copied name is what follows the last slash of a "cp " line, that is, the name at the
        // destination.
        for (size_t i = journalStart; i < journal.size(); ++i)
            if (journal[i].rfind("cp ", 0) == 0) copied.push_back(journal[i].substr(journal[i].rfind('/') + 1));
        EXPECT_EQ(copied, c.copied) << c.what;
        bool replacedB = std::find(copied.begin(), copied.end(), "b") != copied.end();
        EXPECT_EQ(doc->host.contents("/home/me/t/b"), replacedB ? "beta" : "old b") << c.what;
        // The same start for the next case.
        for (const auto& n : doc->host.names("/home/me/t")) doc->host.remove("/home/me/t/" + n);
        doc->host.file("/home/me/t/b", "old b");
        doc->host.file("/home/me/t/d", "old d");
        // The rep of t must again list b and d alone. With names from this round still in it, the
        // next case would meet other conflicts.
        ASSERT_TRUE(doc->load("/home/me/t"));
    }
}

TEST_F(SelectionTest, DeletingASelectionAsksOnce) {
    auto sel = select({"a", "b", "c"});
    alerts->script({kw::AlertDefault});
    sel->fileOp(16, sel, nullptr);
    ASSERT_TRUE(settle());
    // One question for the whole selection. It names the directory instead of the single files.
    EXPECT_EQ(alertMessages(), std::vector<std::string>{"Do you really want to destroy selected files in /home/me ?"});
    for (const char* n : {"a", "b", "c"}) EXPECT_FALSE(doc->host.exists(std::string("/home/me/") + n)) << n;
    // The selection still holds its members after they have left the tree, so each can be asked
    // whether it is deleted.
    for (const auto& m : sel->selectedArray()) EXPECT_TRUE(m->isDeleted()) << m->filename();
    EXPECT_EQ(names(home), (std::vector<std::string>{"d", "e", "sub", "t"}));

    // Nothing is made inside a selection.
    sel = select({"d", "e"});
    // Neither command puts a placeholder in the tree or starts an operation, so there is nothing
    // to settle here.
    sel->fileOp(19, sel, viewer);
    sel->fileOp(36, sel, viewer);
    EXPECT_TRUE(manager().rows().empty());
    EXPECT_EQ(names(home), (std::vector<std::string>{"d", "e", "sub", "t"}));
}

}  // namespace
}  // namespace kwtest
