// Logging in through the login panel over rexec to the real server, up to the viewer window
// that lists the user's home directory; over FTP, the panel's "Use TLS" as the server meets
// it, a self-signed certificate trusted when asked. Needs root and the peers; skips otherwise.
#include "LoginPanelFixture.h"
#include "PeerSupport.h"
#include "UiFixture.h"
#include "ViewerLookup.h"

#include "engine/KWProcessPanelManager.h"
#include "ftp/FtpProtocols.h"
#include "ftp/KWFTPFileSystemRep.h"
#include "platform/FileManager.h"

#include <algorithm>

namespace kwuitest {
namespace {

class LoginPanelPeerTest : public UiTest {
protected:
    std::shared_ptr<kw::ScriptedAlertPresenter> alerts = std::make_shared<kw::ScriptedAlertPresenter>();
    std::string docs;

    void SetUp() override {
        UiTest::SetUp();
        kw::registerFtpProtocol();
        kw::setAlertPresenter(alerts);
        docs = KWConnectionDocuments::documentDirectory().value_or("");
        ASSERT_FALSE(docs.empty());
    }
    void TearDown() override {
        KWAppController::shared().setLoginPanelHost(nullptr);
        kw::removeRecursively(docs);
        UiTest::TearDown();
    }
};

TEST_F(LoginPanelPeerTest, LogsInOverUnixAndListsTheHomeDirectory) {
    REQUIRE_PEERS();
    const std::string user = P.users[0].name, home = peers::homeOf(user);
    ASSERT_FALSE(home.empty());
    // The server listens on a port of its own, which the stored connection names.
    kw::PLDict stored;
    stored.set("RemoteHostName", P.host);
    stored.set("Username", user);
    stored.set("FSRepProtocolName", "UNIX");
    stored.set("KWCustomPort", std::to_string(P.rexecPort));
    ASSERT_TRUE(kw::writePropertyListFile(docs + "/" + P.host + "@" + user + "@UNIX.kwd", kw::PLValue(stored)));

    KWLoginPanel panel;
    KWAppController::shared().setLoginPanelHost(&panel);
    showForNewConnection(panel);
    fill(panel, "UNIX", P.host, user, P.password);
    clickLogIn(panel);

    Names listed;
    KWDisplayManager* viewer = nullptr;
    // A refused or broken connection says so in an alert: no need to wait on.
    kwtest::runUntil([&] { return (viewer = viewerListing(P.host, home, &listed)) || !alerts->shown().empty(); }, 60);
    bool shown = viewer != nullptr;
    std::string asked;
    for (const auto& a : alerts->shown()) asked += a.title + ": " + a.message + "\n";
    ASSERT_TRUE(shown) << asked;
    EXPECT_TRUE(viewer->window()->isVisible());
    for (const char* name : {"testdir", "upload"})
        EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
    EXPECT_EQ(asked, "");
    EXPECT_TRUE(panel.isMinimized());

    // The connection closes, its sessions with it.
    std::shared_ptr<KWFileSystemRep> connection = viewer->fileSystemRep()->shared_from_this();
    connection->closeConnection();
    deleteClosedWindows();
    auto& open = KWAppController::shared().docArray();
    EXPECT_TRUE(kwtest::runUntil([&] { return std::find(open.begin(), open.end(), connection) == open.end(); }, 30));
    EXPECT_TRUE(kwtest::runUntil([] { return KWProcessPanelManager::shared().rows().empty(); }, 30));
}

TEST_F(LoginPanelPeerTest, TheUseTlsChoiceReachesTheServer) {
    REQUIRE_FTP_PEERS();
    REQUIRE_TLS_PEERS();
    const peers::FtpServer* plain = nullptr;
    for (const peers::FtpServer& s : F.servers)
        if (s.name == "vsftpd") plain = &s;
    ASSERT_TRUE(plain);
    // proftpd with TLS takes plain logins too: only the choice makes TLS a must there. The
    // test authority vouches for its certificate; pure-ftpd's is self-signed, and asked about.
    const peers::TlsServer& optional = T.named("proftpd");
    const peers::TlsServer& selfSigned = T.named("pureftpd");
    struct Case {
        const char* what;
        std::string host, hostPort, choice;
        std::string trusted;  // the fingerprint the certificate question shows, answered "Trust"; empty: none asked
        const char* refusal;  // what the alert says, or nothing: the viewer opens
    };
    const Case cases[] = {
        {"a server without TLS, TLS always", plain->host, plain->hostPort(), "always", "", "refused TLS"},
        {"a server with TLS, TLS always", optional.host, optional.hostPort(), "always", "", nullptr},
        {"a self-signed server, TLS always, its certificate trusted", selfSigned.host, selfSigned.hostPort(), "always",
         selfSigned.fingerprint, nullptr},
    };
    const std::string home = peers::homeOf(T.user);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        alerts->clear();
        alerts->setFallback(kw::AlertAlternate);  // "Close Connection"
        if (!c.trusted.empty()) alerts->script({kw::AlertOther});  // "Trust"
        KWLoginPanel panel;
        KWAppController::shared().setLoginPanelHost(&panel);
        showForNewConnection(panel);
        fill(panel, "FTP", c.hostPort, T.user, T.password);
        choose(panel.useTlsPopup(), c.choice);
        clickLogIn(panel);
        Names listed;
        KWDisplayManager* viewer = nullptr;
        // A trusted certificate's question is not the end: the viewer comes after it.
        auto refused = [&] {
            for (const auto& a : alerts->shown())
                if (a.title != "Untrusted Certificate") return true;
            return false;
        };
        kwtest::runUntil([&] { return (viewer = viewerListing(c.host, home, &listed)) || refused(); }, 60);
        std::string asked;
        for (const auto& a : alerts->shown()) asked += a.title + ": " + a.message + "\n";
        if (c.refusal) {
            EXPECT_FALSE(viewer);
            EXPECT_NE(asked.find(c.refusal), std::string::npos) << asked;
        } else {
            ASSERT_TRUE(viewer) << asked;
            for (const char* name : {"testdir", "upload"})
                EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
            auto* ftp = dynamic_cast<KWFTPFileSystemRep*>(viewer->fileSystemRep());
            ASSERT_TRUE(ftp);
            EXPECT_EQ(ftp->tlsUse(), kw::ftp::TlsUse::Always);
            EXPECT_TRUE(ftp->tlsRequired());
            EXPECT_EQ(ftp->trustedCertificate(), c.trusted);
            // Asked once, with the fingerprint to compare, or not at all.
            if (c.trusted.empty()) {
                EXPECT_EQ(asked, "");
            } else {
                ASSERT_EQ(alerts->shown().size(), 1u) << asked;
                EXPECT_EQ(alerts->shown()[0].title, "Untrusted Certificate");
                EXPECT_NE(alerts->shown()[0].message.find(c.trusted), std::string::npos) << asked;
            }
            ftp->closeConnection();
            kwtest::runUntil([] { return KWProcessPanelManager::shared().rows().empty(); }, 30);
        }
        deleteClosedWindows();
        KWAppController::shared().setLoginPanelHost(nullptr);
    }
}

}  // namespace
}  // namespace kwuitest
