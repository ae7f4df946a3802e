// The preference panels as a user meets them, against the real servers: an open FTP
// connection switched to passive mode lists through PASV at once and logs in passive the next
// time; an ssh connection's encoding changed stays for its next login; a SOCKS proxy set in
// the global preferences carries the next login through danted. Needs root and the peers.
#include "LoginPanelFixture.h"
#include "PeerSupport.h"
#include "ScriptedProcessPresenter.h"
#include "UiFixture.h"
#include "ViewerLookup.h"

#include "engine/KWProcessPanelManager.h"
#include "ftp/FtpProtocols.h"
#include "platform/FileManager.h"
#include "platform/Log.h"
#include "remote/KWRemoteFileSystemRep.h"
#include "shell/ShellProtocols.h"
#include "ui/KWConnPrefsPanel.h"
#include "ui/KWGlobalPrefManager.h"
#include "ui/KWProtocolPrefManagers.h"
#include "ui/PXAppController.h"

#include <QComboBox>

#include <algorithm>

namespace kwuitest {
namespace {

class PrefsPeerTest : public UiTest {
protected:
    std::shared_ptr<kw::ScriptedAlertPresenter> alerts = std::make_shared<kw::ScriptedAlertPresenter>();
    // A failure an operation tells (a refused login, say) is answered at once, so that the
    // test ends with its text instead of waiting for a click.
    std::shared_ptr<kwtest::ScriptedProcessPresenter> processes = std::make_shared<kwtest::ScriptedProcessPresenter>();
    std::string docs;
    std::unique_ptr<KWLoginPanel> loginPanel;

    void SetUp() override {
        UiTest::SetUp();
        kw::registerShellProtocols();
        kw::registerFtpProtocol();
        kw::setAlertPresenter(alerts);
        PXAppController::shared().setUp();
        // After the set-up, which shows the operations in the window's own process panel.
        KWProcessPanelManager::shared().setPresenter(processes);
        docs = KWConnectionDocuments::documentDirectory().value_or("");
        ASSERT_FALSE(docs.empty());
        loginPanel = std::make_unique<KWLoginPanel>();
        KWAppController::shared().setLoginPanelHost(loginPanel.get());
        PXAppController::shared().setLoginPanel(loginPanel.get());
    }
    void TearDown() override {
        closeAll();
        PXAppController::shared().connPrefsPanel()->close();
        KWAppController::shared().setLoginPanelHost(nullptr);
        PXAppController::shared().setLoginPanel(nullptr);
        loginPanel.reset();
        kw::setLoggingLevel(0);
        KWAppController::shared().checkLogFile();
        kw::removeRecursively(docs);
        KWProcessPanelManager::shared().setPresenter(nullptr);
        UiTest::TearDown();
    }
    void closeAll() {
        for (const auto& d : std::vector(KWAppController::shared().docArray())) {
            if (d->isLocal()) continue;
            d->closeConnection();
            deleteClosedWindows();
            auto& open = KWAppController::shared().docArray();
            EXPECT_TRUE(kwtest::runUntil([&] { return std::find(open.begin(), open.end(), d) == open.end(); }, 30));
        }
        kwtest::runUntil([] { return KWProcessPanelManager::shared().rows().empty(); }, 30);
    }
    std::string alertText() const {
        std::string asked;
        for (const auto& a : alerts->shown()) asked += a.title + ": " + a.message + "\n";
        for (const std::string& f : processes->failures()) asked += "Failed: " + f + "\n";
        return asked;
    }
    // Types the connection into the login panel as a user does (the stored one fills the
    // switches), and waits for its viewer to list `dir`.
    KWDisplayManager* logIn(const std::string& protocol, const std::string& host, const std::string& listedHost,
                            const std::string& user, const std::string& password, const std::string& dir) {
        showForNewConnection(*loginPanel);
        fill(*loginPanel, protocol, host, user, password);
        clickLogIn(*loginPanel);
        KWDisplayManager* found = nullptr;
        Names names;
        kwtest::runUntil([&] { return (found = viewerListing(listedHost, dir, &names)) || !alerts->shown().empty() || !processes->failures().empty(); },
                         60);
        return found;
    }
    KWConnPrefsPanel& prefsFor(KWDisplayManager* viewer) {
        PXAppController::shared().showConnPrefs(viewer);
        KWConnPrefsPanel& panel = *PXAppController::shared().connPrefsPanel();
        EXPECT_TRUE(panel.isVisible());
        return panel;
    }
    static void clickSet(KWPrefManager& m) {
        ASSERT_TRUE(m.setPrefsButton()->isEnabled());
        QTest::mouseClick(m.setPrefsButton(), Qt::LeftButton);
    }
    // What a restarted program starts from: no connection open, a new login panel, the stored
    // connections read again from their files.
    void restart() {
        closeAll();
        PXAppController::shared().connPrefsPanel()->close();
        loginPanel = std::make_unique<KWLoginPanel>();
        KWAppController::shared().setLoginPanelHost(loginPanel.get());
        PXAppController::shared().setLoginPanel(loginPanel.get());
        KWAppController::shared().reloadConnectionMenus();
    }
    static kw::PLDict storedDocument(const std::string& path) {
        auto v = kw::readPropertyListFile(path);
        return v && v->isDict() ? v->dict() : kw::PLDict();
    }
    static std::string logText() { return kwtest::readFile(KWAppController::shared().logFilePath()); }
    // Whether the log holds, after `from`, a data connection asked for in that mode (the
    // extended commands where the server offers them).
    static bool askedFor(bool passive, size_t from) {
        const std::string log = logText();
        for (const char* c : passive ? std::vector{"COMMAND:|PASV|", "COMMAND:|EPSV|"} : std::vector{"COMMAND:|PORT ", "COMMAND:|EPRT "})
            if (log.find(c, from) != std::string::npos) return true;
        return false;
    }
};

TEST_F(PrefsPeerTest, PassiveModeOfAnOpenFtpConnectionTakesEffectAndStays) {
    REQUIRE_FTP_PEERS();
    const peers::FtpServer& server = F.servers.front();
    const std::string home = peers::homeOf(F.user);
    // The commands sent go into the log, to see which data connections were asked for.
    kw::setLoggingLevel(1);
    KWAppController::shared().checkLogFile();
    ASSERT_TRUE(kw::LogFile::isOpen());
    alerts->clear();

    KWDisplayManager* viewer = logIn("FTP", server.hostPort(), server.host, F.user, F.password, home);
    ASSERT_TRUE(viewer) << alertText();
    auto doc = std::dynamic_pointer_cast<KWRemoteFileSystemRep>(viewer->fileSystemRep()->shared_from_this());
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->isPassive(), 0) << "logged in with Passive FTP off";
    EXPECT_TRUE(askedFor(false, 0)) << logText();
    EXPECT_FALSE(askedFor(true, 0)) << logText();

    KWConnPrefsPanel& panel = prefsFor(viewer);
    KWFTPConnPrefManager& ftp = panel.ftpManager();
    ASSERT_EQ(panel.currentPrefManager(), &ftp);
    EXPECT_FALSE(ftp.pasvButton()->isChecked());
    toggle(ftp.pasvButton(), true);
    clickSet(ftp);
    EXPECT_EQ(doc->isPassive(), 1);
    EXPECT_EQ(alertText(), "");

    // The next listing asks for a passive data connection.
    const size_t mark = logText().size();
    viewer->updateCurrentDirectory();
    Names names;
    EXPECT_TRUE(kwtest::runUntil([&] { return askedFor(true, mark); }, 30)) << logText().substr(mark);
    EXPECT_FALSE(askedFor(false, mark)) << logText().substr(mark);
    EXPECT_TRUE(kwtest::runUntil([&] { return viewerListing(server.host, home, &names) != nullptr; }, 30));
    panel.close();

    // Next time: the stored connection logs in passive, as the login panel now shows.
    const std::string path = doc->documentFilePath();
    doc.reset();
    restart();
    EXPECT_EQ(storedDocument(path).string("FTPPassiveConnection"), "YES");
    const size_t relogin = logText().size();
    viewer = logIn("FTP", server.hostPort(), server.host, F.user, F.password, home);
    ASSERT_TRUE(viewer) << alertText();
    auto again = std::dynamic_pointer_cast<KWRemoteFileSystemRep>(viewer->fileSystemRep()->shared_from_this());
    EXPECT_EQ(again->isPassive(), 1);
    EXPECT_TRUE(askedFor(true, relogin)) << logText().substr(relogin);
    EXPECT_FALSE(askedFor(false, relogin)) << logText().substr(relogin);
    EXPECT_EQ(alertText(), "");
}

TEST_F(PrefsPeerTest, AnSshConnectionsEncodingStaysForItsNextLogin) {
    REQUIRE_PEERS();
    peers::Defaults defaults;
    defaults.set("SSHClientPath", peers::sshWrapper());
    KWAppController::shared().setSshClientPathDefault(peers::sshWrapper());
    const std::string user = P.users[0].name, home = peers::homeOf(user);
    const std::string host = P.host + ":" + std::to_string(P.sshPort);
    KWDisplayManager* viewer = logIn("SSH", host, P.host, user, P.password, home);
    ASSERT_TRUE(viewer) << alertText();
    KWFileSystemRep* doc = viewer->fileSystemRep();
    EXPECT_EQ(doc->characterEncoding(), KWEncodingUTF8) << "new connections read UTF-8";

    KWConnPrefsPanel& panel = prefsFor(viewer);
    KWRexecConnPrefManager& shell = panel.rexecManager();
    ASSERT_EQ(panel.currentPrefManager(), &shell);
    QComboBox* encodings = shell.encodingsPopup();
    EXPECT_EQ(encodings->currentText(), "UTF-8");
    encodings->setCurrentIndex(encodings->findText("ISO-8859-1"));
    clickSet(shell);
    EXPECT_EQ(doc->characterEncoding(), KWEncodingLatin1);
    EXPECT_EQ(doc->displayStringFor("caf\xe9"), "caf\u00e9") << "names are read the new way at once";
    // The shell tools are checked again on the host; the panel waits for nothing meanwhile.
    EXPECT_TRUE(kwtest::runUntil([&] { return !shell.isChecking(); }, 30));
    EXPECT_EQ(alertText(), "");
    panel.close();

    const std::string path = doc->documentFilePath();
    restart();
    EXPECT_EQ(storedDocument(path).string("KWCharacterEncoding"), std::to_string(KWEncodingLatin1));
    viewer = logIn("SSH", host, P.host, user, P.password, home);
    ASSERT_TRUE(viewer) << alertText();
    EXPECT_EQ(viewer->fileSystemRep()->characterEncoding(), KWEncodingLatin1);
    PXAppController::shared().showConnPrefs(viewer);
    EXPECT_EQ(shell.encodingsPopup()->currentText(), "ISO-8859-1");
}

TEST_F(PrefsPeerTest, ASocksProxySetGloballyCarriesTheNextLogin) {
    REQUIRE_PEERS();
    // Loopback is a local network, which is reached directly unless the user says otherwise.
    peers::Defaults d;
    d.set("KWNoSocksOnLocalNetwork", "NO");
    // Whatever fails below, the tests after this one connect directly.
    struct ProxyForgotten {
        ~ProxyForgotten() {
            for (const char* key : {"KWUseSocksProxy", "KWSocksProxyServer", "KWDefaultSocksPort", "KWNameResolution"})
                kw::UserDefaults::standard().removeObject(key);
            kw::UserDefaults::standard().synchronize();
        }
    } proxyForgotten;
    KWGlobalPrefManager* global = PXAppController::shared().globalPrefManager();
    global->getGlobalPrefsPanel();
    KWFirewallManager& firewall = *global->firewallManager();
    firewall.refreshPrefsPanel();
    toggle(firewall.useSocksButton(), true);
    type(firewall.socksProxyServerText(), "localhost");
    type(firewall.socksPortText(), std::to_string(P.socks4Port));
    // SOCKS 4 carries addresses only.
    firewall.addressPopup()->setCurrentIndex(firewall.addressPopup()->findText("Here only"));
    clickSet(firewall);
    EXPECT_EQ(alertText(), "");
    EXPECT_TRUE(KWAppController::shared().usesSocksProxy());

    const std::string before = kwtest::readFile(P.dir + "/logs/danted.log");
    const std::string user = P.users[0].name, home = peers::homeOf(user);
    kw::PLDict stored;
    stored.set("RemoteHostName", P.host);
    stored.set("Username", user);
    stored.set("FSRepProtocolName", "UNIX");
    stored.set("KWCustomPort", std::to_string(P.rexecPort));
    ASSERT_TRUE(kw::writePropertyListFile(docs + "/" + P.host + ":" + std::to_string(P.rexecPort) + "@" + user + "@UNIX.kwd",
                                          kw::PLValue(stored)));
    KWDisplayManager* viewer =
        logIn("UNIX", P.host + ":" + std::to_string(P.rexecPort), P.host, user, P.password, home);
    ASSERT_TRUE(viewer) << alertText();
    auto* doc = dynamic_cast<KWRemoteFileSystemRep*>(viewer->fileSystemRep());
    ASSERT_TRUE(doc);
    EXPECT_TRUE(doc->usesSocks());
    const std::string after = kwtest::readFile(P.dir + "/logs/danted.log");
    EXPECT_NE(after.find("127.0.0.1." + std::to_string(P.rexecPort), before.size()), std::string::npos)
        << "danted saw no connection to the rexec server";

    // Switched off the same way, the proxy is no longer used.
    firewall.refreshPrefsPanel();
    toggle(firewall.useSocksButton(), false);
    clickSet(firewall);
    EXPECT_FALSE(KWAppController::shared().usesSocksProxy());
    global->close();
}

}  // namespace
}  // namespace kwuitest
