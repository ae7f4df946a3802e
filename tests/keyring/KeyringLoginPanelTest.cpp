// The login panel filling itself from the real keyring while a connection's names are typed:
// the panel goes on at once, and the answer lands only on the connection it belongs to.
#include "LoginPanelFixture.h"

#include "app/KWAppController.h"
#include "platform/Alert.h"
#include "platform/FileManager.h"
#include "platform/Keyring.h"

#include "TestSupport.h"

namespace {

class KeyringLoginPanelTest : public ::testing::Test {
protected:
    std::unique_ptr<KWLoginPanel> panel;
    std::string docs;

    void SetUp() override {
        kw::setAlertPresenter(std::make_shared<kw::ScriptedAlertPresenter>());
        KWAppController::initialize();
        KWAppController::shared().initGlobals();
        docs = KWConnectionDocuments::documentDirectory().value_or("");
        ASSERT_FALSE(docs.empty());
        panel = std::make_unique<KWLoginPanel>();
    }
    void TearDown() override {
        panel.reset();
        kw::removeRecursively(docs);
        KWAppController::shared().resetForTesting();
        kw::setAlertPresenter(nullptr);
    }
    // A stored connection whose password is in the keyring only.
    void storeConnection(const std::string& host, const std::string& customPort, const std::string& password) {
        kw::PLDict d;
        d.set("RemoteHostName", host);
        d.set("Username", "me");
        d.set("FSRepProtocolName", "UNIX");
        d.set("SavesPassword", "YES");
        if (!customPort.empty()) d.set("KWCustomPort", customPort);
        std::string name = host + (customPort.empty() ? "" : ":" + customPort);
        ASSERT_TRUE(kw::writePropertyListFile(docs + "/" + name + "@me@UNIX.kwd", kw::PLValue(d)));
        ASSERT_TRUE(kw::storePassword(kw::keyringKey(name, "me", "UNIX"), password));
    }
    std::string password() const { return panel->remotePasswordText()->text().toStdString(); }
    void typeNames(const std::string& host, const std::string& user) {
        kwuitest::typeAndTab(panel->remoteHostText(), host);
        kwuitest::typeAndTab(panel->remoteUserText(), user);
    }
};

TEST_F(KeyringLoginPanelTest, TheSavedPasswordArrivesWithoutHoldingUpThePanel) {
    storeConnection("vault.example", "", "own-port");
    storeConnection("vault.example", "2222", "port-2222");
    kwuitest::showForNewConnection(*panel);
    kwuitest::chooseProtocol(*panel, "UNIX");
    struct Case {
        const char* host;
        const char* password;
    } cases[] = {{"vault.example", "own-port"}, {"vault.example:2222", "port-2222"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        typeNames(c.host, "me");
        EXPECT_EQ(password(), "") << "the panel did not wait for the keyring";
        EXPECT_TRUE(kwtest::runUntil([&] { return password() == c.password; }, 15));
    }

    // Names changed before the keyring answered: its answer is for another connection.
    typeNames("vault.example", "me");
    kwuitest::typeAndTab(panel->remoteUserText(), "someone");
    kwtest::spinFor(0.5);
    EXPECT_EQ(password(), "");
    // A password typed meanwhile stays the one typed.
    typeNames("vault.example", "me");
    kwuitest::type(panel->remotePasswordText(), "typed");
    kwtest::spinFor(0.5);
    EXPECT_EQ(password(), "typed");
}

}  // namespace
