// Runs the tests under the program's application object, with the user's configuration,
// state and runtime directories moved to a private temporary place.
#include "platform/CoreApplication.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/kwtest-home.XXXXXX";
    std::string home = ::mkdtemp(tmpl);
    ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home + "/runtime").c_str(), 1);
    ::mkdir((home + "/runtime").c_str(), 0700);
    ::setenv("KW_TEST_TMP", home.c_str(), 1);
    kw::CoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    std::string cmd = "rm -rf '" + home + "'";
    [[maybe_unused]] int ignored = std::system(cmd.c_str());
    return rc;
}
