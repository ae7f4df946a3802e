// The global preferences and the SOCKS and FTP firewall panel on real widgets: what they
// show of the user defaults, when Set is enabled, the checks and their alerts, and what is
// written into the persistent defaults.
#include "LoginPanelFixture.h"
#include "UiFixture.h"

#include "platform/Log.h"
#include "ui/KWGlobalPrefManager.h"

#include <QComboBox>
#include <QPlainTextEdit>

namespace kwuitest {
namespace {

// Edits the real widgets of the global preferences and of the firewall panel reached through it,
// then compares three places: the alerts recorded by the scripted presenter, the user defaults in
// memory and the property list on disk. A test first fills a panel from the defaults, changes
// something, and goes through `clickSet`, which also insists that the change enabled Set. Because
// the defaults and the logging level are shared by the whole process, TearDown puts them back
// before the next test.
class GlobalPrefsPanelTest : public UiTest {
protected:
    // The fixture keeps its own handle on the presenter, so that a test can queue answers and read
    // what was shown while the panels use it.
    std::shared_ptr<kw::ScriptedAlertPresenter> alerts = std::make_shared<kw::ScriptedAlertPresenter>();
    std::unique_ptr<KWGlobalPrefManager> panel;
    // TearDown removes exactly these, so a new test that stores some other key should add it here.
    const std::vector<std::string> keys = {"KWBrowserColumnWidth", "DefaultSortTag", "KWLoggingLevel", "KWDefaultOpenApp",
                                           "KWAnonymousPasswd", "KWAppForHiddenFiles", "KWDisplayLoginAtStartup",
                                           "KWReturnOpensFiles", "BeepAfterFileOp", "ShowLocalBrowser", "KWUseHighTCPPort",
                                           "KWAnimateAppIcon", "KWUseSocksProxy", "KWSocksProxyServer", "KWDefaultSocksPort",
                                           "KWUseFirewallToolkit", "KWFTPProxyServer", "KWDefaultFTPFirewallPort",
                                           "KWNameResolution", "KWNoSocksDomains"};

    void SetUp() override {
        UiTest::SetUp();
        // Installed before the panel is made, so that an alert raised from its constructor on
        // would be recorded too.
        kw::setAlertPresenter(alerts);
        panel = std::make_unique<KWGlobalPrefManager>();
    }
    void TearDown() override {
        // The panel goes first, so that no widget is still showing a default while the keys are
        // removed.
        panel.reset();
        // What a test stored goes, so that the next sees the registered values.
        for (const std::string& key : keys) kw::UserDefaults::standard().removeObject(key);
        // The removals have to reach the file as well, because `persistent` reads the disk and not
        // the memory.
        kw::UserDefaults::standard().synchronize();
        // The logging test asserts at its start that no log file is open, so the level goes back
        // to 0 and the controller is asked to act on it.
        kw::setLoggingLevel(0);
        KWAppController::shared().checkLogFile();
        UiTest::TearDown();
    }
    // What the disk holds, read afresh.
    static kw::PLDict persistent() {
        // No readable file, or one whose root is not a dictionary, gives an empty dictionary, so a
        // test fails on its comparison and not on an empty result.
        auto v = kw::readPropertyListFile(kw::UserDefaults::standard().persistentPath());
        return v && v->isDict() ? v->dict() : kw::PLDict();
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& a : alerts->shown()) out.push_back(a.message);
        return out;
    }
    // Takes the base class, so it serves both panels. A failed ASSERT leaves this helper but not
    // the calling test, which goes on without the click.
    void clickSet(KWPrefManager& m) {
        ASSERT_TRUE(m.setPrefsButton()->isEnabled()) << "nothing differs";
        QTest::mouseClick(m.setPrefsButton(), Qt::LeftButton);
    }
    KWFirewallManager& firewall() { return *panel->firewallManager(); }
    // Also called a second time within a test, to fill the fields again from what is now stored.
    void showFirewall() { firewall().refreshPrefsPanel(); }
};

TEST_F(GlobalPrefsPanelTest, ShowsTheDefaultsAndSetWaitsForADifference) {
    // Stored before the panel is filled, which happens in `getGlobalPrefsPanel`. The sort order is
    // kept as a number: "2" comes up as Size.
    setDefault("KWBrowserColumnWidth", "200");
    setDefault("DefaultSortTag", "2");
    setDefault("KWReturnOpensFiles", "YES");
    panel->getGlobalPrefsPanel();
    EXPECT_EQ(panel->columnWidthText()->text(), "200");
    EXPECT_EQ(panel->sortPopup()->currentText(), "Size");
    EXPECT_TRUE(panel->returnOpensButton()->isChecked());
    EXPECT_FALSE(panel->highPortButton()->isEnabled());
    EXPECT_FALSE(panel->animPopup()->isEnabled());
    EXPECT_FALSE(panel->setPrefsButton()->isEnabled());
    EXPECT_EQ(panel->isUpdated(), 0);
    toggle(panel->beepButton(), !panel->beepButton()->isChecked());
    EXPECT_EQ(panel->isUpdated(), 1);
    EXPECT_TRUE(panel->setPrefsButton()->isEnabled());
    // Toggled twice, the box is back at the stored value. Set goes grey again, so the panel
    // compares values and does not merely remember that something was touched.
    toggle(panel->beepButton(), !panel->beepButton()->isChecked());
    EXPECT_FALSE(panel->setPrefsButton()->isEnabled());
}

TEST_F(GlobalPrefsPanelTest, AChangeReadOnlyAtStartSaysSoAndIsStored) {
    struct Case {
        const char* what;
        std::function<void(KWGlobalPrefManager&)> change;
        const char* key;
        const char* stored;
        // True where `isUpdated` must give 2, a change that waits for the next start, and false
        // where it must give 1, one that needs no restart.
        bool nextStart;
    } cases[] = {
        {"column width", [](KWGlobalPrefManager& p) { type(p.columnWidthText(), "260"); }, "KWBrowserColumnWidth", "260", true},
        {"login at start", [](KWGlobalPrefManager& p) { toggle(p.needsLoginPanelButton(), true); }, "KWDisplayLoginAtStartup",
         "YES", true},
        {"sort", [](KWGlobalPrefManager& p) { p.sortPopup()->setCurrentIndex(1); }, "DefaultSortTag", "1", false},
        {"anonymous password", [](KWGlobalPrefManager& p) { type(p.ftpPassText(), "me@example.org"); }, "KWAnonymousPasswd",
         "me@example.org", false},
    };
    // One panel serves the four cases and what they store stays. The sort case can expect 1 only
    // because the column width and login changes before it were stored and no longer count as
    // differences.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        alerts->clear();
        panel->getGlobalPrefsPanel();
        c.change(*panel);
        EXPECT_EQ(panel->isUpdated(), c.nextStart ? 2 : 1);
        clickSet(*panel);
        // Both sides are booleans: without `nextStart`, no alert or a different first one passes.
        // The empty test comes first, as `messages()[0]` needs an element.
        EXPECT_EQ(!messages().empty() && messages()[0] == "These changes will take effect next time you start Kelpwire",
                  c.nextStart);
        EXPECT_EQ(persistent().string(c.key), c.stored);
        EXPECT_FALSE(panel->setPrefsButton()->isEnabled());
    }
}

TEST_F(GlobalPrefsPanelTest, RaisingTheLoggingLevelOpensTheLogAtOnce) {
    panel->getGlobalPrefsPanel();
    ASSERT_FALSE(kw::LogFile::isOpen());
    panel->debugLevelPopup()->setCurrentIndex(2);
    clickSet(*panel);
    EXPECT_EQ(kw::loggingLevel(), 2);
    EXPECT_TRUE(kw::LogFile::isOpen());
    ASSERT_FALSE(messages().empty());
    // `rfind` with position 0 tries the start of the text only, so this is a prefix test and
    // whatever follows "at " is left open.
    EXPECT_EQ(messages().back().rfind("Logfile opened at ", 0), 0u) << messages().back();
    EXPECT_EQ(persistent().string("KWLoggingLevel"), "2");
    // Back at level 0 the file must close at once too, without a restart.
    panel->debugLevelPopup()->setCurrentIndex(0);
    clickSet(*panel);
    EXPECT_FALSE(kw::LogFile::isOpen());
}

TEST_F(GlobalPrefsPanelTest, ClosingWithUnsavedChangesAsks) {
    panel->getGlobalPrefsPanel();
    type(panel->defaultAppText(), "/usr/bin/mousepad");
    // The answer is queued before `close`, which asks its question while it runs. AlertDefault
    // stands for saving here: the typed path is on disk afterwards.
    alerts->script({kw::AlertDefault});
    panel->close();
    EXPECT_EQ(messages(), std::vector<std::string>{"Connection Preferences Have Been Edited"});
    EXPECT_EQ(persistent().string("KWDefaultOpenApp"), "/usr/bin/mousepad");
}

TEST_F(GlobalPrefsPanelTest, TheSocksPortIsOneTo65535WhetherSocksIsOnOrNot) {
    // The cases sit on both edges of the range: 0 and 65536 are refused, 1 and 65535 accepted. An
    // empty port with SOCKS off gets the range message, whereas with SOCKS on it gets the "must
    // enter a port number" one of the next test.
    struct Case {
        bool socks;
        const char* port;
        bool accepted;
    } cases[] = {
        {false, "0", false}, {false, "70000", false}, {false, "", false}, {true, "65536", false},
        {true, "1", true},   {true, "65535", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.port) + (c.socks ? " on" : " off"));
        // A known port to start from: every typed value differs from 1080, which enables Set, and
        // a refused case has something to fall back to.
        kw::UserDefaults::standard().setObject("KWDefaultSocksPort", kw::PLValue("1080"));
        alerts->clear();
        showFirewall();
        // Typed while SOCKS was on; then switched as the case says.
        toggle(firewall().useSocksButton(), true);
        type(firewall().socksProxyServerText(), "127.0.0.1");
        type(firewall().socksPortText(), c.port);
        toggle(firewall().useSocksButton(), c.socks);
        clickSet(firewall());
        if (c.accepted) {
            // The streamed message is evaluated only when the check fails, so `messages()[0]` is
            // not reached on an empty list.
            EXPECT_TRUE(messages().empty()) << messages()[0];
            EXPECT_EQ(persistent().string("KWDefaultSocksPort"), c.port);
            EXPECT_EQ(persistent().string("KWUseSocksProxy"), c.socks ? "YES" : "NO");
        } else {
            EXPECT_EQ(messages(), std::vector<std::string>{"invalid SOCKS port: this value must be between 1 and 65535"});
            EXPECT_EQ(firewall().socksPortText()->text(), "1080") << "the stored port comes back";
            EXPECT_EQ(kw::UserDefaults::standard().stringForKey("KWDefaultSocksPort"), "1080");
        }
    }
}

TEST_F(GlobalPrefsPanelTest, EachFirewallCheckRefusesWithItsMessage) {
    // Each refused case has one thing wrong, so its message is the only alert expected. With both
    // switches off an empty FTP port is stored without complaint, unlike the SOCKS port, which is
    // checked even while SOCKS is off.
    struct Case {
        bool socks, ftpFirewall;
        const char *socksServer, *socksPort, *ftpServer, *ftpPort;
        const char* message;  // none: stored
    } cases[] = {
        {true, false, "proxy", "", "", "21", "If SOCKS is enabled, you must enter a port number"},
        {true, false, "", "1080", "", "21", "If SOCKS is enabled, you must enter the name of the proxy server"},
        {false, true, "", "1080", "fw", "", "If the FTP Firewall Toolkit is enabled, you must enter a port number"},
        {false, true, "", "1080", "", "2125", "If FTP Firewall Toolkit is enabled, you must enter the name of the proxy server"},
        {false, true, "", "1080", "fw", "65536", "invalid FTP firewall port: this value must be between 1 and 65535"},
        {false, false, "", "1080", "", "", nullptr},
        {false, true, "", "1080", "127.0.0.1", "2125", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message ? c.message : "stored");
        alerts->clear();
        showFirewall();
        // Both switches go on first because a disabled field takes no typing; the case's own
        // states follow once the texts are in.
        toggle(firewall().useSocksButton(), true);
        toggle(firewall().firewallButton(), true);
        type(firewall().socksProxyServerText(), c.socksServer);
        type(firewall().socksPortText(), c.socksPort);
        type(firewall().ftpProxyServerText(), c.ftpServer);
        type(firewall().ftpPortText(), c.ftpPort);
        toggle(firewall().useSocksButton(), c.socks);
        toggle(firewall().firewallButton(), c.ftpFirewall);
        clickSet(firewall());
        if (c.message) {
            EXPECT_EQ(messages(), std::vector<std::string>{c.message});
            // A refusal must store nothing, so the disk may not hold the switch state this case
            // asked for.
            EXPECT_NE(persistent().string("KWUseFirewallToolkit"), c.ftpFirewall ? "YES" : "NO");
        } else {
            EXPECT_TRUE(messages().empty()) << messages()[0];
            EXPECT_EQ(persistent().string("KWFTPProxyServer"), c.ftpServer);
            EXPECT_EQ(persistent().string("KWUseFirewallToolkit"), c.ftpFirewall ? "YES" : "NO");
            // Taken out so that a case added after this one does not start from its switch.
            kw::UserDefaults::standard().removeObject("KWUseFirewallToolkit");
        }
    }
}

TEST_F(GlobalPrefsPanelTest, NoProxyNamesAreStoredAsAListAndShownWithCommas) {
    showFirewall();
    EXPECT_TRUE(firewall().noProxyText()->toPlainText().isEmpty());
    // Comma with space and line break both separate names, and the final dot of "10.1." belongs to
    // the name.
    firewall().noProxyText()->setPlainText("intra.example, lab.example\n10.1.");
    EXPECT_EQ(firewall().noSocksDomains(), (std::vector<std::string>{"intra.example", "lab.example", "10.1."}));
    clickSet(firewall());
    kw::PLArray stored = kw::UserDefaults::standard().arrayForKey("KWNoSocksDomains");
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[2].str(), "10.1.");
    // On disk the list is a string that itself holds a property list, so it is parsed once more,
    // while `arrayForKey` gives the array directly.
    auto onDisk = kw::parsePropertyList(persistent().string("KWNoSocksDomains"));
    ASSERT_TRUE(onDisk.ok() && onDisk.value->isArray());
    EXPECT_EQ(onDisk.value->array().size(), 3u);
    showFirewall();
    // The names come back joined by bare commas, not as typed. This form counts as equal to the
    // stored list, so Set stays grey.
    EXPECT_EQ(firewall().noProxyText()->toPlainText(), "intra.example,lab.example,10.1.");
    EXPECT_FALSE(firewall().setPrefsButton()->isEnabled());
}

TEST_F(GlobalPrefsPanelTest, TheSocksFieldsAreGreyWhileSocksIsOff) {
    showFirewall();
    toggle(firewall().useSocksButton(), false);
    EXPECT_FALSE(firewall().socksPortText()->isEnabled());
    EXPECT_FALSE(firewall().addressPopup()->isEnabled());
    EXPECT_EQ(firewall().socksProxyServerText()->palette().color(QPalette::Base), QColor(Qt::lightGray));
    toggle(firewall().useSocksButton(), true);
    EXPECT_TRUE(firewall().socksPortText()->isEnabled());
    EXPECT_TRUE(firewall().addressPopup()->isEnabled());
    // The FTP fields follow their own switch, which this test leaves alone.
    EXPECT_FALSE(firewall().ftpPortText()->isEnabled());
}

}  // namespace
}  // namespace kwuitest
