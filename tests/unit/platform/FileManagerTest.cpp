#include "platform/FileManager.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace kw;

namespace {

TEST(EmptyFiles, CreatedByBothMethodsAndNeverReplacingAnything) {
    for (bool throughDummy : {false, true}) {
        kwtest::TempDir dir;
        std::string path = dir.file("new file");
        std::string error;
        ASSERT_TRUE(createEmptyFileAtPath(path, throughDummy, &error)) << error;
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 0);
        EXPECT_NE(::access(dir.file("____dummy____").c_str(), F_OK), 0);  // nothing left behind

        kwtest::writeFile(dir.file("existing"), "precious");
        EXPECT_FALSE(createEmptyFileAtPath(dir.file("existing"), throughDummy, &error));
        EXPECT_EQ(kwtest::readFile(dir.file("existing")), "precious");
        EXPECT_NE(::access(dir.file("____dummy____").c_str(), F_OK), 0);

        ASSERT_EQ(::symlink(dir.file("elsewhere").c_str(), dir.file("link").c_str()), 0);
        EXPECT_FALSE(createEmptyFileAtPath(dir.file("link"), throughDummy, &error));
        EXPECT_NE(::access(dir.file("elsewhere").c_str(), F_OK), 0);  // the link was not followed

        EXPECT_FALSE(createEmptyFileAtPath(dir.file("no/such/dir/f"), throughDummy, &error));
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
