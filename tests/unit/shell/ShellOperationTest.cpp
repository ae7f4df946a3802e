// The worker of a shell connection: a code it has no commands for fails with its reason,
// before it asks for a session.
#include "model/KWOpCode.h"
#include "shell/KWRexecFileSystemRep.h"
#include "shell/KWRexecOperation.h"

#include <gtest/gtest.h>

namespace {

TEST(ShellOperation, ACodeWithoutCommandsFailsWithItsReason) {
    auto doc = std::make_shared<KWRexecFileSystemRep>();
    for (int code : std::initializer_list<int>{KWOpDelete, KWOpMove, KWOpNewFolder, KWOpRename, 0}) {
        auto operation = KWConnection::newConnectionForKey<KWRexecOperation>("key", doc.get());
        KWData answer;
        EXPECT_EQ(operation->runCommand(code, answer), 2) << code;
        EXPECT_EQ(answer, KWGenericRep::opName(code) + " is not supported by this connection") << code;
        EXPECT_EQ(doc->pooledHandleCount(), 0u) << "no session was opened for it";
    }
}

}  // namespace
