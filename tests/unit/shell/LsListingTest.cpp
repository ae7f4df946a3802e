/*
 * Tests the reading of ls -l lines, of the shell answer around a uuencoded listing and of the
 * uuencoded body. Tables of lines and expected fields come first, then cut and randomly changed
 * lines, and at the end a directory made on disk whose ls output is compared with what lstat and
 * readlink report. A parsed entry holds views into its line, so that text has to outlive the
 * entry, and the helpers check that the views stay inside it. Since a date without a year depends
 * on the clock passed in, the tables use fixed clocks.
 */
#include "shell/LsListing.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

// GCC 12 reports the members left out of a designated initializer, which the tables below
// leave out on purpose (fixed in GCC 13).
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace std::chrono;
using namespace std::string_literals;
using namespace std::string_view_literals;
using kw::LsClock;
using kw::LsLine;

namespace {

// Counts in UTC from the calendar parts, so the result does not depend on the time zone of the
// machine.
system_clock::time_point utc(int y, unsigned m, unsigned d, int hh = 0, int mm = 0, int ss = 0) {
    return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss};
}

// "2024-03-14 10:30:00", with nine fraction digits only when there is a fraction.
std::string textOf(const KWDate& date) {
    if (!date) return "none";
    const auto tp = *date;
    // Rounds down, not towards zero, so that a moment before 1970 falls on its own day: one second
    // before 1970 is 1969-12-31 23:59:59, and the rest of the day is not negative.
    const auto dayStart = floor<days>(tp);
    const year_month_day ymd{dayStart};
    // The time since midnight in nanoseconds, whatever the clock's tick. For 05:06:07.5 that is
    // 18367500000000, which splits into 18367 seconds and 500000000 nanoseconds.
    const auto inDay = duration_cast<nanoseconds>(tp - dayStart).count();
    const long long secs = inDay / 1000000000, nanos = inDay % 1000000000;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02lld:%02lld:%02lld", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), secs / 3600, secs / 60 % 60,
                  secs % 60);
    std::string result = text;
    if (nanos) {
        std::snprintf(text, sizeof text, ".%09lld", nanos);
        result += text;
    }
    return result;
}

// Makes names readable in failure messages. The backslash is escaped as well, so a raw byte E9 and
// the four characters \xe9 do not print alike; two texts that print the same are the same, and
// comparing the printed forms loses nothing.
std::string printable(std::string_view bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (c >= 32 && c < 127 && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

// An empty view passes wherever it points, also with a null address. std::less_equal orders any
// two pointers, while the plain operator gives no defined order for separate blocks, and a stray
// view would be just that case.
bool inside(std::string_view part, std::string_view whole) {
    if (part.empty()) return true;
    std::less_equal<const char*> le;
    return le(whole.data(), part.data()) && le(part.data() + part.size(), whole.data() + whole.size());
}

// What an accepted line must give. Unset optionals are not checked.
struct Want {
    // Type, name, target and upperAscii have no "unset" and are compared each time. A case that
    // leaves out the target thus states that there is none.
    int type = KWTypeFile;
    std::string_view name;
    std::string_view target;
    std::optional<std::string_view> owner, group;
    std::optional<double> size;
    std::optional<int> perms;
    std::optional<std::string_view> date;  // textOf() form, "none" for no date
    bool upperAscii = false;
    std::optional<std::string_view> deviceNumbers;
};

struct LineCase {
    const char* what;
    std::string line;
    std::optional<Want> want;  // none: the line is rejected
    bool classified = false;
    // Where to cut a word in which owner and group have run together. It matters only for lines
    // that do not parse uncut.
    int ownerWidth = 9;
};

// Runs one line through the parser and compares the fields the case names. The trace puts the
// case's label and its line in front of a failure, so one loop can serve a whole table.
void checkCase(const LineCase& c, const LsClock& clock) {
    SCOPED_TRACE(std::string(c.what) + ": " + printable(c.line));
    auto got = kw::parseLsLine(c.line, c.ownerWidth, clock, c.classified);
    if (!c.want) {
        // The message reads the name only when the expectation fails, and then there is an entry
        // to read it from.
        EXPECT_FALSE(got) << "accepted as " << printable(got->name);
        return;
    }
    // Leaves the helper, not the test: the lines below need an entry, while the caller's loop goes
    // on with its next case.
    ASSERT_TRUE(got);
    const Want& w = *c.want;
    EXPECT_EQ(got->fileType, w.type);
    EXPECT_EQ(printable(got->name), printable(w.name));
    EXPECT_EQ(printable(got->linkTarget), printable(w.target));
    if (w.owner) {
        EXPECT_EQ(got->owner, *w.owner);
    }
    if (w.group) {
        EXPECT_EQ(got->group, *w.group);
    }
    if (w.size) {
        EXPECT_EQ(got->fileSize, *w.size);
    }
    if (w.perms) {
        EXPECT_EQ(got->permissions, *w.perms) << std::oct << got->permissions;
    }
    if (w.date) {
        EXPECT_EQ(textOf(got->modifyDate), *w.date);
    }
    if (w.deviceNumbers) {
        EXPECT_EQ(got->deviceNumbers, *w.deviceNumbers);
    }
    // The flag has to agree with the type, so it is derived from the type and needs no column of
    // its own.
    EXPECT_EQ(got->isDevice, w.type == KWTypeDevice);
    EXPECT_EQ(got->upperAscii, w.upperAscii);
    // Checks where the views point, not what they say: a view into a temporary copy could show the
    // right text and still dangle once the parser returns.
    for (std::string_view part : {got->permissionText, got->linkCount, got->owner, got->group, got->size,
                                  got->deviceNumbers, got->dateText, got->name, got->linkTarget})
        EXPECT_TRUE(inside(part, c.line));
}

// A fixed "now" makes lines without a year give the same date on each run: Mar 14 is in 2024, Dec
// 24 in 2023.
const LsClock kJune2024 = LsClock::forNow(utc(2024, 6, 15, 12, 0));

// Small s and t mean that the special bit and the execute bit are both set, the capitals that
// execute is missing. So "rwsr-sr-x" is 06755 and executable, while "rwSr-Sr-T" is 07644 and a
// plain file.
TEST(LsLine, FieldsTypesAndNames) {
    // The arrow divides name and target in link lines only; in the line of a file it belongs to
    // the name. It also needs a blank on both sides, so "x->y" is the whole name of a link.
    const LineCase cases[] = {
        {"file", "-rw-r--r--   1 joe  staff  1234 Mar 14 10:30 notes.txt",
         Want{.type = KWTypeFile, .name = "notes.txt", .owner = "joe", .group = "staff", .size = 1234,
              .perms = 0644, .date = "2024-03-14 10:30:00"}},
        {"executable", "-rwxr-xr-x   1 joe  staff  1234 Mar 14 10:30 notes.txt",
         Want{.type = KWTypeExecutable, .name = "notes.txt", .perms = 0755}},
        {"directory", "drwxr-xr-x   2 joe  staff  4096 Mar 14 10:30 notes.txt",
         Want{.type = KWTypeDirectory, .name = "notes.txt", .size = 4096, .perms = 0755}},
        {"link", "lrwxrwxrwx   1 joe  staff     8 Mar 14 10:30 lib -> /usr/lib",
         Want{.type = KWTypeUnknownLink, .name = "lib", .target = "/usr/lib", .size = 8, .perms = 0777}},
        {"arrow in a file name", "-rw-r--r--   1 joe  staff  1234 Mar 14 10:30 a -> b",
         Want{.type = KWTypeFile, .name = "a -> b"}},
        {"arrow in a link target", "lrwxrwxrwx 1 joe staff 6 Mar 14 10:30 x -> y -> z",
         Want{.type = KWTypeUnknownLink, .name = "x", .target = "y -> z"}},
        {"link without an arrow", "lrwxrwxrwx 1 joe staff 6 Mar 14 10:30 x->y",
         Want{.type = KWTypeUnknownLink, .name = "x->y"}},
        {"character device", "crw-rw-rw-   1 root tty   13,  2 Mar 14 10:30 tty2",
         Want{.type = KWTypeDevice, .name = "tty2", .owner = "root", .group = "tty", .size = 0, .perms = 0666,
              .date = "2024-03-14 10:30:00", .deviceNumbers = "13,  2"}},
        {"hexadecimal minor", "brw-rw----   1 root disk   0,  0x1f Mar 14 10:30 sd",
         Want{.type = KWTypeDevice, .name = "sd", .size = 0, .deviceNumbers = "0,  0x1f"}},
        {"upper-case hexadecimal minor", "brw-rw---- 1 root disk 0, 0xA0F Mar 14 10:30 sd",
         Want{.type = KWTypeDevice, .name = "sd", .deviceNumbers = "0, 0xA0F"}},
        {"minor after the comma alone", "crw------- 1 root sys 109,767 Jul  2  2004 devctl",
         Want{.type = KWTypeDevice, .name = "devctl", .date = "2004-07-02 00:00:00", .deviceNumbers = "109,767"}},
        {"major and minor with a blank", "crw------- 1 root sys 4 64 Jul  2  2004 ttyS0",
         Want{.type = KWTypeDevice, .name = "ttyS0", .deviceNumbers = "4 64"}},
        {"ACL mark", "-rw-r--r--+  1 joe  staff  1234 Mar 14 10:30 acl",
         Want{.type = KWTypeFile, .name = "acl", .owner = "joe", .size = 1234, .perms = 0644}},
        {"SELinux mark", "-rw-r--r--. 1 joe staff 1234 Mar 14 10:30 ctx",
         Want{.type = KWTypeFile, .name = "ctx", .owner = "joe", .perms = 0644}},
        {"extended attribute mark", "-rw-r--r--@ 1 joe staff 1234 Mar 14 10:30 xattr",
         Want{.type = KWTypeFile, .name = "xattr", .owner = "joe", .perms = 0644}},
        {"link count against the mode", "drwxr-xr-x1732 266      111        90112 Jun 21  2001 .rda_2",
         Want{.type = KWTypeDirectory, .name = ".rda_2", .owner = "266", .group = "111", .size = 90112}},
        {"non-ASCII name", "-rw-r--r-- 1 joe staff 3 Mar 14 10:30 caf\xc3\xa9",
         Want{.name = "caf\xc3\xa9", .upperAscii = true}},
        {"raw 0xE9 byte", "-rw-r--r-- 1 joe staff 3 Mar 14 10:30 raw\xe9"
                          "byte",
         Want{.name = "raw\xe9"
                      "byte",
              .upperAscii = true}},
        {"DEL is still ASCII", "-rw-r--r-- 1 joe staff 3 Mar 14 10:30 del\x7f", Want{.name = "del\x7f"}},
        {"NUL in the name", "-rw-r--r-- 1 joe staff 3 Mar 14 10:30 a\0b"s, Want{.name = "a\0b"sv}},
        {"year form", "-rw-r--r-- 1 joe staff 3 Mar 14  1997 old", Want{.name = "old", .date = "1997-03-14 00:00:00"}},
        {"own entry", "drwxr-xr-x 5 joe staff 4096 Mar 14 10:30 .", Want{.type = KWTypeDirectory, .name = "."}},
        {"parent entry", "drwxr-xr-x 5 joe staff 4096 Mar 14 10:30 ..", Want{.type = KWTypeDirectory, .name = ".."}},
        {"leading blanks beyond the separator", "-rw-r--r-- 1 joe staff 3 Mar 14 10:30   three",
         Want{.name = "  three"}},
        {"trailing blanks", "-rw-r--r-- 1 joe staff 3 Mar 14 10:30 name  ", Want{.name = "name  "}},
        {"sticky directory", "drwxrwxrwt 9 root root 4096 Mar 14 10:30 tmp",
         Want{.type = KWTypeDirectory, .name = "tmp", .perms = 01777}},
        {"set-id executable", "-rwsr-sr-x 1 root root 4096 Mar 14 10:30 su",
         Want{.type = KWTypeExecutable, .name = "su", .perms = 06755}},
        {"set-id without execute is no executable", "-rwSr-Sr-T 1 root root 1 Mar 14 10:30 odd",
         Want{.type = KWTypeFile, .name = "odd", .perms = 07644}},
        {"FIFO with execute bits", "prwxr-xr-x 1 joe staff 0 Mar 14 10:30 fifo",
         Want{.type = KWTypeUnknownSpecial, .name = "fifo", .perms = 0755}},
        {"socket", "srwxr-xr-x 1 joe staff 0 Mar 14 10:30 sock", Want{.type = KWTypeSocket, .name = "sock"}},
        {"size above 2^32", "-rw-r--r-- 1 joe staff 5000000000 Mar 14 10:30 big",
         Want{.name = "big", .size = 5000000000.0}},
        {"unreadable date keeps the line", "-rw-r--r-- 1 joe staff 3 Jam 14 10:30 f",
         Want{.name = "f", .date = "none"}},
        {"numeric owner and group", "-rw-r--r-- 1 54321 54322 3 Mar 14 10:30 f",
         Want{.name = "f", .owner = "54321", .group = "54322"}},
    };
    // One blank parts the date from the name and further blanks are the name's own: three blanks
    // before "three" give the name "  three". In front, the mode has ten characters, so in
    // "drwxr-xr-x1732" the link count starts right after them.
    for (const LineCase& c : cases) checkCase(c, kJune2024);
}

// When the owner fills its column, ls may leave no blank before the group. With width 8
// "abcdefghstaff" is cut into "abcdefgh" and "staff".
TEST(LsLine, OwnerRunningIntoTheGroup) {
    const LineCase cases[] = {
        {"owner fills its column", "-rw-r--r--   1 abcdefghstaff     512 Mar 14 10:30 f",
         Want{.name = "f", .owner = "abcdefgh", .group = "staff", .size = 512}, false, 8},
        {"device line too", "crw-rw-rw-   1 abcdefghtty     13,  2 Mar 14 10:30 tty2",
         Want{.type = KWTypeDevice, .name = "tty2", .owner = "abcdefgh", .group = "tty"}, false, 8},
        {"short owner is not cut", "-rw-r--r--   1 joe      staff  512 Mar 14 10:30 f",
         Want{.name = "f", .owner = "joe", .group = "staff"}, false, 2},
        {"no width to cut at", "-rw-r--r--   1 abcdefghstaff     512 Mar 14 10:30 f", std::nullopt, false, 0},
        {"cutting does not help", "-rw-r--r--   1 abcdefghstaff  big Mar 14 10:30 f", std::nullopt, false, 8},
        {"width beyond the line", "-rw-r--r-- 1 abcdefghstaff", std::nullopt, false, 500},
    };
    // The cut is a second attempt: "joe" with width 2 stays whole because its line already parses.
    // Width 0 means no cut, and a width of 500 on a short line must be turned down without looking
    // past the line's end.
    for (const LineCase& c : cases) checkCase(c, kJune2024);
}

// Lines that any user can bring into a shared directory, as GNU ls and busybox print them: a
// date past 9999, a group name with blanks, an entry ls cannot read.
TEST(LsLine, LinesOfDistantYearsWideGroupsAndUnreadableEntries) {
    // The years from 10000 on make the date text wider than usual, so the name starts further
    // right. The date is given up, but the entry stays, with its name, size and owner intact.
    const LineCase cases[] = {
        {"GNU, year 10000", "-rw-r--r-- 1 root root 0 Jan  1  10000 y10k", Want{.name = "y10k", .size = 0, .date = "none"}},
        {"GNU --full-time, year 10000", "-rw-r--r-- 1 root root 0 10000-01-01 00:00:00.000000000 +0000 y10k",
         Want{.name = "y10k", .owner = "root", .date = "none"}},
        {"GNU --full-time, year 82269", "-rw-r--r-- 1 root root 7 82269-12-29 00:00:00.000000000 +0000 far away",
         Want{.name = "far away", .size = 7, .date = "none"}},
        {"GNU, year 82269", "-rw-r--r-- 1 root root 0 Dec 29  82269 y82k", Want{.name = "y82k", .date = "none"}},
        {"busybox, year 10000", "-rw-r--r--    1 root     root             0 Jan  1 10000 y10k",
         Want{.name = "y10k", .date = "none"}},
        {"busybox --full-time, year 10000", "-rw-r--r--    1 root     root             0 10000-01-01 00:00:00 +0000 y10k",
         Want{.name = "y10k", .date = "none"}},
        {"year 2446 still dated", "-rw-r--r-- 1 root root 0 May 10  2446 y2446", Want{.name = "y2446", .date = "none"}},
        {"group with a blank", "-rw-r--r-- 1 joe domain users 1234 Mar 14 10:30 report.txt",
         Want{.name = "report.txt", .owner = "joe", .group = "domain users", .size = 1234, .date = "2024-03-14 10:30:00"}},
        {"group with a blank, full time",
         "-rw-r--r-- 1 joe domain users 1234 2021-03-04 05:06:07.000000000 +0000 report.txt",
         Want{.name = "report.txt", .group = "domain users", .size = 1234, .date = "2021-03-04 05:06:07"}},
        {"group cut to eight by busybox", "-rw-r--r--    1 joe      domain u      1234 Mar 14 10:30 report.txt",
         Want{.name = "report.txt", .owner = "joe", .group = "domain u", .size = 1234}},
        {"group whose second word is a number", "-rw-r--r-- 1 joe domain 2024 1234 Mar 14 10:30 f",
         Want{.name = "f", .group = "domain 2024", .size = 1234}},
        {"device of a group with a blank", "crw-rw---- 1 root domain users 13,  2 Mar 14 10:30 tty",
         Want{.type = KWTypeDevice, .name = "tty", .group = "domain users", .deviceNumbers = "13,  2"}},
        {"group with a blank and year 10000", "-rw-r--r-- 1 joe domain users 5 Jan  1  10000 both",
         Want{.name = "both", .group = "domain users", .size = 5, .date = "none"}},
        {"unreadable directory", "d????????? ? ? ? ?            ? sub",
         Want{.type = KWTypeDirectory, .name = "sub", .owner = "", .group = "", .size = -1, .perms = 0, .date = "none"}},
        {"unreadable file, full-time width", "-????????? ? ? ? ?                                   ? a file",
         Want{.type = KWTypeFile, .name = "a file", .size = -1}},
        {"unreadable link: no target shown", "l????????? ? ? ? ?            ? lnk -> x",
         Want{.type = KWTypeUnknownLink, .name = "lnk -> x"}},
        {"unreadable own entry", "d????????? ? ? ? ?            ? .", Want{.type = KWTypeDirectory, .name = "."}},
        {"unreadable directory with -F", "d????????? ? ? ? ?            ? sub/", Want{.type = KWTypeDirectory, .name = "sub"},
         true},
    };
    // The owner is the first word and the size the last one before the date, and what lies between
    // is the group: "joe domain 2024 1234" gives the group "domain 2024" and the size 1234. For
    // unreadable entries the question marks stand in for the fields, which come out as empty owner
    // and group, size -1 and no date.
    for (const LineCase& c : cases) checkCase(c, kJune2024);
    // Near misses of the shapes above: the date column missing, an empty name, an x where a
    // question mark belongs, a name glued to the last mark, a size that is no number, and a year
    // too long to be one.
    for (const char* broken : {"d????????? ? ? ? ? sub", "d????????? ? ? ? ?            ? ", "d????????? ? ? ? x ? sub",
                               "d????????? ? ? ? ?            ?sub", "-rw-r--r-- 1 joe domain users big Mar 14 10:30 f",
                               "-rw-r--r-- 1 root root 0 100000000000000-01-01 00:00:00 +0000 f"})
        checkCase({"rejected", broken, std::nullopt}, kJune2024);
}

// What an unreadable line still says: its type, when its first character is one ls writes.
TEST(LsLine, WhatAnUnreadableLineStillTells) {
    const struct {
        const char* line;
        int type;
    } cases[] = {{"-rw-r--r-- 1 joe staff ~5~ x", KWTypeFile},     {"drwxr-xr-x ...", KWTypeDirectory},
                 {"lrwxrwxrwx ...", KWTypeUnknownLink},             {"crw-rw-rw- ...", KWTypeDevice},
                 {"garbage", KWTypeUnknownSpecial},                 {"", KWTypeUnknownSpecial}};
    for (const auto& c : cases) {
        // The rest of the line does not count: "drwxr-xr-x ..." is a directory by its d alone. The
        // size -1 keeps an unknown size apart from an empty file, and statUnknown marks the whole
        // entry.
        const LsLine entry = kw::unreadableEntry(c.line);
        EXPECT_EQ(entry.fileType, c.type) << c.line;
        EXPECT_TRUE(entry.statUnknown);
        EXPECT_EQ(entry.fileSize, -1);
        EXPECT_FALSE(entry.modifyDate);
    }
    // Here the type character is a question mark too. The line still parses and keeps its name;
    // the type falls back to the one for unknown special files.
    auto odd = kw::parseLsLine("?????????? ? ? ? ?            ? odd", 9, kJune2024, false);
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->fileType, KWTypeUnknownSpecial);
}

// A link whose own name or target holds " -> " is split where the target is as long as the
// link, or where the name is one the directory holds.
TEST(LsLine, LinkNamesHoldingAnArrow) {
    // Holds both "a" and "a -> b", so for the first lines the names alone cannot decide and the
    // size has to.
    const std::set<std::string_view> names = {"a", "a -> b", "x", "lnk -> old"};
    // Refers to the set above, which must therefore outlive the calls that use the test.
    const kw::LsNameTest known = [&](std::string_view name) { return names.count(name) != 0; };
    struct Case {
        const char* line;
        bool withNames;
        bool classified;
        const char* name;
        const char* target;
    } cases[] = {
        {"lrwxrwxrwx 1 joe staff 3 Mar 14 10:30 a -> b -> c d", false, false, "a -> b", "c d"},
        {"lrwxrwxrwx 1 joe staff 3 Mar 14 10:30 a -> b -> c d", true, false, "a -> b", "c d"},
        {"lrwxrwxrwx 1 joe staff 8 Mar 14 10:30 a -> b -> c d", true, false, "a", "b -> c d"},
        // busybox
        {"lrwxrwxrwx    1 joe      staff            3 Mar 14 10:30 a -> b -> c d", true, false, "a -> b", "c d"},
        // a size that says nothing (0 on some file systems): the name the directory holds
        {"lrwxrwxrwx 1 joe staff 0 Mar 14 10:30 lnk -> old -> new", true, false, "lnk -> old", "new"},
        {"lrwxrwxrwx 1 joe staff 0 Mar 14 10:30 x -> y -> z", true, false, "x", "y -> z"},
        // neither tells: the first arrow, as ever
        {"lrwxrwxrwx 1 joe staff 0 Mar 14 10:30 p -> q -> r", true, false, "p", "q -> r"},
        {"lrwxrwxrwx 1 joe staff 0 Mar 14 10:30 p -> q -> r", false, false, "p", "q -> r"},
        // GNU -F marks the target: the mark does not count
        {"lrwxrwxrwx 1 joe staff 5 Mar 14 10:30 a -> b -> sub d/", false, true, "a -> b", "sub d"},
        {"lrwxrwxrwx 1 joe staff 5 Mar 14 10:30 a -> b@ -> sub d", false, true, "a -> b", "sub d"},
        {"lrwxrwxrwx 1 joe staff 6 2021-03-04 05:06:07.000000000 +0000 a -> b -> c -> d", false, false, "a -> b", "c -> d"},
    };
    // The size of a link is the length of its target. In "a -> b -> c d" the first arrow leaves "b
    // -> c d" with 8 characters and the second leaves "c d" with 3, so size 8 picks the first and
    // size 3 the second. With -F the mark is taken off before counting: "sub d/" counts as 5.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // An empty test means that the names in the directory are unknown. Then the size decides,
        // and if it fits no split, the first arrow.
        auto got = kw::parseLsLine(c.line, 9, kJune2024, c.classified, c.withNames ? known : kw::LsNameTest{});
        ASSERT_TRUE(got);
        EXPECT_EQ(got->fileType, KWTypeUnknownLink);
        // With -F the name loses its "@" as well: "a -> b@" is expected as "a -> b".
        EXPECT_EQ(got->name, c.name);
        EXPECT_EQ(got->linkTarget, c.target);
    }
}

TEST(LsLine, RejectedLines) {
    // Sizes are plain digits: "12k" is refused, and so is a number of 21 digits. A device needs
    // two numbers with a comma or a blank between them, and a hexadecimal minor needs at least one
    // valid digit after its 0x.
    const char* const lines[] = {
        "",
        "-rw-r--r--",
        "-rw-r--r-- ",
        "total 20",
        "-rw-r--r-- 1 joe",
        "-rw-r--r-- 1 joe staff",
        "-rw-r--r-- 1 joe staff 12",
        "-rw-r--r-- 1 joe staff 12 Mar 14 10:3",
        "-rw-r--r-- 1 joe staff 12 Mar 14 10:30",         // no separator, no name
        "-rw-r--r-- 1 joe staff 12 Mar 14 10:30 ",        // empty name
        "-rw-r--r-- 1 joe staff 12 Mar 14 10:300 f",      // twelfth character not followed by a blank
        "-rw-r--r--x 1 joe staff 12 Mar 14 10:30 f",      // unknown mark after the mode
        "-rw-r--r--   1ftp  nogroup 12 Jan 22  2001 zip", // link count glued to the owner
        "-rw-r--r-- joe staff 12 Mar 14 10:30 f",         // no link count
        "-rw-r--r-- 1 joe staff big Mar 14 10:30 f",
        "-rw-r--r-- 1 joe staff 12k Mar 14 10:30 f",
        "-rw-r--r-- 1 joe staff 123456789012345678901 Mar 14 10:30 f",
        "brw-rw----   1 root disk   0,  0x1g Mar 14 10:30 sd",
        "brw-rw----   1 root disk   0,  0x Mar 14 10:30 sd",
        "crw-rw-rw- 1 root tty 13, Mar 14 10:30 tty",
        "crw-rw-rw- 1 root tty 13,  2abc Mar 14 10:30 tty",
        "crw-rw-rw- 1 root tty 13;2 Mar 14 10:30 tty",
        "crw-rw-rw- 1 root tty ,2 Mar 14 10:30 tty",
        "crw-rw-rw- 1 root tty 13,  2",
        "lrwxrwxrwx 1 joe staff 1 Mar 14 10:30  -> x",  // empty link name
    };
    // With no Want given, checkCase expects the parser to return nothing, not an entry with empty
    // fields.
    for (const char* line : lines) checkCase({"rejected", line, std::nullopt}, kJune2024);
}

// A mark is removed only where it fits the type: "/" from a directory, "*" from an executable, "|"
// from a FIFO, "=" from a socket and "@" from a link's own name. The star in the name of a plain
// file is therefore part of the name. Without -F all of them stay.
TEST(LsLine, ClassifyMarks) {
    // The four prefixes are C strings, and the names added to them need the s suffix, because two
    // C strings cannot be joined with a plus.
    const char* const dir = "drwxr-xr-x 2 joe staff 4096 Mar 14 10:30 ";
    const char* const exe = "-rwxr-xr-x 1 joe staff 10 Mar 14 10:30 ";
    const char* const file = "-rw-r--r-- 1 joe staff 10 Mar 14 10:30 ";
    const char* const link = "lrwxrwxrwx 1 joe staff 7 Mar 14 10:30 ";
    struct Case {
        std::string line;
        bool classified;
        const char* name;
        const char* target;  // nullptr: the line is rejected
    } cases[] = {
        {dir + "sub dir/"s, true, "sub dir", ""},
        {dir + "sub dir/"s, false, "sub dir/", ""},
        {dir + "a//"s, true, "a/", ""},
        {dir + "d*"s, true, "d*", ""},
        {dir + "./"s, true, ".", ""},
        {dir + "../"s, true, "..", ""},
        {dir + "/"s, true, "", nullptr},
        {exe + "run.sh*"s, true, "run.sh", ""},
        {exe + "run.sh*"s, false, "run.sh*", ""},
        {file + "star*"s, true, "star*", ""},
        {file + "slash/"s, true, "slash/", ""},
        {"prw-r--r-- 1 joe staff 0 Mar 14 10:30 pipe|"s, true, "pipe", ""},
        {"prw-r--r-- 1 joe staff 0 Mar 14 10:30 pipe|"s, false, "pipe|", ""},
        {"srwxr-xr-x 1 joe staff 0 Mar 14 10:30 sock="s, true, "sock", ""},
        {"srwxr-xr-x 1 joe staff 0 Mar 14 10:30 sock*"s, true, "sock*", ""},
        {"crw-rw-rw- 1 root tty 5, 0 Mar 14 10:30 tty/"s, true, "tty/", ""},
        {link + "lnk@ -> target"s, true, "lnk", "target"},
        {link + "lnk@ -> target"s, false, "lnk@", "target"},
        {link + "link to dir -> sub dir/"s, true, "link to dir", "sub dir"},
        {link + "link to dir -> sub dir/"s, false, "link to dir", "sub dir/"},
        {link + "l -> run.sh*"s, true, "l", "run.sh"},
        {link + "l -> p|"s, true, "l", "p"},
        {link + "l -> s="s, true, "l", "s"},
        {link + "l -> a//"s, true, "l", "a/"},
        {link + "@ -> x"s, true, "", nullptr},
    };
    // One mark is removed, not a run of them: "a//" becomes "a/". If nothing is left of the name,
    // as with "/" or "@ -> x", the line is rejected. A link's target loses the mark of what it
    // points to, be it "/", "*", "|" or "=".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line + (c.classified ? " (with -F)" : ""));
        auto got = kw::parseLsLine(c.line, 9, kJune2024, c.classified);
        if (!c.target) {
            // No entry may come back here, so there are no fields left to compare.
            EXPECT_FALSE(got);
            continue;
        }
        ASSERT_TRUE(got);
        EXPECT_EQ(got->name, c.name);
        EXPECT_EQ(got->linkTarget, c.target);
    }
}

TEST(LsLine, Dates) {
    // Noon on the last day of the year puts the reference moment, one day on, into 2026. The year
    // then has to be chosen for each date: Jan  1 11:00 is in 2026, Dec 31 23:59 still in 2025.
    const LsClock newYearsEve = LsClock::forNow(utc(2025, 12, 31, 12, 0));
    struct Case {
        LsClock clock;
        const char* dateText;
        const char* want;
    } cases[] = {
        {kJune2024, "Mar 14 10:30", "2024-03-14 10:30:00"},
        {kJune2024, "mar 14 10:30", "2024-03-14 10:30:00"},
        {kJune2024, "Jan  1 00:00", "2024-01-01 00:00:00"},
        // The reference moment is now + 1 day: 2024-06-16 12:00.
        {kJune2024, "Jun 16 11:59", "2024-06-16 11:59:00"},
        {kJune2024, "Jun 16 12:01", "2023-06-16 12:01:00"},
        {kJune2024, "Dec 24 18:00", "2023-12-24 18:00:00"},
        {newYearsEve, "Jan  1 11:00", "2026-01-01 11:00:00"},
        {newYearsEve, "Dec 31 23:59", "2025-12-31 23:59:00"},
        {newYearsEve, "Jun  1 08:00", "2025-06-01 08:00:00"},
        {kJune2024, "Feb 29 18:14", "2024-02-29 18:14:00"},
        {LsClock::forNow(utc(2025, 1, 10)), "Feb 29 18:14", "2024-02-29 18:14:00"},
        {LsClock::forNow(utc(2026, 12, 20)), "Feb 29 18:14", "none"},
        {kJune2024, "Mar 14  1997", "1997-03-14 00:00:00"},
        {kJune2024, "Mar 14 1997 ", "1997-03-14 00:00:00"},
        {kJune2024, "Mar  4  2100", "2100-03-04 00:00:00"},
        {kJune2024, "Feb 30 10:00", "none"},
        {kJune2024, "Mar 14 24:00", "none"},
        {kJune2024, "Mar 14 10:60", "none"},
        {kJune2024, "Mar  0 10:30", "none"},
        {kJune2024, "Mar 32  1997", "none"},
        {kJune2024, "Mar 14   999", "none"},
        {kJune2024, "Jam 14 10:30", "none"},
        {kJune2024, "Mar14  10:30", "none"},
        {kJune2024, "Mar 14 10:3 ", "none"},
        {kJune2024, "Mar 14 1:030", "none"},
        {kJune2024, "2021-03-04 05:06:07.000000000 +0000", "2021-03-04 05:06:07"},
        {kJune2024, "2021-03-04 05:06:07.123456789 +0000", "2021-03-04 05:06:07.123456789"},
        {kJune2024, "2021-03-04 05:06:07.5 +0100", "2021-03-04 04:06:07.500000000"},
        {kJune2024, "2021-03-04 05:06:07 -0230", "2021-03-04 07:36:07"},
        {kJune2024, "2021-03-04 23:30:00 -0100", "2021-03-05 00:30:00"},
        {kJune2024, "2005-06-07 21:22", "2005-06-07 21:22:00"},
        {kJune2024, "2021-13-04 05:06", "none"},
        {kJune2024, "2021-03-04 05:06:07 +2400", "none"},
        {kJune2024, "9999-12-31 23:59", "none"},
        {kJune2024, "1000-01-01 00:00:00.0 +0000", "none"},
    };
    // A date without a year takes the reference year, or the year before if it would lie after the
    // reference moment. Feb 29 shows that no other year is tried: with the clock in January 2025
    // it falls back to 2024, which has that day; in December 2026 it would belong to 2026, which
    // has none, so there is no date.
    for (const Case& c : cases) {
        // The text stands between the size and a one-letter name, so its width is tested along
        // with its value: a date read too short or too long would change the name.
        const std::string line = "-rw-r--r-- 1 u g 1 "s + c.dateText + " f";
        SCOPED_TRACE(line);
        auto got = kw::parseLsLine(line, 9, c.clock, false);
        // Holds for the rows that expect "none" as well. A text with the shape of a date but an
        // impossible value, such as Feb 30 or 24:00, costs the entry its date and nothing else.
        ASSERT_TRUE(got);
        EXPECT_EQ(got->dateText, c.dateText);
        EXPECT_EQ(got->name, "f");
        // An offset is subtracted to get UTC: 05:06:07.5 +0100 is 04:06:07.5, and 23:30 -0100
        // falls on the next day at 00:30. The years 1000 and 9999 are well formed and still give
        // no date; 64 bits of nanoseconds around 1970 reach only from 1677 to 2262.
        EXPECT_EQ(textOf(got->modifyDate), c.want);
    }
    // A date shape that stops short is no date and leaves a broken line.
    EXPECT_FALSE(kw::parseLsLine("-rw-r--r-- 1 u g 1 2021-03-04 05:06:07.5 f", 9, kJune2024, false));
    EXPECT_FALSE(kw::parseLsLine("-rw-r--r-- 1 u g 1 2021-03-04 05:06:07 +00 f", 9, kJune2024, false));

    // Half an hour before the new year, the added day crosses into 2026. The year must be taken
    // after the addition; 2025 would date new files a year back.
    const LsClock fixed = LsClock::forNow(utc(2025, 12, 31, 23, 30));
    EXPECT_EQ(fixed.moment, utc(2026, 1, 1, 23, 30));
    EXPECT_EQ(fixed.year, 2026);
    const LsClock now = LsClock::fromNow();
    // The clock is read twice, once inside fromNow() and once here, so the difference from 24
    // hours may be small but not exactly zero.
    EXPECT_LT(std::abs(duration_cast<seconds>(now.moment - system_clock::now() - hours{24}).count()), 60);
}

// Real lines from public listing parsers' test data and from GNU ls. Left out, for the FTP
// listing parser to come:
//   FZ-02 (numeric month "3 29"), CN-U11 (Japanese month and day), CR-L03 (Russian month),
//   FZ-52 (day before a lower-case month): not what ls prints under LC_ALL=C;
//   FZ-03, CN-U08 (group column missing), FZ-53 (one numeric column), FZ-46 (no link count,
//   group glued to the size), CR-L01 (group glued to the size), FZ-08 (size with a unit),
//   FZ-71 (no date), FZ-82 (unaligned day, "24:00"), CR-L04 (seven-character mode): server
//   quirks, rejected here (CN-U08 comes out with the owner cut at the owner width);
//   the DOS, VMS, Mac server, NetWare and EPLF styles (rejected, see ForeignLinesAreRejected).
// Where this parser answers differently from the peers: CN-U10 (unknown month) keeps the line
// without a date instead of rejecting it, CR-L05 (an error text) is a rejected line that the
// caller skips, CD-U03's 29 February has no date under the 2026 clock, and in CN-U02 and
// CN-U03 the owner is the first word, the rest belongs to the group.
const LsClock kCorpusClock = LsClock::forNow(utc(2026, 12, 20, 21, 45));

// The labels name the source of each line, so a failure can be traced to its entry in the notes
// above. Most rows set only the fields in which the line is unusual.
TEST(LsLine, ListingCorpus) {
    // With this clock the dates without a year fall in 2026, Dec 20 21:40 among them, which is
    // five minutes before "now".
    const LineCase cases[] = {
        {"FZ-01", "dr-xr-xr-x   2 root     other        512 Apr  8  1994 01-unix-std dir",
         Want{.type = KWTypeDirectory, .name = "01-unix-std dir", .owner = "root", .group = "other", .size = 512,
              .perms = 0555, .date = "1994-04-08 00:00:00"}},
        {"FZ-04", "lrwxrwxrwx   1 root     other          7 Jan 25 00:17 04-unix-std link -> usr/bin",
         Want{.type = KWTypeUnknownLink, .name = "04-unix-std link", .target = "usr/bin", .size = 7,
              .date = "2026-01-25 00:17:00"}},
        {"FZ-07", "-rw-r--r--   1 root     other        531 2005-06-07 21:22 07-unix-date file",
         Want{.name = "07-unix-date file", .size = 531, .date = "2005-06-07 21:22:00"}},
        {"FZ-83", "drwxrwxrwx   1 0        0               0 29 Jul 02:27 2014 Invoices",
         Want{.type = KWTypeDirectory, .name = "2014 Invoices", .owner = "0", .group = "0", .size = 0,
              .date = "none"}},
        {"CN-U01", "-rw-r--r--   1 ftpuser  ftpusers 12414535 Mar 17 11:07 test 1999 abc.pdf",
         Want{.name = "test 1999 abc.pdf", .owner = "ftpuser", .group = "ftpusers", .size = 12414535,
              .date = "2026-03-17 11:07:00"}},
        {"CN-U04", "drwxr-x---+1464 chrism   chrism     41472 Feb 25 13:17 20090225",
         Want{.type = KWTypeDirectory, .name = "20090225", .owner = "chrism", .group = "chrism", .size = 41472,
              .perms = 0750, .date = "2026-02-25 13:17:00"}},
        {"CN-U05", "crw-r----- 1 root kmem 0, 27 Jan 30 11:42 kmem",
         Want{.type = KWTypeDevice, .name = "kmem", .owner = "root", .group = "kmem", .size = 0, .perms = 0640,
              .date = "2026-01-30 11:42:00", .deviceNumbers = "0, 27"}},
        {"CN-U06", "crw-------   1 root     sys      109,767 Jul  2  2004 pci@1c,600000:devctl",
         Want{.type = KWTypeDevice, .name = "pci@1c,600000:devctl", .size = 0, .date = "2004-07-02 00:00:00",
              .deviceNumbers = "109,767"}},
        {"CN-U07", "lrwxrwxrwx   1 neeme neeme             23 Mar  2 18:06 macros -> ./../../global/macros/.",
         Want{.type = KWTypeUnknownLink, .name = "macros", .target = "./../../global/macros/.", .size = 23,
              .date = "2026-03-02 18:06:00"}},
        {"CN-U02", "drwxr-xr-x   2 john smith     test group         4096 Mar  2 15:13 zxbox",
         Want{.type = KWTypeDirectory, .name = "zxbox", .owner = "john", .group = "smith     test group", .size = 4096,
              .date = "2026-03-02 15:13:00"}},
        {"CN-U03", "drwxr-xr-x   2 john smith     group         4096 Mar  2 15:13   zxbox",
         Want{.type = KWTypeDirectory, .name = "  zxbox", .owner = "john", .size = 4096}},
        {"CN-U09", "-rw-r--r--   1ftp       nogroup    126552 Jan 22  2001 zxJDBC-1.2.4.zip", std::nullopt},
        {"CN-U10", "drwxr-xr-x   2 root     root         4096 Jam  4 00:03 zziplib",
         Want{.type = KWTypeDirectory, .name = "zziplib", .size = 4096, .date = "none"}},
        {"CR-L02", "drwxr-xr-x1732 266      111        90112 Jun 21  2001 .rda_2",
         Want{.type = KWTypeDirectory, .name = ".rda_2", .owner = "266", .group = "111", .size = 90112,
              .date = "2001-06-21 00:00:00"}},
        {"CR-L05", "ftpd: .: Permission denied", std::nullopt},
        {"CD-U01", "drw-rw-rw-   1 user      ftp             0  Mar 11 20:56  ADMIN_Documentation",
         Want{.type = KWTypeDirectory, .name = " ADMIN_Documentation", .owner = "user", .group = "ftp", .size = 0,
              .perms = 0666, .date = "2026-03-11 20:56:00"}},
        {"CD-U02", "-rw-r--r--   1 20708    205         3553312 Feb 18 2005  D3I0_515.fmr",
         Want{.name = "D3I0_515.fmr", .owner = "20708", .group = "205", .size = 3553312,
              .date = "2005-02-18 00:00:00"}},
        {"CD-U03", "drwxr--r--   1 user     group          0 Feb 29 18:14 Icon\r",
         Want{.type = KWTypeDirectory, .name = "Icon\r", .size = 0, .perms = 0744, .date = "none"}},
        {"MC-A01", "-rw-rw----    1 brydro   promak            0 Mar 11 2007  *",
         Want{.name = "*", .owner = "brydro", .group = "promak", .size = 0, .perms = 0660,
              .date = "2007-03-11 00:00:00"}},
        {"MC-A02", "-rw-rw----    1 darkna   promak         6624 Jun 26 10:21 ${plktmp}ddd",
         Want{.name = "${plktmp}ddd", .size = 6624, .date = "2026-06-26 10:21:00"}},
        {"LOC-01", "total 20", std::nullopt},
        {"LOC-02", "-rw-r--r-- 1 root root    1 Dec 20 21:40  lead space",
         Want{.name = " lead space", .owner = "root", .group = "root", .size = 1, .date = "2026-12-20 21:40:00"}},
        {"LOC-03", "-rw-r--r-- 1 root root    1 Dec 20 21:40 arrow -> name",
         Want{.name = "arrow -> name", .size = 1}},
        {"LOC-04", "lrwxrwxrwx 1 root root    7 Mar  4  2021 link to dir -> sub dir/",
         Want{.type = KWTypeUnknownLink, .name = "link to dir", .target = "sub dir", .size = 7,
              .date = "2021-03-04 00:00:00"},
         true},
        {"LOC-05", "prw-r--r-- 1 root root    0 Dec 20 21:40 pipe|",
         Want{.type = KWTypeUnknownSpecial, .name = "pipe", .size = 0, .date = "2026-12-20 21:40:00"}, true},
        {"LOC-06", "-rwxr-xr-x 1 root root   10 Mar  4  2021 run.sh*",
         Want{.type = KWTypeExecutable, .name = "run.sh", .size = 10, .perms = 0755, .date = "2021-03-04 00:00:00"},
         true},
        {"LOC-07", "drwxr-xr-x 2 root root 4096 Dec 20 21:40 sub dir/",
         Want{.type = KWTypeDirectory, .name = "sub dir", .size = 4096}, true},
        {"LOC-08", "lrwxrwxrwx 1 root root    9 2021-03-04 05:06:07.000000000 +0000 link -> plain.txt",
         Want{.type = KWTypeUnknownLink, .name = "link", .target = "plain.txt", .size = 9,
              .date = "2021-03-04 05:06:07"}},
    };
    // FZ-83 shows what fixed columns do to an odd order: "29 Jul 02:27" fills the twelve
    // characters of a date but is none, so the year after it goes to the name, "2014 Invoices". In
    // CD-U03 the carriage return at the end stays part of the name, as a file name may hold one.
    for (const LineCase& c : cases) checkCase(c, kCorpusClock);
    // The parser rejects this line above, so a caller needs this test to tell the heading from a
    // broken entry.
    EXPECT_TRUE(kw::isTotalLine("total 20"));  // LOC-01
}

// Lines of other listing styles from the same corpus must not be misread as ls lines.
const char* const kForeignLines[] = {
    "-rw-r--r--   1 root     other        531 3 29 03:26 02-unix-std file",            // FZ-02
    "dr-xr-xr-x   2 root                  512 Apr  8  1994 03-unix-nogroup dir",       // FZ-03
    "-rw-r--r--   1 root     other  33.5k Oct 5 21:22 08-unix-namedsize file",         // FZ-08
    "-r-xr-xr-x longowner longgroup123456 Feb 12 17:20 46-unix-concatsize file",       // FZ-46
    "drwxr-xr-x 3 user group 512 01 oct 2004 52-swapped-daymonth dir",                 // FZ-52
    "-r--r--r-- 0125039 12 Nov 11 2005 53-noownergroup file",                          // FZ-53
    "drwxr-xr-x 3 slopri devlab 512 71-unix-dateless",                                 // FZ-71
    "-rw-------      1  99999999 0              3 Apr   4 24:00 alternate_midnight",   // FZ-82
    "-rw-rw---- 1 ep1adm sapsys 0 8\xe6\x9c\x88 17\xe6\x97\xa5 20:10 caerrinf",        // CN-U11
    "-rw-r--r-- 1 ftpadmin ftpadmin125435904 Apr  9  2008 .pureftpd-upload",           // CR-L01
    "-rwxrwxr-x 1 ftp ftp 123 23 \xd0\xbc\xd0\xb0\xd0\xb9 2011 test",                  // CR-L03
    "drwxrwx   2       10     4096 Jul 28 02:41 tmp",                                  // CR-L04
    "04-27-00  12:09PM       <DIR>          16-dos-dateambiguous dir",                 // FZ-16
    "04-06-00  03:47PM                  589 17-dos-dateambiguous file",                // FZ-17
    "2002-09-02  19:06                9,730 19-dos-longyear file",                     // FZ-19
    "12-05-96  17:03         <DIR>          absoft2",                                  // CN-D01
    "05-22-97  12:08AM                  5000000000 AUTOEXEC.BAK",                      // CN-D02
    "12-03-96  06:38AM       <DIR>          123 abc xyz",                              // CN-D03
    "12-03-96  06:38       <DIR>           10 years and under",                        // CN-D04
    "12-25-10  12:00AM       <DIR>          Christmas Midnight",                       // CR-W01
    "01-06-79  02:42AM                  458 Corner4",                                  // CR-W03
    "11-02-09  05:32PM                 -1   NT",                                       // CR-W04
    "12-07-10  12:05AM       <DIR>    ",                                               // CR-W05
    "12-23-14  12:35PM           3403603000 Initial_KPI_20141223_62808477.CSV",        // MC-M01
    "36-vms-dir.DIR;1  1 19-NOV-2001 21:41 [root,root] (RWE,RWE,RE,RE)",               // FZ-36
    "37-vms-file;1       155   2-JUL-2003 10:30:13.64",                                // FZ-37
    "38-vms-notime-file;1    2/8    7-JAN-2000    [IV2_XXX]   (RWED,RWED,RE,)",        // FZ-38
    "40-vms-multiline-file;1\r\n170774/170775     24-APR-2003 08:16:15  [FTP_CLIENT,SCOT]      (RWED,RWED,RE,)",  // FZ-40
    "42-vms-alternate-field-order-file;1   [SUMMARY]    1/3     2-AUG-2006 13:05  (RWE,RWE,RE,)",  // FZ-42
    "DATA.DIR;1               1/9           2-JUN-1998 07:32:04  [GROUP,OWNER]    (RWED,RWED,RWED,RE)",  // CN-V02
    "1-JUN.LIS;2              9/9           JUN-2-1998 07:32:04  [GROUP,OWNER]    (RWED,RWED,RWED,)",  // CN-V04
    "VMS721.ISO;2 ******  6-MAY-2008 09:29 [ANONY,ANONYMOUS] (RE,RWED,RE,RE)",         // CR-V01
    "README.TXT;1  9223372036854775807  18-APR-2000 10:40:39.90",                      // CR-V02
    "-------r--         326  1391972  1392298 Nov 22  1995 11-netpresenz file",        // FZ-11
    "drwxrwxr-x               folder        2 May 10  1996 12-netpresenz dir",         // FZ-12
    "-rw-r--r--    54149       27826    81975 Jul 22  2010 09.jpg",                    // CN-M01
    "drwxr-xr-x               folder        0 Jan  4 14:51 Alias_to_Steak",            // CN-M02
    "drwxr-xr-x    123       folder        0 Jan  4 14:49 Steak",                      // CN-M03
    "-rwx------          17      332      640 Dec 20 08:54 file 1",                    // CD-W01
    "-rw-r--r--        0      589878   589878 Oct 15 13:03 WebDAV SS.bmp",             // CD-R01
    "dr--r--r--                folder          0 Aug  1 10:18 TestCyberduck",          // CD-S01
    "d [R----F--] supervisor            512       Jan 16 18:53    09-netware dir",     // FZ-09
    "- [RWCEAFMS] rwinston                        19968 Mar 12 15:20 Executive Summary.doc",  // CN-W01
    "+i8388621.48594,m825718503,r,s280,up755\t14-eplf file",                           // FZ-14
    "+i8388621.50690,m824255907,/,\t15-eplf dir",                                      // FZ-15
};

// A rejected line can be skipped, while one that is misread would put a wrong name or size into a
// listing. That is why styles that look much like ls lines are kept here too.
TEST(LsLine, ForeignLinesAreRejected) {
    for (const char* line : kForeignLines)
        for (int width : {8, 9, 16}) EXPECT_FALSE(kw::parseLsLine(line, width, kCorpusClock, false)) << line;
}

TEST(LsListing, TotalLines) {
    struct Case {
        const char* line;
        bool total;
    } cases[] = {
        {"total 20", true},     {"total 0", true},      {"total 4.0K", true},     {"total 1,5M", true},
        {"total  8", true},     {"total", false},       {"total ", false},        {"totals 20", false},
        {"total x", false},     {"total 20 x", false},  {" total 20", false},     {"Total 6 files", false},
        {"total -1", false},    {"total 20\r", false},
    };
    // Counts only the word "total", at least one blank and a single value that starts with a
    // digit, up to the end of the line. "4.0K" and "1,5M" pass as sizes with a unit, with either
    // decimal sign. Something behind the value, even a carriage return, makes it another line.
    for (const Case& c : cases) EXPECT_EQ(kw::isTotalLine(c.line), c.total) << c.line;
}

// The shell's own messages can come before the listing on the same stream. The split gives them
// back as the error text and leaves the rest as the block.
TEST(LsListing, SplittingAnAnswer) {
    struct Case {
        std::string answer;
        bool hasBlock;
        const char* errorText;
        const char* blockStart;
    } cases[] = {
        {"begin 644 -\n`\nend\n", true, "", "begin 644 -"},
        {"sh: warning\nbegin 644 -\n`\nend\n", true, "sh: warning", "begin 644 -"},
        {"one\ntwo\nbegin 644 -\n", true, "one\ntwo", "begin 644 -\n"},
        {"\nbegin 644 -\n", true, "", "begin 644 -\n"},
        {"beginning\nbegin 644 -\n", true, "beginning", "begin 644 -\n"},
        {"ls: cannot access 'x': No such file or directory\n", false,
         "ls: cannot access 'x': No such file or directory\n", ""},
        {"", false, "", ""},
        {"begin: not found\n", false, "begin: not found\n", ""},
        {"x\nbeginx\n", false, "x\nbeginx\n", ""},
        {"x\nbegin", false, "x\nbegin", ""},
    };
    // The block starts at a line that begins with "begin" and a blank, so "beginning", "beginx"
    // and "begin:" do not open one. The newline before it belongs to neither part: "sh: warning"
    // is expected without it. If there is no block, the whole answer is the error text, its last
    // newline included.
    for (const Case& c : cases) {
        SCOPED_TRACE(printable(c.answer));
        kw::ListingAnswer a = kw::splitListingAnswer(c.answer);
        EXPECT_EQ(a.hasBlock, c.hasBlock);
        EXPECT_EQ(a.errorText, c.errorText);
        // Compares no more than the given start. For the answers without a block that start is
        // empty, so nothing is asked of the block there.
        EXPECT_EQ(a.block.substr(0, std::strlen(c.blockStart)), c.blockStart);
        if (a.hasBlock) {
            // Compares addresses: the block has to reach to the end of the answer and be a view
            // into it, not a copy.
            EXPECT_EQ(a.block.data() + a.block.size(), c.answer.data() + c.answer.size());
        }
    }
}

// ---- uudecode

std::string uuencodeBody(std::string_view data, size_t perLine = 45) {
    // Turns six bits into a printable character by adding 32; 0 would become a blank and is
    // written as a backquote. "abc" gives the values 24, 22, 9 and 35, that is "86)C", and with
    // the count 3 in front the line "#86)C" used in the tests below.
    auto ch = [](unsigned v) { return static_cast<char>(v ? v + 32 : '`'); };
    std::string out;
    // A line starts with the number of its bytes, so the usual 45 show as an M. Empty data has no
    // such line, only the ending.
    for (size_t at = 0; at < data.size(); at += perLine) {
        const size_t n = std::min(perLine, data.size() - at);
        out += ch(static_cast<unsigned>(n));
        for (size_t k = 0; k < n; k += 3) {
            unsigned char b[3] = {0, 0, 0};
            // The last group may have fewer than three bytes. The missing ones stay zero, and the
            // count at the start of the line tells the decoder to drop them.
            for (size_t j = 0; j < 3 && k + j < n; ++j) b[j] = static_cast<unsigned char>(data[at + k + j]);
            out += ch(b[0] >> 2);
            // The shift works on an int and keeps the upper bits of the byte; without the mask the
            // value could exceed 63 and leave the alphabet.
            out += ch(((b[0] << 4) | (b[1] >> 4)) & 63);
            out += ch(((b[1] << 2) | (b[2] >> 6)) & 63);
            out += ch(b[2] & 63);
        }
        out += '\n';
    }
    // A count of 0, written as a backquote, ends the data; the "end" line follows it.
    return out + "`\nend\n";
}

// Decodes in a heap block of exactly the text's size, so that a stray access shows.
std::string decodeExact(std::string_view encoded) {
    std::unique_ptr<char[]> buffer(new char[encoded.size()]);
    std::memcpy(buffer.get(), encoded.data(), encoded.size());
    const size_t n = kw::uudecodeInPlace(buffer.get(), encoded.size());
    // Decoding in place depends on this: four characters give at most three bytes, so writing does
    // not overtake reading.
    EXPECT_LE(n, encoded.size());
    if (n < encoded.size()) {
        // The decoder puts a NUL behind the data if the buffer has room for it. The NUL is not
        // part of the returned length.
        EXPECT_EQ(buffer[n], '\0');
    }
    // An EXPECT does not stop the helper, so the copy is limited to the buffer even if the count
    // has just failed its check.
    return std::string(buffer.get(), std::min(n, encoded.size()));
}

TEST(Uudecode, RoundTripsEveryLength) {
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(17);
    for (size_t length = 0; length < 200; ++length) {
        std::string data(length, '\0');
        for (char& c : data) c = static_cast<char>(random());
        // Lines of 45 bytes are whole groups, lines of 7 end in a group of one byte, and lines of
        // 1 hold nothing else. The lengths from 0 to 199 vary how full the last line is.
        for (size_t perLine : {45, 7, 1}) EXPECT_EQ(decodeExact(uuencodeBody(data, perLine)), data) << length;
    }
}

TEST(Uudecode, DamagedAndUnusualBodies) {
    const std::string body = uuencodeBody("The quick brown fox jumps over the lazy dog.\n");
    // The count rules, but only as far as there are characters. "!86)C" has count 1 and gives "a";
    // "M86)C" claims 45 bytes, gives the three it has and the next line goes on. Two characters
    // hold 12 bits and so one whole byte, three hold two, and a single one gives none. A blank as
    // count is 0, just like a backquote, and ends the data.
    struct Case {
        const char* what;
        std::string encoded;
        std::string decoded;
    } cases[] = {
        {"no ending line", "#86)C\n", "abc"},
        {"no newline at all", "#86)C", "abc"},
        {"blank count ends the data", "#86)C\n \n#86)C\n", "abc"},
        {"empty line ends the data", "#86)C\n\n#86)C\n", "abc"},
        {"characters past the count are ignored", "!86)C\r\n!86)C\n", "aa"},
        {"line shorter than its count", "M86)C\n#86)C\n", "abcabc"},
        {"partial group of two characters", "#86\n", "a"},
        {"partial group of three characters", "#86)\n", "ab"},
        {"a single character gives nothing", "#8\n#86)C\n", "abc"},
        {"count only", "#\n#86)C\n", "abc"},
        {"nothing", "", ""},
        {"stops before the end line", body, "The quick brown fox jumps over the lazy dog.\n"},
    };
    // Both sides go through printable(), so that a NUL or a stray byte shows up in the message.
    for (const Case& c : cases) EXPECT_EQ(printable(decodeExact(c.encoded)), printable(c.decoded)) << c.what;
}

TEST(Uudecode, KeepsToTheGivenLength) {
    std::string text = "#86)C\n#86)C\n`\n";
    text += "GUARD";
    // Only the first line lies within the length; the guard after it stays untouched.
    const size_t limit = 6;
    const size_t n = kw::uudecodeInPlace(text.data(), limit);
    EXPECT_EQ(std::string(text.data(), n), "abc");
    EXPECT_EQ(text[n], '\0');
    EXPECT_EQ(text.substr(limit), "#86)C\n`\nGUARD");
    // A cut in the middle of a group gives the bytes its characters hold.
    text = "#86)C";
    // The length takes in the count and two characters of the group, 12 bits, which make one whole
    // byte.
    EXPECT_EQ(kw::uudecodeInPlace(text.data(), 3), 1u);
    // The byte and its NUL overwrite the first two places and the other three keep their
    // characters. The literal is split because "\06" would be read as one octal escape.
    EXPECT_EQ(text, std::string("a\0" "6)C", 5));
    // No text at all is valid input as long as the length is 0.
    EXPECT_EQ(kw::uudecodeInPlace(nullptr, 0), 0u);
}

TEST(Uudecode, RandomTextStaysInItsBuffer) {
    std::mt19937 random(29);
    // Characters that mean something to the decoder: counts, blanks, line ends and a NUL. Purely
    // random bytes would seldom form lines it goes far into.
    const char alphabet[] = "`!#M $%&\n\r\0abcXYZ";
    for (int round = 0; round < 3000; ++round) {
        std::string text(random() % 80, '\0');
        // One character in three is any byte, the others come from the alphabet. The -1 leaves out
        // the NUL that ends the literal, while the one inside it still takes part.
        for (char& c : text) c = (random() % 3 == 0) ? static_cast<char>(random()) : alphabet[random() % (sizeof alphabet - 1)];
        // What the text decodes to does not matter: the checks are inside the helper, and a memory
        // checker can see a stray access to its block.
        decodeExact(text);
    }
}

// ---- Hostile lines

// Parses a copy in a heap block of exactly the line's size and checks that every view lies
// inside it.
std::optional<std::string> parseInIsolation(std::string_view line, int width, bool classified) {
    // An empty line still gets a block of its own, of size zero, but nothing is copied, as its
    // view may have a null address.
    std::unique_ptr<char[]> buffer(new char[line.size()]);
    if (!line.empty()) std::memcpy(buffer.get(), line.data(), line.size());
    const std::string_view copy(buffer.get(), line.size());
    auto got = kw::parseLsLine(copy, width, kJune2024, classified);
    // Rejecting is a valid outcome for these inputs. The checks below are for lines that were
    // accepted.
    if (!got) return std::nullopt;
    for (std::string_view part : {got->permissionText, got->linkCount, got->owner, got->group, got->size,
                                  got->deviceNumbers, got->dateText, got->name, got->linkTarget})
        EXPECT_TRUE(inside(part, copy)) << printable(line);
    // Holds for accepted lines however odd: the mode has its ten characters and the name at least
    // one, and a device has size 0, because its numbers stand where the size would be.
    EXPECT_EQ(got->permissionText.size(), 10u);
    EXPECT_FALSE(got->name.empty());
    if (got->isDevice) {
        EXPECT_EQ(got->fileSize, 0);
    }
    // Returned as a string of its own, because the buffer under the views is gone after the
    // return.
    return std::string(got->name);
}

// Lines to cut and change, in the layouts the parser knows: file, directory, link, both kinds of
// device, access mark, joined owner and group, and the numeric date forms. The joined one parses
// only with a fitting owner width. The last needs its s suffix, since a C string would end at the
// NUL in its name.
std::vector<std::string> lsLines() {
    return {
        "-rw-r--r--   1 joe  staff  1234 Mar 14 10:30 notes.txt",
        "drwxr-xr-x   2 joe  staff  4096 Mar 14  1997 sub dir",
        "lrwxrwxrwx   1 joe  staff     8 Mar 14 10:30 lib -> /usr/lib",
        "crw-rw-rw-   1 root tty   13,  2 Mar 14 10:30 tty2",
        "brw-rw----   1 root disk   0,  0x1f Mar 14 10:30 sd",
        "-rw-r--r--+  1 joe  staff  1234 Mar 14 10:30 acl",
        "-rw-r--r--   1 abcdefghstaff     512 Mar 14 10:30 f",
        "-rw-r--r-- 1 root root 1 2005-06-07 21:22 iso name",
        "lrwxrwxrwx 1 root root 9 2021-03-04 05:06:07.000000000 +0000 link -> plain.txt",
        "drwxr-xr-x 2 root root 4096 Dec 20 21:40 sub dir/",
        "-rw-r--r-- 1 joe staff 3 Mar 14 10:30 caf\xc3\xa9",
        "-rw-r--r-- 1 joe staff 3 Mar 14 10:30   \0lead"s,
    };
}

// Adds the lines of other listing styles, which reach branches of the parser where ls lines seldom
// come.
std::vector<std::string> sampleLines() {
    std::vector<std::string> lines = lsLines();
    for (const char* foreign : kForeignLines) lines.push_back(foreign);
    return lines;
}

TEST(LsLine, EveryTruncationIsSafe) {
    for (const std::string& line : sampleLines()) {
        // Width 8 lets the line with the joined owner and group count as accepted.
        auto full = kw::parseLsLine(line, 8, kJune2024, false);
        // Links are left out of the exact check because a cut can move the end of their name: "lib
        // -> /usr/lib" cut after "lib -" is a link named "lib -", and a few characters later the
        // name is "lib" again.
        const bool plain = full && full->fileType != KWTypeUnknownLink;
        // Works because the name is a view into the line: the distance between the two addresses
        // is the name's offset.
        const size_t nameStart = full ? static_cast<size_t>(full->name.data() - line.data()) : 0;
        // Includes the full length, so the whole line goes through the same checks as its pieces.
        for (size_t cut = 0; cut <= line.size(); ++cut) {
            const std::string_view prefix(line.data(), cut);
            // At a cut after "not" the name "notes.txt" has to come out as "not". One place before
            // the name there is no entry at all.
            auto name = parseInIsolation(prefix, 8, false);
            // Run for the checks inside the helper only: the name it gives may have lost a mark.
            parseInIsolation(prefix, 8, true);
            if (!plain) continue;
            // Cut before the name, the line is broken; cut inside it, the name is shorter.
            if (cut <= nameStart)
                EXPECT_FALSE(name) << printable(prefix);
            else
                EXPECT_EQ(name, line.substr(nameStart, cut - nameStart)) << printable(prefix);
        }
    }
}

TEST(LsLine, MutatedLinesAreSafe) {
    const std::vector<std::string> ls = lsLines(), all = sampleLines();
    // The fixed seed makes the rounds, and so the number of accepted lines checked at the end, the
    // same on each run.
    std::mt19937 random(4711);
    // Characters that steer the parser: separators, digits, the arrow, the access marks, the marks
    // of -F, line ends and a NUL.
    const char interesting[] = " -:,x0123456789+.@>/*|=\t\r\n\0\xff";
    size_t accepted = 0;
    for (int round = 0; round < 5000; ++round) {
        // Seven rounds in eight start from an ls line. The foreign ones are rejected as they
        // stand, and few changes turn one into an entry.
        const std::vector<std::string>& from = random() % 8 ? ls : all;
        std::string line = from[random() % from.size()];
        for (int step = 0, steps = 1 + static_cast<int>(random() % 4); step < steps; ++step) {
            // An empty line can come about through an earlier step. Position 0 is then still valid
            // for inserting and resizing, and the two steps that need a character test for one.
            const size_t at = line.empty() ? 0 : random() % line.size();
            const char c = (random() % 2) ? static_cast<char>(random()) : interesting[random() % (sizeof interesting - 1)];
            switch (random() % 5) {
            case 0: if (!line.empty()) line[at] = c; break;
            case 1: line.insert(line.begin() + static_cast<long>(at), c); break;
            // May ask for more than is left; the string erases only up to its end.
            case 2: if (!line.empty()) line.erase(at, 1 + random() % 3); break;
            case 3: line.resize(at); break;
            // Doubles a piece of the line in place. The piece is a copy, so inserting it into its
            // own source does no harm.
            default: line.insert(at, line.substr(at, random() % 12)); break;
            }
        }
        // No cut, a cut after one character, the two usual widths, and one that lies beyond the
        // end of many of the lines.
        const int widths[] = {0, 1, 8, 9, 64};
        if (parseInIsolation(line, widths[random() % 5], random() % 2)) ++accepted;
    }
    // Both outcomes must stay common, or the mutations explore little of the parser.
    EXPECT_GT(accepted, 500u);
    // Of 5000 rounds, more than a tenth and fewer than nine tenths have to be accepted.
    EXPECT_LT(accepted, 4500u);
}

// ---- Real ls output

std::string quoted(const std::string& text) {
    // Makes one shell word of the text: a single quote closes the quoted part, is written with a
    // backslash and opens the next part.
    std::string out = "'";
    for (char c : text) out += c == '\'' ? "'\\''"s : std::string(1, c);
    return out + "'";
}

// Asks the shell to look the name up and judges by its exit status. The name goes into the command
// unquoted, so it must be a plain word.
bool haveProgram(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

void makeFile(const std::string& path, const std::string& contents, mode_t mode) {
    kwtest::writeFile(path, contents);
    // Set after the writing, because the umask takes bits off the mode of a new file and a write
    // can clear the set-id bits.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// What the system says about an entry; the parsed line is measured against it. The target stays
// empty unless the entry is a link.
struct RealEntry {
    struct stat st;
    std::string target;
};

// The directory's entries, "." and ".." included, as lstat and readlink see them.
std::map<std::string, RealEntry> readDirectory(const std::string& dir) {
    std::map<std::string, RealEntry> entries;
    DIR* d = ::opendir(dir.c_str());
    // If the directory cannot be opened, the loop is not entered and the map stays empty.
    while (struct dirent* e = d ? ::readdir(d) : nullptr) {
        RealEntry r{};
        const std::string path = dir + "/" + e->d_name;
        // lstat describes a link itself, as ls -l does, and works for one whose target does not
        // exist.
        EXPECT_EQ(::lstat(path.c_str(), &r.st), 0) << path;
        if (S_ISLNK(r.st.st_mode)) {
            char target[4096];
            ssize_t n = ::readlink(path.c_str(), target, sizeof target);
            // readlink writes no NUL at the end, so the length comes from its return value.
            if (n > 0) r.target.assign(target, static_cast<size_t>(n));
        }
        entries[e->d_name] = r;
    }
    if (d) ::closedir(d);
    return entries;
}

// Repeats the parser's view of types from the mode bits. The special kinds are tested before the
// execute bits, so a FIFO or socket with those bits does not count as executable. For a regular
// file one of the three execute bits is enough.
int typeOf(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return KWTypeDirectory;
    if (S_ISLNK(st.st_mode)) return KWTypeUnknownLink;
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return KWTypeDevice;
    if (S_ISFIFO(st.st_mode)) return KWTypeUnknownSpecial;
    if (S_ISSOCK(st.st_mode)) return KWTypeSocket;
    return (st.st_mode & 0111) ? KWTypeExecutable : KWTypeFile;
}

std::string ownerOf(const struct stat& st) {
    const struct passwd* p = ::getpwuid(st.st_uid);
    // An id without a name is shown as its number, as ls does; the file given to owner 54321
    // depends on this.
    return p ? p->pw_name : std::to_string(st.st_uid);
}
std::string groupOf(const struct stat& st) {
    const struct group* g = ::getgrgid(st.st_gid);
    return g ? g->gr_name : std::to_string(st.st_gid);
}

// The modification time cut to what the date text shows.
system_clock::time_point shownTime(const struct stat& st, std::string_view dateText) {
    const system_clock::time_point exact =
        system_clock::time_point{duration_cast<system_clock::duration>(seconds{st.st_mtim.tv_sec} + nanoseconds{st.st_mtim.tv_nsec})};
    // Twelve characters are the month form: with a colon it shows minutes, otherwise the year and
    // so only the day. "Mar 14 10:30" is exact to the minute, "Jan 15  2020" to the day. Rounding
    // is down, as ls drops what it does not show, and the day is that of UTC because the listing
    // is made with TZ=UTC0.
    if (dateText.size() == 12) return dateText.find(':') != std::string_view::npos ? floor<minutes>(exact) : floor<days>(exact);
    // The form "2021-03-04 05:06".
    if (dateText.size() == 16) return floor<minutes>(exact);
    // Without a dot the text has seconds but no fraction; with one, the nanoseconds are compared
    // too.
    if (dateText.find('.') == std::string_view::npos) return floor<seconds>(exact);
    return exact;
}

// Busybox shows every byte outside printable ASCII as "?".
std::string busyboxName(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) >= 127) c = '?';
    return out;
}

// Filled in place through a reference and not returned or copied: the views in a copy would still
// point into the text of the original.
struct Listing {
    std::string text;                         // decoded; the views below point into it
    std::map<std::string, LsLine> entries;    // by name
    std::vector<std::string> rejected;
};

// Runs the command the way the connection does: shell text first, then the uuencoded listing.
void readListing(const std::string& dir, const std::string& lsCommand, bool useUuencode, bool classified,
                 Listing& out) {
    // LC_ALL=C gives English month names and the usual date columns, TZ=UTC0 makes the times
    // comparable without knowing the zone. Changing into the directory first keeps its path out of
    // the command's arguments.
    const std::string cd = "cd " + quoted(dir) + " && LC_ALL=C TZ=UTC0 " + lsCommand;
    const std::string plain = kwtest::commandOutput(cd + " 2>/dev/null");
    if (useUuencode) {
        // The echo writes to the error stream, and the redirection of the whole group brings it
        // into the same pipe ahead of the block. That is how a shell's warning would reach the
        // client.
        const std::string answer = kwtest::commandOutput("{ echo 'sh: a warning first' >&2; " + cd + " | uuencode -; } 2>&1");
        kw::ListingAnswer parts = kw::splitListingAnswer(answer);
        ASSERT_TRUE(parts.hasBlock) << answer;
        EXPECT_EQ(parts.errorText, "sh: a warning first");
        // The decoder expects the first count, so the "begin" line is skipped.
        const size_t bodyStart = parts.block.find('\n') + 1;
        // Copied because decoding writes over its input, and the block is a view into an answer
        // that must not change.
        std::string body(parts.block.substr(bodyStart));
        const size_t n = kw::uudecodeInPlace(body.data(), body.size());
        out.text.assign(body.data(), n);
        // The listing is made twice, once plain and once encoded, so the directory must not change
        // in between. Stopping here keeps a broken decoder from showing up as dozens of wrong
        // entries.
        ASSERT_EQ(out.text, plain) << "the decoded block differs from the plain listing";
    } else {
        out.text = plain;
    }
    std::string_view rest = out.text;
    bool first = true;
    while (!rest.empty()) {
        // A last line without a newline makes find() return its largest value; the minimum turns
        // that into the rest of the text.
        const size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        // Also takes the newline away, if there is one.
        rest.remove_prefix(std::min(end + 1, rest.size()));
        // The first line of ls -l for a directory is its total. It is checked and not handed to
        // the parser.
        if (first) {
            EXPECT_TRUE(kw::isTotalLine(line)) << printable(line);
            first = false;
            continue;
        }
        // Uses the present time, because the files have just been made and their dates carry no
        // year.
        if (auto parsed = kw::parseLsLine(line, 9, LsClock::fromNow(), classified))
            out.entries[std::string(parsed->name)] = *parsed;
        else
            out.rejected.emplace_back(line);
    }
}

void compareEntry(const std::string& label, const LsLine& e, const RealEntry& r) {
    SCOPED_TRACE(label);
    const struct stat& st = r.st;
    EXPECT_EQ(e.fileType, typeOf(st));
    // The mask keeps the set-id and sticky bits with the permissions and drops the file type,
    // which is compared by itself.
    EXPECT_EQ(e.permissions, static_cast<int>(st.st_mode & 07777)) << std::oct << e.permissions;
    EXPECT_EQ(e.owner, ownerOf(st));
    EXPECT_EQ(e.group, groupOf(st));
    // For a device ls prints the two numbers where the size would be, so the parser reports 0 and
    // the numbers are compared instead.
    if (e.isDevice) {
        EXPECT_EQ(e.fileSize, 0);
        const std::string numbers(e.deviceNumbers);
        unsigned deviceMajor = 0, deviceMinor = 0;
        // The conversion skips blanks in front of a number, so "13,   2" is read as well as "13,
        // 2".
        EXPECT_EQ(std::sscanf(numbers.c_str(), "%u,%u", &deviceMajor, &deviceMinor), 2) << numbers;
        EXPECT_EQ(deviceMajor, major(st.st_rdev));
        EXPECT_EQ(deviceMinor, minor(st.st_rdev));
    } else {
        EXPECT_EQ(e.fileSize, static_cast<double>(st.st_size));
    }
    // The next line takes the date out, so an entry without one has to stop here.
    ASSERT_TRUE(e.modifyDate) << e.dateText;
    // The time from lstat is first cut to the precision of the text, since the seconds of a file
    // listed as "10:30" cannot be known from its line.
    EXPECT_EQ(textOf(*e.modifyDate), textOf(shownTime(st, e.dateText))) << e.dateText;
    EXPECT_EQ(printable(e.linkTarget), printable(r.target));
}

TEST(LsListing, RealLsOutput) {
    kwtest::TempDir temp;
    const std::string dir = temp.file("listing");
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    auto at = [&](const std::string& name) { return dir + "/" + name; };

    // Names that are hard for different parts: quotes, a dollar and a backslash for the shell,
    // blanks at the ends and in the middle for the columns, an arrow and a star for links and -F,
    // bytes outside ASCII for the encoding, and newlines for the splitting into lines.
    const std::string names[] = {
        "plain.txt", "with space", "two  blanks", " lead blank", "trail blank ", "it's \"quoted\"", "-leading-dash",
        "~tilde", "#hash", "$(echo x)", "back\\slash", "tab\there", "caf\xc3\xa9", "raw\xe9" "byte", "arrow -> name",
        "star*", "new\nline", "evil\n-rw-r--r-- 1 root root 999 Jan  1  2000 injected",
    };
    for (const std::string& name : names) makeFile(at(name), "hello", 0644);
    makeFile(at("run.sh"), "#!/bin/sh\n", 0755);
    makeFile(at("setuid"), "x", 04755);
    // Set-gid without execute for the group, which ls shows as a capital S.
    makeFile(at("setgid"), "x", 02644);
    ASSERT_EQ(::mkdir(at("sub dir").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(at("sticky").c_str(), 0755), 0);
    // Set in a second step, as mkdir passes its mode through the umask and need not honour the
    // sticky bit.
    ASSERT_EQ(::chmod(at("sticky").c_str(), 01777), 0);
    ASSERT_EQ(::symlink("plain.txt", at("link-file").c_str()), 0);
    ASSERT_EQ(::symlink("sub dir", at("link-dir").c_str()), 0);
    ASSERT_EQ(::symlink("no such target", at("dangling").c_str()), 0);
    ASSERT_EQ(::symlink("run.sh", at("link-exec").c_str()), 0);
    ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0644), 0);
    {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", at("sock").c_str());
        // Binding creates the file, and it remains when the socket is closed. The path must fit
        // the roughly hundred characters of sun_path, so the temporary directory may not lie too
        // deep.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    makeFile(at("old"), "old", 0644);
    const timespec old[2] = {{1579083630, 0}, {1579083630, 0}};  // 2020-01-15 10:20:30 UTC
    // A time far in the past makes ls print the year in place of the time of day, which gives that
    // date form a real line.
    ASSERT_EQ(::utimensat(AT_FDCWD, at("old").c_str(), old, AT_SYMLINK_NOFOLLOW), 0);
    // Making a device or giving a file away needs privileges. When it is refused, the test says so
    // and goes on: the expected entries are read back from the directory, so they match what was
    // really made.
    if (::mknod(at("cdev").c_str(), S_IFCHR | 0620, makedev(13, 2)) != 0)
        std::printf("[   INFO   ] no character device in the listing: mknod is not permitted here\n");
    makeFile(at("numeric-owner"), "n", 0600);
    if (::chown(at("numeric-owner").c_str(), 54321, 54322) != 0)
        std::printf("[   INFO   ] no numeric owner in the listing: chown is not permitted here\n");
    makeFile(at("big"), "", 0644);
    // Extends the file without writing, so a size above 2^32 costs hardly any disk space on file
    // systems with sparse files.
    if (::truncate(at("big").c_str(), 5000000000LL) != 0) std::printf("[   INFO   ] no file above 4 GB in the listing\n");

    // Read after the last change to the directory, since sizes, owners and times must be those
    // that ls will see.
    std::map<std::string, RealEntry> real = readDirectory(dir);
    {
        RealEntry parent{};
        ASSERT_EQ(::lstat((dir + "/..").c_str(), &parent.st), 0);
        real[".."] = parent;
    }
    // Makes sure the file system has kept the old time; otherwise the year form would silently go
    // untested.
    ASSERT_EQ(real.at("old").st.st_mtim.tv_sec, 1579083630);
    auto hasNewline = [](const std::string& name) { return name.find('\n') != std::string::npos; };

    const bool useUuencode = haveProgram("uuencode");
    if (!useUuencode)
        std::printf("[   INFO   ] uuencode is not installed (package sharutils): parsing the plain ls output "
                    "without the uuencode step\n");
    const bool haveBusybox = haveProgram("busybox");
    if (!haveBusybox) std::printf("[   INFO   ] busybox is not installed: its ls output is not checked\n");

    // The same directory goes through four listings: plain, with marks, with full times and by
    // busybox. The flags tell the parser about the marks and the comparison about busybox's
    // changed names.
    struct Variant {
        const char* command;
        bool classified;
        bool busybox;
    } variants[] = {
        {"/bin/ls -la", false, false},
        {"/bin/ls -laF", true, false},
        {"/bin/ls -la --full-time", false, false},
        {"busybox ls -la", false, true},
    };
    for (const Variant& v : variants) {
        if (v.busybox && !haveBusybox) continue;
        SCOPED_TRACE(v.command);
        Listing listing;
        readListing(dir, v.command, useUuencode, v.classified, listing);
        // A failed ASSERT in the helper leaves only the helper. Without this line the loop would
        // compare a half-filled listing.
        if (HasFatalFailure()) return;

        std::set<std::string> unmatched;
        // Starts with the names found in the listing; each real entry takes its own out. What is
        // left came from lines that belong to no file.
        for (const auto& [name, line] : listing.entries) unmatched.insert(name);
        for (const auto& [name, entry] : real) {
            const std::string shown = v.busybox ? busyboxName(name) : name;
            // GNU ls spreads such a name over two lines, so no entry has it whole. The parts are
            // accounted for below.
            if (hasNewline(name) && !v.busybox) continue;
            auto it = listing.entries.find(shown);
            if (it == listing.entries.end()) {
                ADD_FAILURE() << "missing: " << printable(name);
                // Goes on with the next name, so that one run reports all the missing entries.
                continue;
            }
            unmatched.erase(shown);
            // Label and trace use the real name, not the one busybox shows, so a failure points to
            // the file on disk.
            compareEntry(printable(name), it->second, entry);
        }
        if (v.busybox) {
            // Busybox writes a newline in a name as "?", so those entries stay whole.
            EXPECT_TRUE(unmatched.empty());
            EXPECT_TRUE(listing.rejected.empty());
        } else {
            // GNU ls writes a newline in a name as it is: the first part reads as an entry of
            // its own, and a second part that looks like a line reads as one too.
            EXPECT_EQ(unmatched, (std::set<std::string>{"new", "evil", "injected"}));
            // Of "new\nline" the second part is no ls line and ends up here. The second part of
            // the "evil" name is a complete one and was therefore accepted as "injected".
            EXPECT_EQ(listing.rejected, (std::vector<std::string>{"line"}));
        }
    }
}

}  // namespace
