// Runs the tests under the program's application object, with the user's configuration,
// state and runtime directories moved to a private temporary place.
#include "TestSupport.h"
#include "platform/CoreApplication.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    kwtest::PrivateHome home;
    kw::CoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return kwtest::runAllTests();
}
