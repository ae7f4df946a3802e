/*
 * Checks how the application controller starts up, finds protocol classes, keeps its log file,
 * asks before quitting and reports uncaught failures. Controller, defaults, alert presenter and
 * resource directory are shared by the whole process, so the fixture resets them around each test
 * and keeps the defaults in a temporary file. Alerts go to a scripted presenter: a test queues the
 * answer, makes the call, then reads what was shown. Tests that need the registered defaults call
 * initialize() first, and initGlobals() or finishLaunching() after it.
 */
#include "app/KWAppController.h"

#include "model/KWFileSystemRep.h"
#include "platform/Alert.h"
#include "platform/Exceptions.h"
#include "platform/Log.h"
#include "platform/Process.h"
#include "platform/Resources.h"
#include "platform/UserDefaults.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <thread>

namespace {

// Stands for an open connection in the controller's document list. It reports the operation count
// and locality it was given, and notes that it was closed or saved instead of doing either.
class FakeConnection : public KWFileSystemRep {
public:
    FakeConnection(std::string host, int ops, bool local = false) : ops_(ops), local_(local) {
        setRemoteHostName(std::move(host));
    }
    int numOps() const override { return ops_; }
    bool isLocal() const override { return local_; }
    void closeConnection() override { closed = true; }
    void saveState() override { saved = true; }
    bool closed = false, saved = false;

private:
    int ops_;
    bool local_;
};

class AppControllerTest : public ::testing::Test {
protected:
    std::shared_ptr<kw::ScriptedAlertPresenter> alerts = std::make_shared<kw::ScriptedAlertPresenter>();
    kwtest::TempDir config;
    void SetUp() override {
        kw::setAlertPresenter(alerts);
        // The defaults are moved to the temporary file before anything is set, so the tests
        // neither read nor change the user's own.
        kw::UserDefaults::standard().setPersistentPath(config.file("defaults.plist"));
        KWAppController::shared().resetForTesting();
        kw::setResourceDirectory({});
    }
    // Runs before the members are destroyed, so the defaults let go of the file while its
    // directory still exists. The logging level goes back to 0 because one test raises it.
    void TearDown() override {
        KWAppController::shared().resetForTesting();
        kw::setResourceDirectory({});
        kw::UserDefaults::standard().setPersistentPath({});
        kw::setAlertPresenter(nullptr);
        kw::setLoggingLevel(0);
    }
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        for (const auto& a : alerts->shown()) out.push_back(a.message);
        return out;
    }
};

TEST_F(AppControllerTest, RegistersTheFileAndTheValuesSetInCode) {
    KWAppController::initialize();
    ASSERT_TRUE(KWAppController::globalDefaultsFound());
    kw::UserDefaults& d = kw::UserDefaults::standard();
    EXPECT_EQ(d.stringForKey("KWImageSize"), "32");
    EXPECT_TRUE(d.boolForKey("UsesThreads"));
    EXPECT_EQ(d.stringForKey("KWCompressedExtensions"), "Z,gz");
    // Built from the login name at start-up: for a login of "kw" the value is "kw@".
    EXPECT_EQ(d.stringForKey("KWAnonymousPasswd"), kw::loginName() + "@");
    EXPECT_EQ(d.stringForKey("KWSocksUserId"), kw::loginName());
    // Every key the program reads from the file has a value there.
    for (const char* key : {"KWDefaultProtocol", "KWLoggingLevel", "KWAnimateAppIcon", "SSHClientPath", "KWFont",
                            "KWFontSize", "ShowLocalBrowser", "DefaultSortTag", "KWNumVisibleCols",
                            "KWBrowserColumnWidth", "KWMaxConnections", "KWMaxPersistentConnections",
                            "KWPersistentConnTimeout", "InvalidationTime", "KWDefaultSocksPort",
                            "KWNameResolution", "KWNoSocksDomains", "KWDefaultFTPFirewallPort"})
        EXPECT_TRUE(d.objectForKey(key).has_value()) << key;
}

TEST_F(AppControllerTest, UserValuesSurviveStartUp) {
    // The values are set before initialize() runs. Had it stored its own values instead of
    // registering them as fallbacks, these two would be overwritten.
    kw::UserDefaults& d = kw::UserDefaults::standard();
    d.setObject("KWSocksUserId", "proxyuser");
    d.setObject("KWAnonymousPasswd", "me@example.org");
    KWAppController::initialize();
    EXPECT_EQ(d.stringForKey("KWSocksUserId"), "proxyuser");
    EXPECT_EQ(d.stringForKey("KWAnonymousPasswd"), "me@example.org");
    // The defaults object outlives the test, so the keys are taken out again.
    d.removeObject("KWSocksUserId");
    d.removeObject("KWAnonymousPasswd");
}

TEST_F(AppControllerTest, WithoutGlobalDefaultsLaunchStopsWithStatusOne) {
    // An empty resource directory makes both the defaults and the mappings impossible to find.
    kwtest::TempDir empty;
    kw::setResourceDirectory(empty.path());
    KWAppController::initialize();
    EXPECT_FALSE(KWAppController::globalDefaultsFound());
    // The result tells how to go on: 0 or more is the status to end with, and -1 lets the program
    // run.
    EXPECT_EQ(KWAppController::shared().finishLaunching(), 1);
    auto shown = messages();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), "Cannot find GlobalDefaults.dict, exiting...");
    // The mappings were missing too: their alert came first, from the globals.
    EXPECT_EQ(shown.front(), "Cannot find ProtocolClassMappings.dict in the AppWrapper, exiting...");
}

TEST_F(AppControllerTest, LaunchWarnsRootAndQuitEndsWithZero) {
    KWAppController::initialize();
    // Without root there is no question to answer, so the launch must go on silently. The rest is
    // then skipped.
    if (!kw::runningAsRoot()) {
        EXPECT_EQ(KWAppController::shared().finishLaunching(), -1);
        EXPECT_TRUE(alerts->shown().empty());
        GTEST_SKIP() << "the root warning needs root";
    }
    alerts->script({kw::AlertDefault});  // "Quit"
    EXPECT_EQ(KWAppController::shared().finishLaunching(), 0);
    ASSERT_EQ(alerts->shown().size(), 1u);
    EXPECT_EQ(alerts->shown()[0].defaultButton, "Quit");
    EXPECT_EQ(alerts->shown()[0].alternateButton, "Continue");
    EXPECT_EQ(alerts->shown()[0].message, "You are running as root!\n\n(I hope you have a recent system backup\xE2\x80\xA6)");
    // The second launch asks again, and the other button gives -1 instead of 0.
    alerts->script({kw::AlertAlternate});  // "Continue"
    EXPECT_EQ(KWAppController::shared().finishLaunching(), -1);
    EXPECT_EQ(KWAppController::shared().appVersion(), "Version 2.60 October 1998");
}

TEST_F(AppControllerTest, ProtocolClassesAreFoundByTheMappingsAndCached) {
    KWAppController::initialize();
    KWAppController& c = KWAppController::shared();
    c.initGlobals();
    EXPECT_EQ(c.protocolMappings().string("FTP"), "KWFTPFileSystemRep");
    EXPECT_EQ(c.protocolMappings().string("UNIX"), "KWRexecFileSystemRep");
    EXPECT_EQ(c.protocolMappings().string("SSH"), "KWSSHFileSystemRep");
    int made = 0;
    // The lookup takes two steps: the mappings turn "FTP" into a class name, and the registry
    // turns that name into a class. Registering a factory here lets the test count what is
    // created.
    KWDocumentClassRegistry::registerClass({"KWFTPFileSystemRep", [&made] {
                                                ++made;
                                                return std::make_shared<KWFileSystemRep>();
                                            }});
    const KWDocumentClass* ftp = c.classObjectForProtocol("FTP");
    ASSERT_NE(ftp, nullptr);
    EXPECT_EQ(ftp->name, "KWFTPFileSystemRep");
    EXPECT_NE(ftp->create(), nullptr);
    // Finding the class creates nothing. The one object comes from the create() call above.
    EXPECT_EQ(made, 1);
    // The same pointer comes back the second time, not an equal copy.
    EXPECT_EQ(c.classObjectForProtocol("FTP"), ftp);
    // Unknown protocol: an alert and no class.
    EXPECT_EQ(c.classObjectForProtocol("GOPHER"), nullptr);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0], "Cannot find class object for GOPHER");
}

TEST_F(AppControllerTest, LogFileOpensOnceAndClosesWithTheLevel) {
    KWAppController::initialize();
    KWAppController& c = KWAppController::shared();
    c.initGlobals();
    // Drops alerts from the set-up, so that the comparison below sees the log file's messages
    // alone.
    alerts->clear();
    kw::setLoggingLevel(2);
    c.checkLogFile();
    // The second call finds the file open and stays silent, so the list below has one "opened" and
    // not two.
    c.checkLogFile();
    kw::setLoggingLevel(0);
    c.checkLogFile();
    // The path is still known after closing, and the file stays on disk for the permission checks.
    std::string path = c.logFilePath();
    EXPECT_EQ(messages(), (std::vector<std::string>{"Logfile opened at " + path, "Logfile " + path + " closed"}));
    EXPECT_NE(path.find("/kelpwire/KWLOG"), std::string::npos);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string dir = path.substr(0, path.rfind('/'));
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The mask keeps the bits of group and others: 0700 gives 0 and passes, 0750 gives 050 and
    // fails.
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST_F(AppControllerTest, QuitAsksOnlyForRemoteConnectionsAndListsThemInOrder) {
    KWAppController& c = KWAppController::shared();
    auto local = std::make_shared<FakeConnection>("Local File Viewer", 2, true);
    c.docArray().push_back(local);
    // A local viewer is no reason to ask, even with two operations running, but its state is
    // saved.
    EXPECT_EQ(c.applicationShouldTerminate(), 1);
    EXPECT_TRUE(alerts->shown().empty());
    EXPECT_TRUE(local->saved);

    auto busy = std::make_shared<FakeConnection>("ftp.example.org", 3);
    auto idle = std::make_shared<FakeConnection>("shell.example.org", 0);
    c.docArray().push_back(busy);
    c.docArray().push_back(idle);
    // The count appears when it is not zero: 3 adds "(3 Active Processes)", 0 adds nothing. The
    // local viewer is left out although it has operations.
    EXPECT_EQ(c.quitConfirmationMessage(),
              "Are you sure you want to quit Kelpwire ?\n\nYou have the following connections open:\n\n"
              "Host:  ftp.example.org  (3 Active Processes)\nHost:  shell.example.org\n");
    alerts->script({kw::AlertAlternate});  // "Cancel"
    // Cancelling returns 0 and must leave the connections open.
    EXPECT_EQ(c.applicationShouldTerminate(), 0);
    EXPECT_FALSE(busy->closed);
    alerts->script({kw::AlertDefault});  // "Quit"
    EXPECT_EQ(c.applicationShouldTerminate(), 1);
    EXPECT_TRUE(busy->closed);
    EXPECT_TRUE(idle->closed);
    EXPECT_EQ(alerts->shown().back().defaultButton, "Quit");
    EXPECT_EQ(alerts->shown().back().alternateButton, "Cancel");
    // Asked again while the connections close (the last window going), the answer stands.
    EXPECT_EQ(c.applicationShouldTerminate(), 1);
    // Two alerts for three calls with remote connections: the cancelled one, the confirmed one,
    // and none for the repeat.
    EXPECT_EQ(alerts->shown().size(), 2u);
}

TEST_F(AppControllerTest, UncaughtFailuresAreReportedLaterOnceWithTheLatestReason) {
    KWAppController::initialize();
    KWAppController::shared().initGlobals();
    alerts->clear();
    // One failure comes from another thread and one from this one. Joining first fixes their
    // order, so "second failure" is surely the latest.
    std::thread worker([]() {
        kw::runGuarded([]() { throw std::runtime_error("first failure"); });
    });
    worker.join();
    kw::runGuarded([]() { throw std::logic_error("second failure"); });
    EXPECT_TRUE(alerts->shown().empty());  // not shown inside the failing code
    ASSERT_TRUE(kwtest::runUntil([&]() { return !alerts->shown().empty(); }));
    // Leaves time for a wrongly queued second alert to show up before the alerts are counted.
    kwtest::spinFor(0.3);
    ASSERT_EQ(alerts->shown().size(), 1u);
    EXPECT_EQ(alerts->shown()[0].title, "Internal Error");
    EXPECT_EQ(alerts->shown()[0].message, "second failure\nPlease restart Kelpwire as soon as possible");
    EXPECT_EQ(KWAppController::shared().lastExceptionReason(), "second failure");
}

TEST_F(AppControllerTest, TransfersAreCountedOnlyWhenTheIconAnimates) {
    KWAppController& c = KWAppController::shared();
    // Switched on before initialize(), so the controller meets the setting from the start.
    kw::UserDefaults::standard().setObject("KWAnimateAppIcon", "1");
    KWAppController::initialize();
    c.initGlobals();
    c.transferStarted();
    c.transferStarted();
    c.transferEnded();
    // Two transfers started and one ended leave 2 - 1 = 1.
    EXPECT_EQ(c.totalTransferCount(), 1);
    kw::UserDefaults::standard().removeObject("KWAnimateAppIcon");
}

}  // namespace
