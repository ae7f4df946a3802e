// The locations kelpwire-cli takes, with the inputs the fuzzer found among them.
#include "cli/CliUrl.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CliUrl, InputsFoundByFuzzing) {
    struct Case {
        std::string text;
        const char* error;  // nullptr: accepted
    } cases[] = {
        // A NUL byte would end the user name field of a login request early.
        {"unix://kwtest%00kwpass123@127.0.0.1:5120/", "a user name cannot hold a NUL byte"},
        {std::string("ftp://d:\x9e\x08&\0\0\0\x08@@\0\x1d/x//", 23), "a user name cannot hold a NUL byte"},
        {"ssh://kw%40x@[::1]:2222/a%20b/", nullptr},
    };
    for (const Case& c : cases) {
        std::string error;
        auto url = kwcli::parseUrl(c.text, &error);
        if (!c.error) {
            EXPECT_TRUE(url) << c.text << ": " << error;
            continue;
        }
        EXPECT_FALSE(url) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

}  // namespace
