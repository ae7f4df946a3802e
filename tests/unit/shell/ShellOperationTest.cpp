// The worker of a shell connection: a code it has no commands for fails with its reason,
// before it asks for a session; and the mode texts it gives chmod.
#include "model/KWOpCode.h"
#include "shell/KWRexecFileSystemRep.h"
#include "shell/KWRexecOperation.h"

#include <gtest/gtest.h>

namespace {

TEST(ShellOperation, ACodeWithoutCommandsFailsWithItsReason) {
    auto doc = std::make_shared<KWRexecFileSystemRep>();
    for (int code : std::initializer_list<int>{KWOpDownload, KWOpUpload, KWOpHostToHost, KWOpRefresh, 0}) {
        auto operation = KWConnection::newConnectionForKey<KWRexecOperation>("key", doc.get());
        KWData answer;
        EXPECT_EQ(operation->runCommand(code, answer), 2) << code;
        EXPECT_EQ(answer, KWGenericRep::opName(code) + " is not supported by this connection") << code;
        EXPECT_EQ(doc->pooledHandleCount(), 0u) << "no session was opened for it";
    }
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
