// Runs the window tests under the windowed application object, offscreen, with the user's
// configuration, state and runtime directories moved to a private temporary place.
#include "TestSupport.h"
#include "ui/KWApplication.h"
#include "ui/KWImage.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    kwtest::PrivateHome home;
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    kwui::KWApplication app(argc, argv);
    kwui::setUpIconTheme();
    ::testing::InitGoogleTest(&argc, argv);
    return kwtest::runAllTests();
}
