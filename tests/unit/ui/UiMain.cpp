// Runs the window tests under the windowed application object, offscreen, with the user's
// configuration, state and runtime directories moved to a private temporary place.
#include "ui/KWApplication.h"
#include "ui/KWIcons.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
    char tmpl[] = "/tmp/kwtest-ui.XXXXXX";
    std::string home = ::mkdtemp(tmpl);
    ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home + "/runtime").c_str(), 1);
    ::mkdir((home + "/runtime").c_str(), 0700);
    ::setenv("KW_TEST_TMP", home.c_str(), 1);
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    kwui::KWApplication app(argc, argv);
    kwui::setUpIconTheme();
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    std::string cmd = "rm -rf '" + home + "'";
    [[maybe_unused]] int ignored = std::system(cmd.c_str());
    return rc;
}
