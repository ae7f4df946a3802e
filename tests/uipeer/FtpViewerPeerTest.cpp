// The windows over FTP: the login panel's FTP row opens a viewer of the server (a user login
// and an anonymous one), files dropped between it and the Local File Viewer are copied, and a
// certificate trusted once stays with the stored connection.
// Needs root and the FTP peers (and the TLS ones for TLS); skips otherwise.
#include "LoginPanelFixture.h"
#include "PeerSupport.h"
#include "UiFixture.h"
#include "ViewerLookup.h"

#include "engine/KWProcessPanelManager.h"
#include "engine/KWThreadArgument.h"
#include "ftp/FtpProtocols.h"
#include "ftp/KWFTPFileSystemRep.h"
#include "platform/FileManager.h"

#include <algorithm>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kwuitest {
namespace {

// A file that is missing or can't be opened reads as an empty string, so the copy tests can poll a
// path before the copy has created it.
std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Fixture for logins over FTP: SetUp registers the protocol and installs the scripted alerts
// before a test opens a panel, and TearDown closes the FTP connections still open before the
// directory of stored connections is deleted.
class FtpViewerPeerTest : public UiTest {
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
        // The loop runs over a copy of the array, because closing a connection takes it out of the
        // original.
        for (const auto& doc : std::vector(KWAppController::shared().docArray()))
            if (doc->protocolName() == "FTP") doc->closeConnection();
        // The result is ignored: if operations are still listed after 30 seconds, the rest of the
        // cleanup runs anyway.
        kwtest::runUntil([] { return KWProcessPanelManager::shared().rows().empty(); }, 30);
        KWAppController::shared().setLoginPanelHost(nullptr);
        kw::removeRecursively(docs);
        UiTest::TearDown();
    }

    // Logs in through the panel to `server`; the viewer once a column lists `dir`.
    KWDisplayManager* logIn(const peers::FtpServer& server, const std::string& user, const std::string& password,
                            const std::string& dir, Names* names) {
        KWLoginPanel panel;
        KWAppController::shared().setLoginPanelHost(&panel);
        showForNewConnection(panel);
        // The server's own port goes with its name, as a user types it.
        fill(panel, "FTP", server.hostPort(), user, password);
        clickLogIn(panel);
        KWDisplayManager* found = nullptr;
        // Each poll looks for the viewer first, and any alert also ends the wait, so a refused
        // login returns null at once instead of after 60 seconds. The viewer is looked up by the
        // bare host, though the panel was given host and port.
        kwtest::runUntil([&] { return (found = viewerListing(server.host, dir, names)) || !alerts->shown().empty(); }, 60);
        // The panel lives on this stack frame, so the controller must let go of its address before
        // the function returns.
        KWAppController::shared().setLoginPanelHost(nullptr);
        return found;
    }


    // Gives one "title: message" line per alert shown, and an empty string when there was none, so
    // it serves both as failure text and as a check that nothing was asked.
    std::string alertText() const {
        std::string asked;
        for (const auto& a : alerts->shown()) asked += a.title + ": " + a.message + "\n";
        return asked;
    }
};

TEST_F(FtpViewerPeerTest, TheFtpRowOpensAViewerOfTheHomeDirectory) {
    REQUIRE_FTP_PEERS();
    const peers::FtpServer& server = F.servers.front();
    const std::string home = peers::homeOf(F.user);
    Names listed;
    KWDisplayManager* viewer = logIn(server, F.user, F.password, home, &listed);
    ASSERT_TRUE(viewer) << alertText();
    EXPECT_EQ(viewer->fileSystemRep()->protocolName(), "FTP");
    // Only these two names are required; other entries in the home directory don't matter.
    for (const char* name : {"testdir", "upload"})
        EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
    EXPECT_EQ(alertText(), "");
}

TEST_F(FtpViewerPeerTest, AnAnonymousLoginShowsThePublicTree) {
    REQUIRE_FTP_PEERS();
    const peers::FtpServer& server = F.servers.front();
    Names listed;
    KWDisplayManager* viewer = logIn(server, "anonymous", "kw@example.invalid", "/", &listed);
    ASSERT_TRUE(viewer) << alertText();
    EXPECT_NE(std::find(listed.begin(), listed.end(), "pub"), listed.end());
}

TEST_F(FtpViewerPeerTest, FilesDroppedBetweenTheViewersAreCopied) {
    REQUIRE_FTP_PEERS();
    const peers::FtpServer& server = F.servers.front();
    const std::string home = peers::homeOf(F.user);
    // The process id keeps runs apart: process 4242 works in upload/ftpcore-ui-4242.
    const std::string remoteDir = home + "/upload/ftpcore-ui-" + std::to_string(::getpid());
    // The directory is made outside FTP and handed to the FTP user, who with mode 755 is the only
    // ordinary account able to write the upload into it.
    peers::shell("install -d -m 755 -o " + F.user + " -g " + F.user + " '" + remoteDir + "'");
    kwtest::TempDir local;
    kwtest::writeFile(local.file("up.txt"), "from the local disk\n");
    Names listed;
    KWDisplayManager* viewer = logIn(server, F.user, F.password, home, &listed);
    ASSERT_TRUE(viewer) << alertText();
    std::shared_ptr<KWFileSystemRep> ftp = viewer->fileSystemRep()->shared_from_this();
    std::shared_ptr<KWFileSystemRep> disk = KWAppController::shared().getLocalViewer(false);
    ASSERT_TRUE(disk);

    // Local to FTP.
    KWFileRepPtr target = ftp->directoryForPath(remoteDir);
    ASSERT_TRUE(target);
    target->validate();
    // The listing arrives while events run, so the status is polled before anything is dropped on
    // the directory.
    ASSERT_TRUE(kwtest::runUntil([&] { return target->repStatus() == KWStatusValid; }, 30));
    KWFileRepPtr localDir = disk->directoryForPath(local.path());
    localDir->validateNow(false);
    KWFileRepPtr upFile = localDir->fileWithName("up.txt");
    ASSERT_TRUE(upFile);
    target->remoteFileDropped(upFile, 0);
    // Reads the server's directory straight from disk, not through FTP. Comparing the whole text
    // keeps a half-written file from ending the wait.
    ASSERT_TRUE(kwtest::runUntil([&] { return contentsOf(remoteDir + "/up.txt") == "from the local disk\n"; }, 60)) << alertText();

    // FTP to local.
    ASSERT_TRUE(kwtest::runUntil([] { return KWProcessPanelManager::shared().rows().empty() && !KWThreadArgument::anyRunning(); }, 30));
    // The doubled backslash leaves \n for the shell's printf to turn into the newline expected
    // below.
    peers::shell("printf 'from the server\\n' > '" + remoteDir + "/down.txt' && chown " + F.user + " '" + remoteDir + "/down.txt'");
    // The listing held so far predates down.txt, so it is marked stale before being asked for
    // again.
    target->invalidateStatus();
    target->validate();
    ASSERT_TRUE(kwtest::runUntil([&] { return target->repStatus() == KWStatusValid && target->fileWithName("down.txt"); }, 30));
    localDir->remoteFileDropped(target->fileWithName("down.txt"), 0);
    // A failure here doesn't end the test, so the server's directory is still removed below.
    EXPECT_TRUE(kwtest::runUntil([&] { return contentsOf(local.file("down.txt")) == "from the server\n"; }, 60)) << alertText();
    kwtest::runUntil([] { return KWProcessPanelManager::shared().rows().empty(); }, 30);
    peers::shell("rm -rf '" + remoteDir + "'");
}

TEST_F(FtpViewerPeerTest, ACertificateTrustedOnceIsKeptWithTheConnection) {
    REQUIRE_TLS_PEERS();
    const peers::TlsServer& pure = T.named("pureftpd");  // self-signed: no trust store vouches for it
    // Recast as an FtpServer for its hostPort(), which the panel is filled from.
    const peers::FtpServer server{pure.name, pure.host, pure.port, {}, true};
    const std::string home = peers::homeOf(T.user);
    // One scripted answer only: a second question would get the fallback instead, and would show
    // up in the count at the end.
    alerts->script({kw::AlertOther});  // "Trust", the first time
    alerts->setFallback(kw::AlertDefault);
    Names listed;
    KWDisplayManager* viewer = nullptr;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first login" : "the stored connection again");
        KWLoginPanel panel;
        KWAppController::shared().setLoginPanelHost(&panel);
        showForNewConnection(panel);
        fill(panel, "FTP", server.hostPort(), T.user, T.password);
        clickLogIn(panel);
        viewer = nullptr;
        // Unlike logIn, this wait goes on when an alert appears, since the certificate question is
        // expected before the first viewer.
        kwtest::runUntil([&] { return (viewer = viewerListing(server.host, home, &listed)) != nullptr; }, 60);
        KWAppController::shared().setLoginPanelHost(nullptr);
        ASSERT_TRUE(viewer) << alertText();
        auto* ftp = dynamic_cast<KWFTPFileSystemRep*>(viewer->fileSystemRep());
        ASSERT_TRUE(ftp);
        EXPECT_EQ(ftp->trustedCertificate(), pure.fingerprint);
        // Taken before closing, while the connection behind the raw pointer is sure to exist.
        const std::string stored = ftp->documentFilePath();
        ftp->closeConnection();
        ASSERT_TRUE(kwtest::runUntil([] { return KWProcessPanelManager::shared().rows().empty(); }, 30));
        auto saved = kw::readPropertyListFile(stored);
        ASSERT_TRUE(saved && saved->isDict()) << stored;
        EXPECT_EQ(saved->dict().string("FTPTrustedCertificate"), pure.fingerprint);
    }
    // Asked once, showing the fingerprint; the stored connection was not asked about again.
    ASSERT_EQ(alerts->shown().size(), 1u) << alertText();
    EXPECT_EQ(alerts->shown()[0].title, "Untrusted Certificate");
    EXPECT_NE(alerts->shown()[0].message.find(pure.fingerprint), std::string::npos);
}

}  // namespace
}  // namespace kwuitest
