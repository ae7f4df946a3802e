// The per-connection document: its tree, settings and saved state, free-space figures,
// invalidation, transfers between connections, opening (operation 30) and closing.
#include "EngineTest.h"

#include "model/KWFSInfo.h"
#include "platform/PropertyList.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace kwtest {
namespace {

// Each test has a document and a viewer, but the fixture neither builds the tree nor adds the
// viewer. Some tests need a document whose home is not yet known, and the opening tests leave the
// tree to operation 30; the others call setUpTree() and addViewer() themselves.
class DocumentTest : public EngineTest {
protected:
    std::shared_ptr<TestRemoteDocument> doc = std::make_shared<TestRemoteDocument>();
    std::shared_ptr<TestViewer> viewer = std::make_shared<TestViewer>();

    void SetUp() override {
        EngineTest::SetUp();
        doc->host.mkdir("/home/me/sub");
        doc->host.mkdir("/etc");
    }
    bool settle() const {
        // Both conditions are needed: the document's own count of operations and the workers of
        // the whole process must have come to rest before a test looks at the outcome.
        return runUntil([&]() { return doc->numOps() == 0 && !KWThreadArgument::anyRunning(); });
    }
};

// ---- Free space

TEST_F(DocumentTest, FreeSpaceTexts) {
    struct Case {
        uint64_t blockSize, blocks;
        std::string fsName;
        std::optional<std::string> text;
    } cases[] = {
        {1024, 976, "", "976.00 KB available on hard disk"},
        {1024, 977, "", "0.95 MB available on hard disk"},
        {512, 2000000, "", "976.56 MB available on hard disk"},
        {4096, 1310720, "", "5120.00 MB available on hard disk"},  // beyond 32 bits of bytes
        {4096, 0, "ext4", "0.00 KB available on ext4 disk"},
        {0, 10, "", std::nullopt},
    };
    doc->setUpTree();
    // Figures are divided by 1024, but KB gives way to MB near a million bytes: 1024 * 976 =
    // 999,424 is still 976.00 KB, while 1024 * 977 = 1,000,448 is already 0.95 MB. There is no
    // larger unit, so 5,368,709,120 bytes read as 5120.00 MB. A block size of 0 gives no text,
    // unlike 0 free blocks, which give 0.00 KB.
    for (const Case& c : cases) {
        auto info = KWFSInfo::newWithSourceRep(doc->rootRep().get());
        // Only the first two values enter the text; the 7 has no effect on it.
        info->setBlockSize(c.blockSize, c.blocks, 7);
        info->setFsName(c.fsName);
        info->setRepStatus(KWStatusValid);
        EXPECT_EQ(info->availSpace(), c.text) << c.blocks;
    }
}

TEST_F(DocumentTest, RemoteFreeSpaceLoadsOnceAndAnnouncesItself) {
    doc->setUpTree();
    doc->addViewer(viewer);
    auto root = doc->rootRep();
    auto info = KWRexecFSInfo::newWithSourceRep(root.get());
    // The info hangs on the root, where the home's question finds it, and is also registered with
    // the document, through which it is invalidated later.
    root->setFsInfo(info);
    doc->addFSInfo(info);
    // Operation 9 is held so that the loading state can be looked at before the figure arrives.
    doc->hold(9);
    EXPECT_EQ(doc->homeDirectoryRep()->availSpace(), "");  // asked up the tree; loading starts
    EXPECT_EQ(info->repStatus(), KWStatusLoadingInfo);
    EXPECT_EQ(info->availSpace(), std::nullopt);
    // A second request while the first is loading must not start another operation; the single row
    // and the single 9 in startedOps() show that it did not.
    info->validate();
    ASSERT_TRUE(doc->waitUntilHeld(9));
    EXPECT_EQ(manager().rows().size(), 1u);
    EXPECT_EQ(manager().rows()[0]->displayString(), "Loading Filesystem Info testhost");
    // The count is taken just before the release, so a rise can only come from the finished load.
    int shown = viewer->availSpaceShown;
    doc->release(9);
    ASSERT_TRUE(settle());
    EXPECT_EQ(doc->startedOps(), std::vector<int>{9});
    EXPECT_GT(viewer->availSpaceShown, shown);
    EXPECT_EQ(info->availSpace(), "976.00 KB available on hard disk");

    // A failed load shows no figure rather than an empty disk, and loads again later.
    doc->availBlocks = -1;
    doc->invalidateFSInfo();
    EXPECT_EQ(info->availSpace(), "");
    ASSERT_TRUE(settle());
    EXPECT_EQ(info->availSpace(), std::nullopt);
    doc->availBlocks = 977;
    doc->invalidateFSInfo();
    // The returned text does not matter here; the call is made because asking is what starts the
    // load.
    info->availSpace();
    ASSERT_TRUE(settle());
    EXPECT_EQ(info->availSpace(), "0.95 MB available on hard disk");

    // One that cannot start leaves no row and no figure until the next invalidation.
    doc->hooksStart = false;
    doc->invalidateFSInfo();
    // Taken after the invalidation, so that only an announcement made by the failed start would
    // change it.
    shown = viewer->availSpaceShown;
    EXPECT_EQ(info->availSpace(), "");
    EXPECT_TRUE(manager().rows().empty());
    EXPECT_EQ(doc->numOps(), 0);
    EXPECT_EQ(info->availSpace(), std::nullopt);
    // The status stays at loading although nothing runs. That keeps further questions from trying
    // again until the info is invalidated.
    EXPECT_EQ(info->repStatus(), KWStatusLoadingInfo);
    // A notification might arrive late, so the main loop gets a moment before the count is
    // compared.
    spinFor(0.1);
    EXPECT_EQ(viewer->availSpaceShown, shown);  // no figure was announced
}

TEST_F(DocumentTest, FreeSpaceAndStatusNotificationsDoNotMix) {
    doc->setUpTree();
    doc->addViewer(viewer);
    auto home = doc->homeDirectoryRep();
    EXPECT_EQ(doc->fsInfoNotificationName(), "KW_9_" + std::to_string(doc->identity()));
    // An identity of at least 1000 cannot equal the 9 in the document's notification name.
    EXPECT_GE(home->identity(), 1000u);
    EXPECT_NE(home->statusNotificationName(), doc->fsInfoNotificationName());
    // A change of status posts under the rep's own name, so the viewer must not redraw its free
    // space.
    home->setRepStatus(KWStatusValid);
    EXPECT_EQ(viewer->availSpaceShown, 0);
    kw::privateNotificationCenter().post(doc->fsInfoNotificationName(), doc.get());
    EXPECT_EQ(viewer->availSpaceShown, 1);
    auto other = std::make_shared<TestRemoteDocument>("other");
    // The name is the right one but the sender is another document, so the viewer has to go by
    // both.
    kw::privateNotificationCenter().post(doc->fsInfoNotificationName(), other.get());  // not ours
    EXPECT_EQ(viewer->availSpaceShown, 1);
}

// ---- The tree

TEST_F(DocumentTest, DirectoriesAreMadeAlongAPath) {
    // The root is set by hand instead of through setUpTree(), so no home exists yet and a, b and c
    // all have to be made by the lookup.
    doc->setRootRep(doc->newDirectoryRep(KWTypeDirectory, "/"));
    auto c = doc->directoryForPath("/a/b/c");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->fullPath(), "/a/b/c");
    // Directories made on the way are marked invalid, as their contents have not been read from
    // the host.
    EXPECT_EQ(c->repStatus(), KWStatusInvalid);
    EXPECT_EQ(c->fileType(), KWTypeDirectory);
    KWFileRep* b = c->parent();
    ASSERT_TRUE(b && b->parent());
    EXPECT_EQ(b->filename(), "b");
    EXPECT_EQ(b->repStatus(), KWStatusInvalid);
    // Two steps up from b is the root itself, so exactly a, b and c were added.
    EXPECT_EQ(b->parent()->parent(), doc->rootRep().get());
    // This compares pointers: a second lookup must return the same rep and not an equal copy.
    // Doubled and trailing slashes make no difference.
    EXPECT_EQ(doc->directoryForPath("/a/b/c"), c);
    EXPECT_EQ(doc->directoryForPath("/a//b/c/"), c);
    EXPECT_EQ(doc->directoryForPath("/"), doc->rootRep());
    EXPECT_EQ(doc->directoryForPath(""), nullptr);
    doc->setHomePath("/a/b");
    // The rep for /a/b already exists as a plain directory on the way to c. Making it the home
    // changes what later lookups of that path report.
    doc->setHomeDirectoryRep(doc->directoryForPath("/a/b"));
    EXPECT_EQ(doc->homeDirectoryRep()->fileType(), KWTypeHome);
    EXPECT_EQ(doc->directoryForPath("/a/b")->fileType(), KWTypeHome);
    // Only the directories above the home are marked, here /a and the root; c lies below it and
    // stays invalid.
    doc->validateParentsOfHome();
    EXPECT_EQ(doc->directoryForPath("/a")->repStatus(), KWStatusHomeAncestor);
    EXPECT_EQ(doc->rootRep()->repStatus(), KWStatusHomeAncestor);
    EXPECT_EQ(c->repStatus(), KWStatusInvalid);

    // Saved reps come back from their dictionaries.
    kw::PLDict file;
    file.set("RepFullPath", "/a/b/c/f");
    // NO makes it a file. Restoring it puts it into the existing rep for /a/b/c, so it can be
    // found there by name.
    file.set("RepType", "NO");
    auto f = doc->repFromDict(file);
    EXPECT_EQ(f->fullPath(), "/a/b/c/f");
    EXPECT_EQ(f->fileType(), KWTypeFile);
    EXPECT_EQ(c->fileWithName("f"), f);
    EXPECT_EQ(doc->repFromDict(kw::PLDict()), nullptr);
}

// ---- Saved state

TEST_F(DocumentTest, StateDictionary) {
    EXPECT_EQ(doc->stateDict(), std::nullopt);  // nothing before the home is known
    // Without a state there is nothing to write, and no file may appear.
    doc->saveState();
    EXPECT_FALSE(std::filesystem::exists(doc->documentFilePath()));

    doc->setUpTree();
    doc->setChaseLinks(1);
    doc->setHomeOnly(1);
    doc->setInvalidationTime(7);
    doc->setCharacterEncoding(12);
    doc->setRemotePassword("secret");
    auto state = doc->stateDict();
    ASSERT_TRUE(state);
    // The entries are copied to a vector so that their order is compared too. The full list also
    // shows that the password is left out while SavesPassword is NO.
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& [key, value] : *state) entries.emplace_back(key, value.isString() ? value.str() : "?");
    EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::string>>{
                           {"KWVersion", "2.60"},
                           {"MonitoresDocs", "YES"},
                           {"ChaseLinks", "YES"},
                           {"LoadHomeOnly", "YES"},
                           {"AutoOpen", "NO"},
                           {"SavesPassword", "NO"},
                           {"RemoteHostName", "testhost"},
                           {"Username", "me"},
                           {"HomeDirectoryPath", "/home/me"},
                           {"ROOTPath", "/"},
                           {"FSRepProtocolName", "TEST"},
                           {"InvalidationTime", "7"},
                           {"KWCharacterEncoding", "12"},
                           {"InvalidatesAllFiles", "NO"},
                           {"MemorySave", "NO"},
                       }));
    // For an anonymous login the password is part of the state even though SavesPassword is still
    // NO.
    doc->setIsAnonymous(1);
    EXPECT_EQ(doc->stateDict()->string("remotePassword"), "secret");  // an anonymous e-mail address

    doc->addViewer(viewer);
    // Each viewer adds one entry to ViewerDisplayList, and the path in it is what brings its
    // directory back later.
    viewer->savedPath = "/home/me/sub";
    doc->saveState();
    auto saved = kw::readPropertyListFile(doc->documentFilePath());
    ASSERT_TRUE(saved && saved->isDict());
    EXPECT_EQ(saved->dict().string("HomeDirectoryPath"), "/home/me");
    const kw::PLValue* list = saved->dict().find("ViewerDisplayList");
    ASSERT_TRUE(list && list->isArray() && list->array().size() == 1);
    EXPECT_EQ(list->array()[0].dict().dict("ViewerPath")->string("RepFullPath"), "/home/me/sub");
}

TEST_F(DocumentTest, ADocumentThatDoesNotReadIsKeptNotSavedOver) {
    doc->setUpTree();
    const std::string path = doc->documentFilePath();
    // The list is opened and never closed, so the text does not parse as a property list.
    const std::string damaged = "{ RemoteHostName = testhost; Username = me; ViewerDisplayList = (";
    {
        // The block closes the stream, so the bytes are on disk before saveState() looks at the
        // file.
        std::ofstream out(path);
        out << damaged;
    }
    doc->saveState();
    std::ifstream in(path);
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, damaged) << "the user's file is theirs to mend";
    ASSERT_EQ(alerts->shown().size(), 1u);
    EXPECT_NE(alerts->shown()[0].message.find(path), std::string::npos) << alerts->shown()[0].message;
    EXPECT_NE(alerts->shown()[0].message.find("cannot be read"), std::string::npos) << alerts->shown()[0].message;
}

TEST_F(DocumentTest, ConnectionDocumentsNeedHostAndUser) {
    kw::PLDict d;
    // The host is checked before the user name, so with both missing only the first message comes
    // back.
    EXPECT_EQ(doc->setUserDict(d), "No Host Name!");
    d.set("RemoteHostName", "h");
    EXPECT_EQ(doc->setUserDict(d), "No User Name!");
    d.set("Username", "u");
    d.set("remotePassword", "pw");
    d.set("MonitoresDocs", "no");
    d.set("SavesPassword", "yes");
    EXPECT_EQ(doc->setUserDict(d), "");
    EXPECT_EQ(doc->remoteHostName(), "h");
    EXPECT_EQ(doc->remoteUserName(), "u");
    EXPECT_EQ(doc->remotePassword(), "pw");
    EXPECT_EQ(doc->monitoresDocs(), 0);
    EXPECT_EQ(doc->savesPassword(), 1);
    // The dictionary is kept as it was given, with "no" and "yes" in their original spelling,
    // although the settings have been taken from it.
    EXPECT_EQ(doc->userDict(), d);
}

TEST_F(DocumentTest, StoredSettingsApplyOnlyWhenPresent) {
    struct Case {
        std::string text;
        int flag;
    } flags[] = {{"Yes", 1}, {"true", 1}, {"1", 1}, {"always", 1}, {"NO", 0}, {"0", 0}, {"", 0}, {"maybe", 0}};
    // Upper and lower case both work, "always" counts as on, and a word that is not recognised,
    // such as "maybe", counts as off.
    for (const Case& c : flags) {
        auto d = std::make_shared<TestRemoteDocument>();
        kw::PLDict stored;
        stored.set("ChaseLinks", c.text);
        // Set to 1 and then left out of the dictionary, so the check below shows that a missing
        // key does not reset it.
        d->setAutoOpen(1);
        d->loadDictValues(stored);
        EXPECT_EQ(d->chaseLinks(), c.flag) << c.text;
        EXPECT_EQ(d->autoOpen(), 1) << "an absent key changes nothing";
    }
    auto d = std::make_shared<TestRemoteDocument>();
    d->setHomeOnly(1);  // chosen in the login panel
    kw::PLDict stored;
    stored.set("LoadHomeOnly", "NO");
    stored.set("KWCharacterEncoding", "0");
    stored.set("InvalidationTime", "3");
    d->loadDictValues(stored);
    // A stored NO does not undo the choice made before loading, while the stored YES further down
    // switches the setting on.
    EXPECT_EQ(d->homeOnly(), 1);
    // A stored 0 is not taken as an encoding: the document ends up with 5, while a stored 4 is
    // used as it is.
    EXPECT_EQ(d->characterEncoding(), 5u);
    EXPECT_EQ(d->invalidationTime(), 3);
    EXPECT_TRUE(d->hasInvalidationTimer());
    stored.set("LoadHomeOnly", "YES");
    stored.set("KWCharacterEncoding", "4");
    // A second document is needed, as the first already has homeOnly set.
    auto e = std::make_shared<TestRemoteDocument>();
    e->loadDictValues(stored);
    EXPECT_EQ(e->homeOnly(), 1);
    EXPECT_EQ(e->characterEncoding(), 4u);
}

TEST_F(DocumentTest, NamesAreShownAndTypedInTheConnectionsEncoding) {
    EXPECT_EQ(doc->characterEncoding(), KWEncodingUTF8);  // a new connection
    doc->setCharacterEncoding(KWEncodingLatin1);
    EXPECT_EQ(doc->displayStringFor("caf\xE9"), "caf\xC3\xA9");
    EXPECT_EQ(doc->convertStringToExternalEncoding("caf\xC3\xA9"), "caf\xE9");
    EXPECT_EQ(doc->convertStringToExternalEncoding("\xE2\x82\xAC"), std::nullopt);  // no euro sign in Latin-1
    // What cannot be written is refused where it is typed, and the user is told.
    EXPECT_EQ(doc->externalBytesForTyped("\xE2\x82\xAC"), std::nullopt);
    // One alert after two refusals: the plain conversion fails silently, and only the call for
    // typed names tells the user.
    ASSERT_EQ(alerts->shown().size(), 1u);
    EXPECT_NE(alerts->shown()[0].message.find("cannot be written in the character encoding"), std::string::npos);
    EXPECT_EQ(doc->externalBytesForTyped("caf\xC3\xA9"), "caf\xE9");
    EXPECT_EQ(alerts->shown().size(), 1u);
}

// ---- Invalidation

TEST_F(DocumentTest, TheInvalidationTimerCountsFromTheLastOperation) {
    doc->host.file("/home/me/f", "x");
    doc->setUpTree();
    doc->addViewer(viewer);
    doc->setInvalidationTime(5);
    EXPECT_TRUE(doc->hasInvalidationTimer());
    EXPECT_TRUE(doc->canInvalidate());
    // Operation 3 loads the home. Holding it gives time to check that the timer is gone and that
    // invalidation is refused while it runs.
    doc->hold(3);
    doc->homeDirectoryRep()->validate();
    ASSERT_TRUE(doc->waitUntilHeld(3));
    EXPECT_FALSE(doc->hasInvalidationTimer());
    EXPECT_FALSE(doc->canInvalidate());
    doc->invalidateCaches();  // not while an operation runs
    EXPECT_EQ(viewer->updates, 0);
    doc->release(3);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(doc->hasInvalidationTimer());
    EXPECT_TRUE(doc->canInvalidate());

    // An edit in progress blocks invalidation just as a running operation does.
    doc->setIsEditing(1);
    doc->invalidateCaches();
    EXPECT_EQ(viewer->updates, 0);
    doc->setIsEditing(0);
    doc->invalidateCaches();
    EXPECT_EQ(viewer->updates, 1);
    // The viewer is asked to update but the home keeps its valid status; only with
    // invalidatesAllFiles set is it marked invalid as well.
    EXPECT_EQ(doc->homeDirectoryRep()->repStatus(), KWStatusValid);
    doc->setInvalidatesAllFiles(1);
    doc->invalidateCaches();
    EXPECT_EQ(viewer->updates, 2);
    EXPECT_EQ(doc->homeDirectoryRep()->repStatus(), KWStatusInvalid);

    doc->setInvalidationTime(0);
    EXPECT_FALSE(doc->hasInvalidationTimer());
    // The home was just made invalid, so this loads it again and gives the timer a chance to come
    // back.
    doc->homeDirectoryRep()->validate();
    ASSERT_TRUE(settle());
    EXPECT_FALSE(doc->hasInvalidationTimer());  // none after an operation either
}

// ---- Opening

class OpeningTest : public DocumentTest {
protected:
    void SetUp() override {
        DocumentTest::SetUp();
        // The login goes in as a dictionary, as for a connection that has never been opened. The
        // document holds it until the connection is up, when userDict() is empty again.
        kw::PLDict login;
        login.set("RemoteHostName", "testhost");
        login.set("Username", "me");
        ASSERT_EQ(doc->setUserDict(login), "");
    }
    // Registers and starts operation 30, as the application does for a new connection.
    void open() {
        // The document is itself the target of the operation. The row is made first, then handed
        // to the document, and only then does the worker start with the same key.
        auto key = manager().addOp(30, nullptr, doc, KWOpInfo{}, true, true);
        // A failed ASSERT leaves only this helper; the test that called it goes on.
        ASSERT_TRUE(key);
        doc->addOpCell(manager().processCellWithKey(*key));
        KWThreadArgument::newThreadForOp(30, doc, *key);
    }
};

TEST_F(OpeningTest, AConnectionThatComesUpShowsItsHomeAndIsSaved) {
    open();
    ASSERT_TRUE(settle());
    EXPECT_TRUE(alerts->shown().empty());
    ASSERT_EQ(viewers->made.size(), 1u);
    EXPECT_EQ(viewers->made[0].type, 2);
    // The viewer is rooted at the top of the tree but opens on the home directory.
    EXPECT_EQ(viewers->made[0].root, doc->rootRep());
    EXPECT_EQ(viewers->made[0].show, doc->homeDirectoryRep());
    EXPECT_EQ(doc->displayList().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(doc->documentFilePath()));
    EXPECT_TRUE(doc->userDict().empty());
    EXPECT_TRUE(manager().rows().empty());
    EXPECT_TRUE(controller.loginAgain.empty());
}

TEST_F(OpeningTest, WhatTheOpeningReportedDecides) {
    struct Case {
        const char* what;
        int result;
        std::string errors;
        int alertAnswer;
        std::string message;
        std::string defaultButton;
        bool up;
    } cases[] = {
        {"refused", 6, "Connection refused", kw::AlertDefault, "testhost:\nConnection refused", "", false},
        {"warning, continue", 3, "No tmp directory", kw::AlertDefault, "testhost:\nNo tmp directory", "Continue Anyway", true},
        {"warning, close", 3, "No tmp directory", kw::AlertAlternate, "testhost:\nNo tmp directory", "Continue Anyway", false},
    };
    for (const Case& c : cases) {
        // The fixture's document is replaced, so that open() and settle() work on one that is not
        // yet closing from the case before.
        doc = std::make_shared<TestRemoteDocument>();
        kw::PLDict login;
        login.set("RemoteHostName", "testhost");
        login.set("Username", "me");
        doc->setUserDict(login);
        doc->homeLoader = [&c](TestRemoteDocument& d, std::string& errors) {
            // The loader runs on the worker, but the tree belongs to the main thread, so it is
            // built there while the worker waits.
            kw::runOnMainAndWait([&]() { d.setUpTree(); });
            errors = c.errors;
            return c.result;
        };
        alerts->clear();
        // The answer has to be in place before open(), since the alert appears while the operation
        // is being settled.
        alerts->script({c.alertAnswer});
        controller.loginAgain.clear();
        viewers->made.clear();
        open();
        ASSERT_TRUE(settle()) << c.what;
        ASSERT_EQ(alerts->shown().size(), 1u) << c.what;
        EXPECT_EQ(alerts->shown()[0].title, "Connection Error");
        EXPECT_EQ(alerts->shown()[0].message, c.message) << c.what;
        EXPECT_EQ(alerts->shown()[0].defaultButton, c.defaultButton) << c.what;
        // Only a warning gives the user a choice. A refusal can just be acknowledged.
        if (!c.defaultButton.empty()) {
            EXPECT_EQ(alerts->shown()[0].alternateButton, "Close Connection");
        }
        EXPECT_EQ(viewers->made.size(), c.up ? 1u : 0u) << c.what;
        // A connection that did not come up leads back to the login panel and closes its document;
        // one continued after a warning does neither.
        EXPECT_EQ(controller.loginAgain.size(), c.up ? 0u : 1u) << c.what;
        EXPECT_EQ(doc->isClosing(), !c.up) << c.what;
        EXPECT_TRUE(manager().rows().empty()) << c.what;
    }
}

TEST_F(OpeningTest, AnAbortedOpeningClosesTheConnection) {
    doc->hold(30);
    doc->homeLoader = [](TestRemoteDocument& d, std::string& errors) {
        // The abort sets the load status to 0. The loader looks for that and returns 4, as a real
        // one would when it finds itself stopped.
        if (d.loadStatus() == 0) {
            errors = "stopped by the user";
            return 4;
        }
        return 1;
    };
    open();
    ASSERT_TRUE(doc->waitUntilHeld(30));
    manager().killButtonHit();
    ASSERT_TRUE(settle());
    EXPECT_EQ(doc->loadStatus(), 0);
    // The user sees the message about the abort; the loader's own error text is not shown.
    EXPECT_EQ(alertMessages(), std::vector<std::string>{"Connection to testhost aborted"});
    EXPECT_EQ(controller.loginAgain.size(), 1u);
    EXPECT_TRUE(doc->isClosing());
    EXPECT_TRUE(manager().abortedCells().empty());
}

TEST_F(OpeningTest, TheInitialDirectory) {
    struct Case {
        const char* what;
        bool homeOnly;
        std::string initial;
        bool savedViewer;  // one saved viewer showing the home
        std::string shown;
    } cases[] = {
        {"absolute", false, "/etc", false, "/etc"},
        {"relative", false, "sub", false, "/home/me/sub"},
        {"home only, outside the home", true, "/etc", true, "/home/me/etc"},
        {"home only, inside the home", true, "/home/me/sub", true, "/home/me/sub"},
        {"home only without saved viewers", true, "/etc", false, "/home/me"},
        {"the first saved viewer's own", false, "/home/me", true, ""},
    };
    // With home only set, a path outside the home is taken as relative to it, so /etc becomes
    // /home/me/etc; without a saved viewer the home itself is shown. In the last case the initial
    // directory equals the saved viewer's own, so the viewer gets no directory to change to.
    for (const Case& c : cases) {
        auto d = std::make_shared<TestRemoteDocument>();
        d->setUpTree();
        d->setHomeOnly(c.homeOnly);
        viewers->made.clear();
        kw::PLDict dict;
        dict.set("KWInitialDirectory", c.initial);
        if (c.savedViewer) {
            // This viewer serves only to produce a saved state in the right form; it is never
            // added to the document.
            TestViewer saved;
            saved.savedPath = "/home/me";
            dict.set("ViewerDisplayList", kw::PLArray{kw::PLValue(saved.stateDict())});
        }
        EXPECT_EQ(d->loadFromDict(dict), 1) << c.what;
        ASSERT_EQ(viewers->made.size(), 1u) << c.what;
        const auto& made = viewers->made[0];
        EXPECT_EQ(made.restored, c.savedViewer) << c.what;
        EXPECT_EQ(made.show ? made.show->fullPath() : std::string(), c.shown) << c.what;
        if (c.savedViewer) {
            EXPECT_TRUE(made.viewer->stateLoaded) << c.what;
        } else {
            // A new viewer cannot go above the home when only the home is to be loaded, so its
            // root is the home instead of the top of the tree.
            EXPECT_EQ(made.root, c.homeOnly ? d->homeDirectoryRep() : d->rootRep()) << c.what;
        }
        if (c.homeOnly) {
            EXPECT_EQ(d->rootRep()->repStatus(), KWStatusHomeAncestor) << c.what;
        }
    }
    EXPECT_EQ(std::make_shared<TestRemoteDocument>()->loadFromDict(kw::PLDict()), 0);  // no home yet
}

// ---- Transfers between connections and closing

// They go through a local directory (RelayTest); without local disks to hold it, nothing starts.
TEST_F(DocumentTest, TransfersBetweenProtocolFamiliesNeedALocalDirectory) {
    doc->host.file("/home/me/f", "x");
    doc->setUpTree();
    // The home has to be loaded before its file f can be found by name.
    ASSERT_TRUE(doc->load("/home/me"));
    auto ftp = std::make_shared<TestRemoteDocument>("ftphost");
    // A style that differs from the other document's puts the two in different families, so a
    // direct copy is ruled out.
    ftp->transferStyleValue = 2;
    ftp->host.mkdir("/pub");
    ftp->setUpTree("/pub");
    auto pub = ftp->homeDirectoryRep();
    // Full permissions keep the question about writing from coming first.
    pub->setPermissions(0777);
    pub->remoteFileDropped(doc->homeDirectoryRep()->fileWithName("f"), 0);
    EXPECT_EQ(alertMessages(), std::vector<std::string>{"No local directory to pass the files through"});
    EXPECT_TRUE(manager().rows().empty());
    EXPECT_EQ(ftp->numOps(), 0);
    EXPECT_TRUE(ftp->startedOps().empty());
    EXPECT_TRUE(doc->startedOps().size() == 1);  // its own load

    // A target that may not be writable is asked about first.
    alerts->clear();
    alerts->script({kw::AlertDefault});  // Abort
    pub->setPermissions(0555);
    pub->remoteFileDropped(doc->homeDirectoryRep()->fileWithName("f"), 0);
    // This is the only alert: Abort ends the drop before the missing local directory is even
    // noticed.
    EXPECT_EQ(alertMessages(), std::vector<std::string>{"/pub may not be writable, file transfer is likely to fail"});
    EXPECT_TRUE(manager().rows().empty());
}

TEST_F(DocumentTest, ClosingWaitsForTheOperationsOfTheConnection) {
    doc->host.file("/home/me/f", "x");
    doc->setUpTree();
    doc->addViewer(viewer);
    ASSERT_TRUE(doc->load("/home/me"));
    // A transfer to the local disk: its row belongs to the local document.
    auto local = std::make_shared<TestLocalDocument>();
    TempDir area;
    auto target = local->directory(area.path());
    doc->hold(40, false);  // it does not stop at once when aborted
    target->remoteFileDropped(doc->homeDirectoryRep()->fileWithName("f"), 0);
    // The hold is on the connection's document, which takes part as the source even though the row
    // is not its own.
    ASSERT_TRUE(doc->waitUntilHeld(40));
    auto closed = std::chrono::steady_clock::now();
    doc->closeConnection();
    EXPECT_TRUE(doc->displayList().empty());
    EXPECT_FALSE(doc->hasInvalidationTimer());
    // The copy is kept running for a second after closing, so the connection is closed while still
    // in use.
    spinFor(1.0);
    doc->release(40);
    // settle() is not enough of a guide here, as the row belongs to the local document; what
    // counts is that no worker is left.
    ASSERT_TRUE(runUntil([&]() { return !KWThreadArgument::anyRunning(); }));
    // The worker has ended, but the document must not be freed at that moment; that is left to the
    // delayed check.
    EXPECT_TRUE(controller.freed.empty());
    EXPECT_TRUE(manager().rows().empty());  // the aborted row went with its operation
    ASSERT_TRUE(runUntil([&]() { return !controller.freed.empty(); }, 8.0));
    EXPECT_EQ(controller.freed, std::vector<KWFileSystemRep*>{doc.get()});
    double waited = secondsSince(closed);
    EXPECT_GT(waited, 3.5);  // a check two seconds in, then two more before freeing
    EXPECT_LT(waited, 7.0);
    EXPECT_FALSE(std::filesystem::exists(area.file("f")));  // the abort stopped the copy
}

TEST_F(DocumentTest, AnIdleConnectionIsFreedTwoSecondsAfterClosing) {
    doc->setUpTree();
    doc->addViewer(viewer);
    auto closed = std::chrono::steady_clock::now();
    doc->removeViewer(viewer.get());  // the last viewer closes the connection
    EXPECT_TRUE(doc->isClosing());
    ASSERT_TRUE(runUntil([&]() { return !controller.freed.empty(); }, 5.0));
    double waited = secondsSince(closed);
    EXPECT_GT(waited, 1.8);
    // The upper limit lies below the four seconds that a connection with a running operation
    // needs, so an idle one must get by with a single wait.
    EXPECT_LT(waited, 3.5);
    EXPECT_TRUE(std::filesystem::exists(doc->documentFilePath()));  // its state was saved on the way
}

}  // namespace
}  // namespace kwtest
