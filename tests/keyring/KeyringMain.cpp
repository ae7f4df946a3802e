// Runs the keyring tests under the windowed application object, offscreen, so that the
// login panel can be driven with the real keyring behind it.
#include "TestSupport.h"
#include "ui/KWApplication.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    kwtest::PrivateHome home;
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    kwui::KWApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
