// The worker of a shell connection: a code it has no commands for fails with its reason,
// before it asks for a session; a command that cannot start says why and starts nothing;
// and the mode texts it gives chmod.
#include "ScriptedProcessPresenter.h"
#include "TestSupport.h"
#include "engine/KWProcessPanelManager.h"
#include "model/KWOpCode.h"
#include "platform/Alert.h"
#include "shell/KWRexecFileSystemRep.h"
#include "shell/KWRexecOperation.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

TEST(ShellOperation, ACodeWithoutCommandsFailsWithItsReason) {
    auto doc = std::make_shared<KWRexecFileSystemRep>();
    for (int code : std::initializer_list<int>{KWOpRefresh, KWOpCheckedReplace, KWOpSkip, 0}) {
        auto operation = KWConnection::newConnectionForKey<KWRexecOperation>("key", doc.get());
        KWData answer;
        EXPECT_EQ(operation->runCommand(code, answer), 2) << code;
        EXPECT_EQ(answer, KWGenericRep::opName(code) + " is not supported by this connection") << code;
        EXPECT_EQ(doc->pooledHandleCount(), 0u) << "no session was opened for it";
    }
}

// A connection of the family that has no command templates, as FTP's.
class NoTemplates : public KWRexecFileSystemRep {
public:
    const kw::PLDict* commandTemplates() const override { return nullptr; }
};

TEST(ShellOperation, CommandsThatCannotStartSayWhyAndStartNothing) {
    auto panel = std::make_shared<kwtest::ScriptedProcessPresenter>();
    auto alerts = std::make_shared<kw::ScriptedAlertPresenter>();
    KWProcessPanelManager::shared().reset();
    KWProcessPanelManager::shared().setPresenter(panel);
    kw::setAlertPresenter(alerts);
    struct Case {
        const char* what;
        bool templates;
        std::function<void(const KWFileRepPtr& dir, const KWFileRepPtr& file)> command;
        std::string says;
    } cases[] = {
        {"compress without a compress program", true, [](auto&, auto& f) { f->fileOp(KWOpCompress, f); },
         "No compress program is specified for this connection, please reset Preferences!"},
        {"uncompress without an uncompress program", true, [](auto&, auto& f) { f->fileOp(KWOpDecompress, f); },
         "No uncompress program is specified for this connection, please reset Preferences!"},
        {"delete without templates", false, [](auto&, auto& f) { f->fileOp(KWOpDelete, f); }, "Deleting is not supported by this connection"},
        {"rename without templates", false, [](auto&, auto& f) { f->changeNameTo("g"); }, "Renaming is not supported by this connection"},
        {"group without templates", false, [](auto&, auto& f) { f->setGroup("staff"); }, "Setting File Group is not supported by this connection"},
        {"mode without templates", false, [](auto&, auto& f) { f->setPerms(0600, 0, 0, 1, 1); },
         "Setting Permissions is not supported by this connection"},
        {"copy without templates", false, [](auto& d, auto& f) { d->fileOp(KWOpCopy, f); }, "Copying is not supported by this connection"},
        {"new folder without templates", false, [](auto& d, auto&) { d->fileOp(KWOpNewFolder, d); },
         "File Operation is not supported by this connection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        panel->clear();
        alerts->clear();
        std::shared_ptr<KWRexecFileSystemRep> doc = c.templates ? std::make_shared<KWRexecFileSystemRep>() : std::make_shared<NoTemplates>();
        doc->setRootRep(doc->newDirectoryRep(KWTypeDirectory, "/"));
        KWFileRepPtr dir = doc->directoryForPath("/home"), file = doc->newFileRep(KWTypeFile, "f");
        dir->addFileRep(file);
        file->setParent(dir.get());
        dir->setRepStatus(KWStatusValid, false);
        c.command(dir, file);
        EXPECT_TRUE(kwtest::runUntil([] { return KWProcessPanelManager::shared().rows().empty(); }, 5));
        // First the reason; the directory is read again afterwards, from no host at all.
        std::vector<std::string> said;
        for (const auto& a : alerts->shown())
            if (a.message.rfind("Do you really want", 0) != 0) said.push_back(a.message);
        for (const std::string& t : panel->questionTexts()) said.push_back(t);
        ASSERT_FALSE(said.empty());
        EXPECT_EQ(said[0], c.says);
        EXPECT_EQ(doc->pooledHandleCount(), 0u) << "no session was opened for it";
        EXPECT_TRUE(dir->fileWithName("f"));
    }
    KWProcessPanelManager::shared().setPresenter(nullptr);
    KWProcessPanelManager::shared().reset();
    kw::setAlertPresenter(nullptr);
}

// Octal when no bit is left alone; otherwise the classes the mask leaves whole are set with
// "=", the others changed with "+" and "-", classes with the same word written together.
TEST(ShellOperation, PermissionTexts) {
    struct Case {
        int mode, unchanged;
        const char* text;
    } cases[] = {
        {0755, 0, "755"},
        {04755, 0, "4755"},
        {0, 0, "000"},
        {010644, 0, "644"},  // the file type's bits are no mode
        {0754, 02070, "u=rwx,o=r"},
        {0755, 07000, "u+rwx,go+rx,go-w"},
        {0777, 07000, "a+rwx"},
        {0755, 07777, ""},
        {0755, 01000, "u=rwx,g=rx,o+rx,o-w"},
        {0700, 07000, "u+rwx,go-rwx"},
        {0770, 07000, "ug+rwx,o-rwx"},
        {0707, 07000, "uo+rwx,g-rwx"},
        {0755, 07070, "u+rwx,o+rx,o-w"},
        {06755, 01000, "u=rwxs,g=rxs,o+rx,o-w"},
        {0644, 0111, "u+rw,u-s,go+r,g-ws,o-wt"},
        {0777, 010000, "ugo=rwx"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KWRexecOperation::getPermString(c.mode, c.unchanged), c.text) << std::oct << c.mode << " " << c.unchanged;
}

}  // namespace
