// Mount points read from df -P lines, whatever blanks the file system's name and the mount
// point hold.
#include "shell/DfOutput.h"

#include <gtest/gtest.h>

namespace {

TEST(DfOutput, MountPoints) {
    struct Case {
        const char* line;
        std::optional<std::string> mount;
    } cases[] = {
        {"/dev/sda1         101592236 48171408  48215152      50% /", "/"},
        {"tmpfs               1024      100       924      10% /run/user/1000\n", "/run/user/1000"},
        {"kw spaced fs        1024      100       924      10% /mnt", "/mnt"},
        {"//server/share name  1024 100 924 10% /media/the share", "/media/the share"},
        // figures in the name that are not four in a row ending with a percentage
        {"map 12 34 auto 2048 1024 1024 50% /home", "/home"},
        {"disk 2 1000 200 800 20% /data", "/data"},
        {"sshfs a@b:/x  1024 0 1024 0% /mnt/a  b", "/mnt/a  b"},
        {"none 0 0 0 - /proc", std::nullopt},
        {"/dev/sdb1 1024 0 1024 0%", std::nullopt},
        {"/dev/sdb1 1024 0 1024 0%   ", std::nullopt},
        {"/dev/mapper/a-very-long-name-that-df-wraps", std::nullopt},
        {"  1024 100 924 10% /wrapped", "/wrapped"},
        {"", std::nullopt},
        {"1024 100 924 x% /x", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(kw::dfMountPoint(c.line), c.mount) << "[" << c.line << "]";
}

}  // namespace
