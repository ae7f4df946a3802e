// The connection preferences window on real widgets: stored connections rewritten, open
// ones changed at once and saved, the limits brought into range, the question about kept
// connections, the port's range, the FTP view following the firewall, MacBinary (also as a
// transfer's answer changes it), the encodings, reset, removing, and the questions when edits would be left.
#include "LoginPanelFixture.h"
#include "UiFixture.h"

#include "ftp/FtpProtocols.h"
#include "ftp/KWFTPFileSystemRep.h"
#include "platform/FileManager.h"
#include "platform/NotificationCenter.h"
#include "shell/KWRexecFileSystemRep.h"
#include "shell/ShellProtocols.h"
#include "ui/KWConnPrefsPanel.h"
#include "ui/KWProtocolPrefManagers.h"

#include <QComboBox>

#include <cstdio>

namespace kwuitest {
namespace {

// An FTP connection as it is once open: a home directory, so that it saves its state.
class OpenFtp : public KWFTPFileSystemRep {
public:
    OpenFtp() { setHomeDirectoryRep(KWFileRep::newWithType(KWTypeHome, "home", this)); }
    // setUserDict answers with an error text, empty when the settings were taken. The limits 4 and
    // 2 are the starting values that tests on open connections compare with.
    void openAs(const std::string& host, const std::string& user) {
        kw::PLDict d;
        d.set("RemoteHostName", host);
        d.set("Username", user);
        d.set("FSRepProtocolName", "FTP");
        d.set("KWMaxConnections", "4");
        d.set("KWMaxPersistentConnections", "2");
        ASSERT_EQ(setUserDict(d), "");
    }
};

class ConnPrefsPanelTest : public UiTest {
protected:
    // Shared with the alert system: a test scripts the answers beforehand and reads afterwards
    // what was shown, so no real dialog waits for a click.
    std::shared_ptr<kw::ScriptedAlertPresenter> alerts = std::make_shared<kw::ScriptedAlertPresenter>();
    std::unique_ptr<KWConnPrefsPanel> panel;
    std::string docs;

    // The protocols are registered before the panel is built. The documents directory is emptied
    // so that no connection of an earlier test is found, and asking for it again must succeed
    // before a test stores anything there.
    void SetUp() override {
        UiTest::SetUp();
        kw::setAlertPresenter(alerts);
        kw::registerShellProtocols();
        kw::registerFtpProtocol();
        docs = KWConnectionDocuments::documentDirectory().value_or("");
        ASSERT_FALSE(docs.empty());
        kw::removeRecursively(docs);
        ASSERT_TRUE(KWConnectionDocuments::documentDirectory());
        panel = std::make_unique<KWConnPrefsPanel>();
    }
    // The panel goes first, while the directory and what the base fixture set up are still there.
    void TearDown() override {
        panel.reset();
        kw::removeRecursively(docs);
        UiTest::TearDown();
    }

    std::string store(const std::string& name, const kw::PLDict& d) {
        std::string path = docs + "/" + name;
        EXPECT_TRUE(kw::writePropertyListFile(path, kw::PLValue(d)));
        return path;
    }
    // The pairs in more are set after the common keys. A test that needs another host sets
    // RemoteHostName again on the result.
    static kw::PLDict connection(const std::string& protocol, std::initializer_list<std::pair<const char*, const char*>> more = {}) {
        kw::PLDict d;
        d.set("RemoteHostName", "bank");
        d.set("Username", "me");
        d.set("FSRepProtocolName", protocol);
        for (const auto& [k, v] : more) d.set(k, v);
        return d;
    }
    // Reads the document afresh from disk. A missing, unreadable or non-dictionary file gives an
    // empty dictionary, so a comparison fails instead of crashing. In this fixture the name hides
    // the file() with which other tests create files.
    static kw::PLDict file(const std::string& path) {
        auto v = kw::readPropertyListFile(path);
        return v && v->isDict() ? v->dict() : kw::PLDict();
    }
    KWFTPConnPrefManager& ftp() { return panel->ftpManager(); }
    KWRexecConnPrefManager& shell() { return panel->rexecManager(); }
    // Qt drops a click on a disabled button without a word, so the button is checked first;
    // otherwise a test would go on as if the edits had been stored.
    void clickSet(KWConnPrefManager& m) {
        ASSERT_TRUE(m.setPrefsButton()->isEnabled()) << "nothing differs";
        QTest::mouseClick(m.setPrefsButton(), Qt::LeftButton);
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& a : alerts->shown()) out.push_back(a.message);
        return out;
    }
    // Each call makes a separate connection object with the same host and user. The application's
    // list shares ownership, and the tests close the connection themselves at their end.
    std::shared_ptr<OpenFtp> openFtp() {
        auto d = std::make_shared<OpenFtp>();
        d->openAs("127.0.0.1", "me");
        KWAppController::shared().docArray().push_back(d);
        return d;
    }
};

// Connections are held to 1 through 10, and the kept ones to 0 through the number of connections:
// 0 and 3 become 1 and 1, 25 and 3 become 10 and 3. A negative kept limit such as -2 becomes 0,
// and it is that zero which raises the question.
TEST_F(ConnPrefsPanelTest, StoredLimitsAreBroughtIntoRangeAndAZeroKeptLimitAsksFirst) {
    struct Case {
        const char *maxConnections, *maxPersistent;
        int answer;  // to the question about no kept connections
        const char *storedConnections, *storedPersistent;
        bool asked;
    } cases[] = {
        {"0", "3", kw::AlertDefault, "1", "1", false},
        {"25", "3", kw::AlertDefault, "10", "3", false},
        {"4", "-2", kw::AlertDefault, "4", "0", true},
        {"4", "-2", kw::AlertAlternate, "2", "1", true},  // Cancel: the file stays as it was
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.maxConnections) + "/" + c.maxPersistent);
        // Written anew for each case, so that each starts from 2 and 1 whatever the case before
        // stored.
        std::string path = store("bank@me@FTP.kwd", connection("FTP", {{"KWMaxConnections", "2"}, {"KWMaxPersistentConnections", "1"}}));
        const std::string before = kwtest::readFile(path);
        alerts->clear();
        alerts->script({c.answer});
        panel->openConnectionPrefs("bank", "me", "FTP");
        ASSERT_EQ(panel->currentPrefManager(), &ftp());
        EXPECT_EQ(panel->windowTitle().toStdString(), "Connection Preferences (unopened) for bank - me[*]");
        type(ftp().maxConnText(), c.maxConnections);
        type(ftp().maxPersConnText(), c.maxPersistent);
        clickSet(ftp());
        EXPECT_EQ(!alerts->shown().empty(), c.asked);
        kw::PLDict stored = file(path);
        EXPECT_EQ(stored.string("KWMaxConnections"), c.storedConnections);
        EXPECT_EQ(stored.string("KWMaxPersistentConnections"), c.storedPersistent);
        // Comparing the whole file catches more than the two limits: a cancelled question must not
        // rewrite anything, not even with equal values.
        if (c.answer != kw::AlertDefault) {
            EXPECT_EQ(kwtest::readFile(path), before);
        }
        // What is stored is what the panel shows now.
        if (c.answer == kw::AlertDefault) {
            // The fields take over the corrected numbers, 10 for a typed 25, and with nothing left
            // to store the Set button goes off.
            EXPECT_EQ(ftp().maxConnText()->text().toStdString(), c.storedConnections);
            EXPECT_FALSE(ftp().setPrefsButton()->isEnabled());
        }
        panel->close();
    }
}

// The stored document has no FTPPort. The panel adds the default port to its own copy of the
// settings, and this addition alone does not count as an edit: the Set button stays off until
// something is changed.
TEST_F(ConnPrefsPanelTest, StoredFtpConnectionShowsItsSettingsAndGainsItsPort) {
    std::string path = store("bank@me@FTP.kwd", connection("FTP", {{"FTPPassiveConnection", "YES"}, {"FTPMacBinaryMode", "3"}}));
    panel->openConnectionPrefs("bank", "me", "FTP");
    const std::string defaultPort = std::to_string(KWFTPFileSystemRep::defaultProtocolPort());
    EXPECT_EQ(ftp().ftpPortText()->text().toStdString(), defaultPort);
    ASSERT_TRUE(ftp().unopenedConnDict());
    EXPECT_EQ(ftp().unopenedConnDict()->string("FTPPort"), defaultPort);
    EXPECT_TRUE(ftp().pasvButton()->isChecked());
    // The popup's titles stand for stored numbers: 3 is Never here, and choosing Always below
    // stores 2.
    EXPECT_EQ(ftp().macbPopup()->currentText().toStdString(), "Never Use MacBinary");
    EXPECT_TRUE(ftp().macbPopup()->isEnabled());
    // A document saved before there were encodings to choose read its names as ISO Latin-1.
    EXPECT_EQ(ftp().encodingsPopup()->currentText().toStdString(), "ISO-8859-1");
    EXPECT_EQ(ftp().encodingsPopup()->itemText(0).toStdString(), "UTF-8");
    EXPECT_TRUE(ftp().homeOnlyButton()->isEnabled());
    EXPECT_TRUE(ftp().deletePrefsButton()->isEnabled());
    EXPECT_FALSE(ftp().setPrefsButton()->isEnabled());

    // Index 0 is UTF-8, as checked above, and is stored as 4.
    ftp().encodingsPopup()->setCurrentIndex(0);
    toggle(ftp().pasvButton(), false);
    ftp().macbPopup()->setCurrentIndex(ftp().macbPopup()->findText("Always Use MacBinary"));
    ftp().tlsPopup()->setCurrentIndex(ftp().tlsPopup()->findText("Always"));
    clickSet(ftp());
    kw::PLDict stored = file(path);
    EXPECT_EQ(stored.string("KWCharacterEncoding"), "4");
    EXPECT_EQ(stored.string("FTPPassiveConnection"), "NO");
    EXPECT_EQ(stored.string("FTPMacBinaryMode"), "2");
    EXPECT_EQ(stored.string("FTPUseTLS"), "Always");
    EXPECT_EQ(stored.string("FTPPort"), defaultPort);
    // None of these changes touches the limits or gives a bad port, so storing them must not ask
    // or report anything.
    EXPECT_TRUE(messages().empty());
}

TEST_F(ConnPrefsPanelTest, APortOutsideOneTo65535IsRefusedWithItsRange) {
    std::string path = store("bank@me@FTP.kwd", connection("FTP", {{"FTPPort", "2121"}}));
    const std::string before = kwtest::readFile(path);
    // The nearest values outside the range on both sides, a negative one, digits followed by a
    // letter, and an empty field: all are refused with the same message.
    for (const char* port : {"65536", "0", "-1", "21x", ""}) {
        SCOPED_TRACE(port);
        alerts->clear();
        panel->openConnectionPrefs("bank", "me", "FTP");
        type(ftp().ftpPortText(), port);
        clickSet(ftp());
        EXPECT_EQ(messages(), std::vector<std::string>{"invalid FTP port: this value must be between 1 and 65535"});
        // A refused port is replaced in the field by the stored one, and the file keeps its bytes.
        EXPECT_EQ(ftp().ftpPortText()->text().toStdString(), "2121");
        EXPECT_EQ(kwtest::readFile(path), before);
    }
    // The upper bound itself is accepted. The panel still shows the connection from the last
    // round, so it need not be opened again.
    type(ftp().ftpPortText(), "65535");
    clickSet(ftp());
    EXPECT_EQ(file(path).string("FTPPort"), "65535");
}

TEST_F(ConnPrefsPanelTest, TheFtpPortFollowsTheFirewallSetting) {
    store("bank@me@FTP.kwd", connection("FTP"));
    // Set before the panel opens, because the port field takes its state when the connection is
    // shown.
    setDefault("KWUseFirewallToolkit", "YES");
    panel->openConnectionPrefs("bank", "me", "FTP");
    EXPECT_FALSE(ftp().ftpPortText()->isEnabled());
    EXPECT_EQ(ftp().ftpPortText()->palette().color(QPalette::Base), QColor(Qt::lightGray));
    setDefault("KWUseFirewallToolkit", "NO");
    EXPECT_FALSE(ftp().ftpPortText()->isEnabled()) << "only the next change in the panel looks again";
    // The monitor button has no bearing on the firewall; it is flipped from whatever it was
    // because a change in the panel makes it look at the setting again.
    toggle(ftp().monitorButton(), !ftp().monitorButton()->isChecked());
    EXPECT_TRUE(ftp().ftpPortText()->isEnabled());
}

TEST_F(ConnPrefsPanelTest, ChangingHomeOnlyOfAStoredConnectionDropsItsSavedViewers) {
    kw::PLDict d = connection("FTP", {{"LoadHomeOnly", "NO"}});
    // One empty entry is enough, as the test looks at whether the key is still there and not at
    // what it holds.
    d.set("ViewerDisplayList", kw::PLArray{kw::PLValue(kw::PLDict())});
    std::string path = store("bank@me@FTP.kwd", d);
    panel->openConnectionPrefs("bank", "me", "FTP");
    toggle(ftp().homeOnlyButton(), true);
    // Storing the new home-only value also removes the viewer list from the document, so both show
    // in the same file.
    clickSet(ftp());
    kw::PLDict stored = file(path);
    EXPECT_EQ(stored.string("LoadHomeOnly"), "YES");
    EXPECT_FALSE(stored.contains("ViewerDisplayList"));
}

TEST_F(ConnPrefsPanelTest, UnsavedEditsAskBeforeThePanelCloses) {
    std::string path = store("bank@me@FTP.kwd", connection("FTP", {{"InvalidationTime", "10"}}));
    struct Case {
        int answer;
        const char* stored;
    } cases[] = {{kw::AlertAlternate, "10"}, {kw::AlertDefault, "3"}};
    // The order matters: the discarding answer comes first and leaves 10 in the file, so that
    // typing 3 is an edit again in the second round. The other way round the file would already
    // hold 3.
    for (const Case& c : cases) {
        alerts->clear();
        alerts->script({c.answer});
        panel->openConnectionPrefs("bank", "me", "FTP");
        type(ftp().invalidationText(), "3");
        // The modified state is what fills the [*] placeholder in the window's title.
        EXPECT_TRUE(panel->isWindowModified());
        QTest::mouseClick(ftp().cancelButton(), Qt::LeftButton);
        EXPECT_FALSE(panel->isVisible());
        EXPECT_EQ(messages(), std::vector<std::string>{"Connection Preferences Have Been Edited"});
        EXPECT_EQ(file(path).string("InvalidationTime"), c.stored);
        EXPECT_FALSE(ftp().unopenedConnDict()) << "a closed panel has no target";
    }
}

TEST_F(ConnPrefsPanelTest, ResetBringsBackTheDefaultsAndSetFollowsTheDifference) {
    // These defaults differ from the 7 and 2 stored below, so that a reset shows in the fields.
    setDefault("KWMaxConnections", "4");
    setDefault("InvalidationTime", "10");
    store("bank@me@FTP.kwd", connection("FTP", {{"KWMaxConnections", "7"}, {"InvalidationTime", "2"},
                                                 {"FTPCopiesLinks", "NO"}, {"FTPPassiveConnection", "YES"},
                                                 {"FTPPort", "2121"}, {"KWCharacterEncoding", "12"}}));
    panel->openConnectionPrefs("bank", "me", "FTP");
    EXPECT_FALSE(ftp().setPrefsButton()->isEnabled());
    // Reset changes what the panel shows, not the document, which is why the Set button comes on:
    // the defaults now differ from what is stored.
    QTest::mouseClick(ftp().resetButton(), Qt::LeftButton);
    EXPECT_EQ(ftp().maxConnText()->text(), "4");
    EXPECT_EQ(ftp().invalidationText()->text(), "10");
    EXPECT_TRUE(ftp().copyLinkButton()->isChecked());
    EXPECT_FALSE(ftp().pasvButton()->isChecked());
    EXPECT_EQ(ftp().ftpPortText()->text().toStdString(), std::to_string(KWFTPFileSystemRep::defaultProtocolPort()));
    EXPECT_EQ(ftp().encodingsPopup()->currentText(), "UTF-8");
    EXPECT_TRUE(ftp().setPrefsButton()->isEnabled());
    // Typed back as they were stored: nothing differs.
    type(ftp().maxConnText(), "7");
    type(ftp().invalidationText(), "2");
    toggle(ftp().copyLinkButton(), false);
    toggle(ftp().pasvButton(), true);
    type(ftp().ftpPortText(), "2121");
    ftp().encodingsPopup()->setCurrentIndex(ftp().encodingsPopup()->findText("CP1252"));
    // Set compares the present values with the stored ones and does not remember that there were
    // edits: 7 changed to 4 and back to 7 is no difference.
    EXPECT_FALSE(ftp().setPrefsButton()->isEnabled());
}

TEST_F(ConnPrefsPanelTest, AFailedWriteIsReportedAndNothingCountsAsStored) {
    std::string path = store("bank@me@FTP.kwd", connection("FTP", {{"InvalidationTime", "10"}}));
    panel->openConnectionPrefs("bank", "me", "FTP");
    type(ftp().invalidationText(), "3");
    // The documents directory is gone and a file stands in its place.
    ASSERT_EQ(std::rename(docs.c_str(), (docs + ".away").c_str()), 0);
    // With a plain file under the directory's name, no document can be written below it.
    kwtest::writeFile(docs, "");
    clickSet(ftp());
    ::unlink(docs.c_str());
    // The plain file has to be gone by now, since rename() does not put a directory in place of a
    // file. The directory must be back before the document is read below and before TearDown.
    ASSERT_EQ(std::rename((docs + ".away").c_str(), docs.c_str()), 0);
    ASSERT_EQ(messages().size(), 1u);
    // rfind with position 0 tests for a beginning. The reason that follows depends on the system,
    // so it is left out of the comparison and printed on failure.
    EXPECT_EQ(messages()[0].rfind("The preferences of bank - me were not saved: ", 0), 0u) << messages()[0];
    EXPECT_EQ(file(path).string("InvalidationTime"), "10");
    EXPECT_TRUE(ftp().setPrefsButton()->isEnabled()) << "the edit is still to be stored";
    // The panel's copy of the stored settings keeps 10 as well; had it taken the 3, the edit would
    // no longer differ and could not be stored again.
    EXPECT_EQ(ftp().unopenedConnDict()->string("InvalidationTime"), "10");
}

TEST_F(ConnPrefsPanelTest, ADocumentThatDoesNotReadIsNeitherShownNorReplaced) {
    const std::string path = docs + "/bank@me@FTP.kwd";
    // The dictionary breaks off before a value, so it cannot be parsed.
    kwtest::writeFile(path, "{ RemoteHostName = bank; Username = ");
    panel->openConnectionPrefs("bank", "me", "FTP");
    // A document that does not read must not be taken for one that does not exist: for a missing
    // one the panel writes a new file of defaults, which here would destroy the user's data.
    EXPECT_EQ(kwtest::readFile(path), "{ RemoteHostName = bank; Username = ");
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].rfind("Cannot read " + path, 0), 0u) << messages()[0];
    EXPECT_FALSE(ftp().unopenedConnDict());
}

// There is no document for this host. Opening its preferences is enough to write one; Set is not
// clicked.
TEST_F(ConnPrefsPanelTest, ANewStoredConnectionIsWrittenWithItsProtocolsDefaults) {
    // An unusual setting, so that the 3 found in the new document shows that the user's default
    // was consulted.
    setDefault("KWMaxConnections", "3");
    panel->openConnectionPrefs("newhost", "me", "UNIX");
    const std::string path = docs + "/newhost@me@UNIX.kwd";
    kw::PLDict stored = file(path);
    EXPECT_EQ(stored.string("KWMaxConnections"), "3");
    EXPECT_EQ(stored.string("KWCharacterEncoding"), "4") << "new connections read UTF-8";
    EXPECT_EQ(stored.string("MonitoresDocs"), "YES");
    EXPECT_FALSE(stored.contains("Commands"));
    ASSERT_EQ(panel->currentPrefManager(), &shell());
    EXPECT_EQ(shell().encodingsPopup()->currentText(), "UTF-8");
    EXPECT_FALSE(shell().remoteShellText()->text().isEmpty()) << "the templates' shell";
    // The new document already holds what the panel shows, so there is nothing to store.
    EXPECT_FALSE(shell().setPrefsButton()->isEnabled());
}

TEST_F(ConnPrefsPanelTest, RemovingAStoredConnectionTakesItsDocument) {
    std::string path = store("bank@me@FTP.kwd", connection("FTP"));
    panel->openConnectionPrefs("bank", "me", "FTP");
    ASSERT_TRUE(panel->isVisible());
    // One click removes the document and closes the panel, with no question in between.
    QTest::mouseClick(ftp().deletePrefsButton(), Qt::LeftButton);
    EXPECT_FALSE(kw::pathExists(path));
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(messages().empty());
}

TEST_F(ConnPrefsPanelTest, AnOpenFtpConnectionTakesTheChangesAtOnceAndSavesThem) {
    auto doc = openFtp();
    panel->resetConnPrefsPanel(doc, {});
    ASSERT_EQ(panel->currentPrefManager(), &ftp());
    EXPECT_EQ(panel->windowTitle().toStdString(), "FTP Connection Preferences for 127.0.0.1 - me[*]");
    // Home-only and removal are offered for a stored connection but not for an open one.
    EXPECT_FALSE(ftp().homeOnlyButton()->isEnabled());
    EXPECT_FALSE(ftp().deletePrefsButton()->isEnabled());
    EXPECT_TRUE(ftp().pasvButton()->isChecked());
    toggle(ftp().pasvButton(), false);
    // Beyond the upper limit, to show that an open connection gets the same correction: 25 becomes
    // 10 in the object and in its file.
    type(ftp().maxConnText(), "25");
    ftp().encodingsPopup()->setCurrentIndex(ftp().encodingsPopup()->findText("CP1252"));
    clickSet(ftp());
    // First the live object, then its saved document: one click on Set has to reach both.
    EXPECT_EQ(doc->isPassive(), 0);
    EXPECT_EQ(doc->maxConnections(), 10);
    EXPECT_EQ(doc->characterEncoding(), 12u);
    kw::PLDict saved = file(doc->documentFilePath());
    EXPECT_EQ(saved.string("FTPPassiveConnection"), "NO");
    EXPECT_EQ(saved.string("KWMaxConnections"), "10");
    EXPECT_EQ(saved.string("KWCharacterEncoding"), "12");
    EXPECT_FALSE(ftp().setPrefsButton()->isEnabled());
    doc->closeConnection();
}

TEST_F(ConnPrefsPanelTest, CancellingTheKeptConnectionsQuestionLeavesAnOpenFtpConnectionAsItWas) {
    auto doc = openFtp();
    // Saved beforehand so that there is a document to compare with after the cancelled question.
    doc->saveState();
    const std::string before = kwtest::readFile(doc->documentFilePath());
    panel->resetConnPrefsPanel(doc, {});
    // Three edits that need no question come along with the zero that does. Cancelling must hold
    // back all four, so none may be applied before the answer is known.
    toggle(ftp().pasvButton(), false);
    toggle(ftp().copyLinkButton(), false);
    type(ftp().ftpPortText(), "2121");
    type(ftp().maxPersConnText(), "0");
    alerts->script({kw::AlertAlternate});
    clickSet(ftp());
    ASSERT_EQ(alerts->shown().size(), 1u);
    EXPECT_EQ(alerts->shown()[0].alternateButton, "Cancel");
    // The values from before the edits: passive and copying links are on in a new connection, and
    // 2 is the kept limit given in openAs.
    EXPECT_EQ(doc->isPassive(), 1);
    EXPECT_EQ(doc->shouldCopyLinks(), 1);
    EXPECT_EQ(doc->ftpPort(), KWFTPFileSystemRep::defaultProtocolPort());
    EXPECT_EQ(doc->maxPersistentConnections(), 2);
    EXPECT_EQ(kwtest::readFile(doc->documentFilePath()), before);
    EXPECT_TRUE(ftp().setPrefsButton()->isEnabled()) << "the edits are still there to store";
    doc->closeConnection();
}

TEST_F(ConnPrefsPanelTest, MacBinaryDoesNotApplyToEveryServer) {
    auto doc = openFtp();
    // Mode 0 means that MacBinary does not apply: the popup shows N/A, cannot be used, and does
    // not count as a difference to store.
    doc->setMacBinaryMode(0);
    panel->resetConnPrefsPanel(doc, {});
    EXPECT_EQ(ftp().macbPopup()->currentText(), "N/A");
    EXPECT_FALSE(ftp().macbPopup()->isEnabled());
    EXPECT_FALSE(ftp().setPrefsButton()->isEnabled());
    doc->setMacBinaryMode(1);
    // Shown again by hand, since this test posts no notification that the mode has changed.
    panel->resetConnPrefsPanel(doc, {});
    EXPECT_EQ(ftp().macbPopup()->currentText(), "Ask");
    EXPECT_TRUE(ftp().macbPopup()->isEnabled());
    ftp().macbPopup()->setCurrentIndex(ftp().macbPopup()->findText("Always Use MacBinary"));
    clickSet(ftp());
    EXPECT_EQ(doc->macBinaryMode(), 2);
    EXPECT_EQ(file(doc->documentFilePath()).string("FTPMacBinaryMode"), "2");
    doc->closeConnection();
}

// "Always" answered in a transfer shows in the panel of that connection at once, its other
// edits kept; the panel of another connection does not follow.
TEST_F(ConnPrefsPanelTest, AnAlwaysAnsweredInATransferShowsInTheOpenPanel) {
    // Both have the same host and user, so the panel cannot tell them apart by name; it has to go
    // by the object that posts.
    auto doc = openFtp();
    auto other = openFtp();
    panel->resetConnPrefsPanel(doc, {});
    // An edit left unsaved while the notifications arrive. Reloading the whole panel for the new
    // mode would lose it.
    toggle(ftp().pasvButton(), false);
    // The other connection posts first, while the popup still says Ask. In the reverse order it
    // would already say Always, and a wrong reaction to the other's notification could not be
    // seen.
    for (const auto& [posting, shown] : {std::pair{other, "Ask"}, std::pair{doc, "Always Use MacBinary"}}) {
        posting->setMacBinaryMode(KWMacBinaryAlways);
        kw::privateNotificationCenter().post(KWFTPFileSystemRep::macBinaryModeChangedNotification(), posting.get());
        EXPECT_EQ(ftp().macbPopup()->currentText(), shown);
    }
    // The edit made before the notifications is still there, and Set then stores it for this
    // connection.
    EXPECT_FALSE(ftp().pasvButton()->isChecked());
    clickSet(ftp());
    EXPECT_EQ(doc->isPassive(), 0);
    EXPECT_EQ(file(doc->documentFilePath()).string("FTPMacBinaryMode"), "2");
    doc->closeConnection();
    other->closeConnection();
}

TEST_F(ConnPrefsPanelTest, LeavingAnEditedConnectionForAnotherAsksFirst) {
    std::string first = store("bank@me@FTP.kwd", connection("FTP", {{"InvalidationTime", "10"}}));
    kw::PLDict other = connection("UNIX");
    other.set("RemoteHostName", "vault");
    store("vault@me@UNIX.kwd", other);
    panel->openConnectionPrefs("bank", "me", "FTP");
    type(ftp().invalidationText(), "5");
    // The default answer stores the edits before the panel moves on to the other connection.
    alerts->script({kw::AlertDefault});
    panel->openConnectionPrefs("vault", "me", "UNIX");
    // Unlike the question on closing, this one names the connection being left.
    EXPECT_EQ(messages(), std::vector<std::string>{"Connection Preferences for bank - me Have Been Edited"});
    EXPECT_EQ(file(first).string("InvalidationTime"), "5");
    EXPECT_EQ(panel->currentPrefManager(), &shell());
    EXPECT_EQ(panel->windowTitle().toStdString(), "Connection Preferences (unopened) for vault - me[*]");
    // Each protocol family has a view of its own, and moving from FTP to UNIX swaps them.
    EXPECT_TRUE(ftp().connPrefView()->isHidden());
    EXPECT_FALSE(shell().connPrefView()->isHidden());
}

TEST_F(ConnPrefsPanelTest, ALongSearchPathReadsFromItsBeginning) {
    const std::string path = "/usr/local/bin:/usr/bin:/bin:/usr/local/sbin:/usr/sbin:/sbin:/opt/bin:/usr/ucb:/usr/bsd";
    // The path is longer than a short field is likely to show, so where the cursor stands decides
    // which part is seen.
    store("bank@me@UNIX.kwd", connection("UNIX", {{"DefaultSearchPath", path.c_str()}}));
    panel->openConnectionPrefs("bank", "me", "UNIX");
    // Shown as stored, then as reset: either way the start of the path is in sight.
    for (const char* step : {"shown", "reset"}) {
        SCOPED_TRACE(step);
        if (std::string(step) == "reset") QTest::mouseClick(shell().resetButton(), Qt::LeftButton);
        EXPECT_FALSE(shell().pathText()->text().isEmpty());
        // A QLineEdit puts the cursor at the end when its text is set, which would scroll a long
        // path to its tail; the panel has to move it back to 0 after both filling and resetting.
        EXPECT_EQ(shell().pathText()->cursorPosition(), 0);
        EXPECT_EQ(shell().remoteShellText()->cursorPosition(), 0);
    }
}

}  // namespace
}  // namespace kwuitest
