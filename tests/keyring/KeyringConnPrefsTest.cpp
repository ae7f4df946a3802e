// Removing a stored connection in its preferences takes its saved password out of the real
// keyring too: a password is no use, and no one's business, once its connection is gone.
#include "app/KWAppController.h"
#include "platform/Alert.h"
#include "platform/FileManager.h"
#include "platform/Keyring.h"
#include "shell/ShellProtocols.h"
#include "ui/KWConnPrefManager.h"
#include "ui/KWConnPrefsPanel.h"

#include "TestSupport.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Each case writes a connection document and a keyring entry for the same host, user and protocol,
// opens the preferences on that connection and clicks the delete button. File and entry must then
// both be gone.
TEST(KeyringConnPrefsTest, RemovingAStoredConnectionRemovesItsSavedPassword) {
    auto alerts = std::make_shared<kw::ScriptedAlertPresenter>();
    kw::setAlertPresenter(alerts);
    KWAppController::initialize();
    KWAppController::shared().initGlobals();
    kw::registerShellProtocols();
    std::string docs = KWConnectionDocuments::documentDirectory().value_or("");
    ASSERT_FALSE(docs.empty());
    // The second case has a port in its host name and saving switched off, so the entry must go
    // whatever SavesPassword says.
    struct Case {
        const char *host, *saves;
    } cases[] = {{"vault.example", "YES"}, {"vault.example:2222", "NO"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        kw::PLDict d;
        d.set("RemoteHostName", c.host);
        d.set("Username", "me");
        d.set("FSRepProtocolName", "SSH");
        d.set("SavesPassword", c.saves);
        const std::string path = docs + "/" + c.host + "@me@SSH.kwd";
        ASSERT_TRUE(kw::writePropertyListFile(path, kw::PLValue(d)));
        const std::string key = kw::keyringKey(c.host, "me", "SSH");
        ASSERT_TRUE(kw::storePassword(key, "in-the-keyring"));
        KWConnPrefsPanel panel;
        panel.openConnectionPrefs(c.host, "me", "SSH");
        // An ASSERT, because the next line dereferences the manager.
        ASSERT_TRUE(panel.currentPrefManager());
        QTest::mouseClick(panel.currentPrefManager()->deletePrefsButton(), Qt::LeftButton);
        EXPECT_FALSE(kw::pathExists(path));
        // No value together with an empty error means there is no entry; a look-up that failed
        // would also give no value, so both are checked.
        std::string error;
        EXPECT_FALSE(kw::readPassword(key, &error)) << "the keyring still holds it";
        EXPECT_EQ(error, "");
    }
    EXPECT_TRUE(alerts->shown().empty());
    // The controller and the alert presenter are global to the process, so they are reset along
    // with removing the documents.
    kw::removeRecursively(docs);
    KWAppController::shared().resetForTesting();
    kw::setAlertPresenter(nullptr);
}

}  // namespace
