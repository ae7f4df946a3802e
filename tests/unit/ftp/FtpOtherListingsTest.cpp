// The listing layouts besides UNIX: DOS and Windows (1), columns (4), VMS (5), and the Mac OS
// servers' names-only (7) and NetPresenz (8) layouts. Whole saved listings of each, and the
// lines each layout's rules are about.
#include "ftp/FtpListing.h"

#include "FtpListingSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace ftptest;
using namespace kw::ftp;

namespace {

// An expected entry, with defaults for a line that carries neither size, date nor protection: size
// -1, date "none", mode 0666. A case spells out just the fields its line gives. Owner and group
// are compared when set, so an empty string demands an empty field while an unset one leaves the
// field unchecked.
struct Want {
    std::string name;
    int type = KWTypeFile;
    double size = -1;
    std::string date = "none";
    int perms = 0666;
    std::optional<std::string> owner, group;
};

struct LineCase {
    const char* what;
    int style;
    std::string line;
    // No value means the line must yield no entry at all, which is how a refused line is written
    // down.
    std::optional<Want> want;
};

// Parses the line as a listing of its own and compares the one entry field by field. The count is
// asserted first because entries[0] is read next. A failed assertion leaves this function alone,
// so the caller's loop still runs its remaining cases.
void check(const LineCase& c) {
    SCOPED_TRACE(std::string(c.what) + ": " + printable(c.line));
    const std::string data = c.line + "\r\n";
    const Listing l = parse(data, c.style);
    ASSERT_EQ(l.entries.size(), c.want ? 1u : 0u);
    if (!c.want) return;
    const ListingEntry& e = l.entries[0];
    EXPECT_EQ(printable(e.name), printable(c.want->name));
    EXPECT_EQ(e.fileType, c.want->type);
    EXPECT_EQ(e.size, c.want->size);
    EXPECT_EQ(textOf(e.modifyDate), c.want->date);
    EXPECT_EQ(e.permissions, c.want->perms) << std::oct << e.permissions;
    if (c.want->owner) {
        EXPECT_EQ(e.owner, *c.want->owner);
    }
    if (c.want->group) {
        EXPECT_EQ(e.group, *c.want->group);
    }
}

}  // namespace

TEST(FtpOtherListings, SavedListingsOfEachLayout) {
    struct Saved {
        const char* file;
        int style;
        std::vector<std::string> names;
        // How many lines of the file the parser hands back in unread instead of making entries of
        // them.
        size_t unread;
    } saved[] = {
        {"iis.txt", kListingDOS,
         {"absoft2", "16-dos-dateambiguous dir", "17-dos-dateambiguous file", "AUTOEXEC.BAK", "123 abc xyz",
          "Initial_KPI_20141223_62808477.CSV", "19-dos-longyear file"},
         0},
        {"vms.txt", kListingVMS, {"DATA.DIR", "UCX$REXECD_STARTUP.LOG", "VMS721.ISO", "README.TXT"}, 2},
        {"netpresenz.txt", kListingNetPresenz, {"MegaPhone.sit", "network", "09.jpg", "Alias_to_Steak", "file 1"}, 0},
        {"macnames.txt", kListingMacNames, {"Applications", "Read Me", "System Folder", "a"}, 0},
        {"columns.txt", kListingColumns, {"PROFILE.EXEC", "README", "ALL.NOTEBOOK"}, 0},
    };
    for (const Saved& s : saved) {
        SCOPED_TRACE(s.file);
        const std::string data = savedListing(s.file);
        const Listing l = parse(data, s.style);
        std::vector<std::string> names;
        for (const ListingEntry& e : l.entries) names.emplace_back(e.name);
        EXPECT_EQ(names, s.names);
        EXPECT_EQ(l.unread.size(), s.unread);
        EXPECT_TRUE(l.endsWithLineEnd);
    }
}

// Dates read month-day-year with a two-digit year: 01-12-98 is 12 January 1998 and 03-01-05 is 1
// March 2005; 10:30PM becomes 22:30. The bad values differ in what they cost: month 13 loses the
// date but keeps the entry, while hour 13 or a size of 5x2 loses the whole line.
TEST(FtpOtherListings, DosLines) {
    const LineCase cases[] = {
        {"a directory", kListingDOS, "01-12-98  10:30PM       <DIR>          pub",
         Want{"pub", KWTypeDirectory, -1, "1998-01-12 22:30:00"}},
        {"a file", kListingDOS, "03-01-05  09:00AM   512 a.txt", Want{"a.txt", KWTypeFile, 512, "2005-03-01 09:00:00"}},
        {"a directory's \"/\"", kListingDOS, "03-01-05  09:00AM       <DIR>          pub/",
         Want{"pub", KWTypeDirectory, -1, "2005-03-01 09:00:00"}},
        {"no hour 13 on a twelve-hour clock", kListingDOS, "03-01-05  13:00PM   512 a.txt", std::nullopt},
        {"no month 13", kListingDOS, "13-01-05  09:00AM   512 a.txt",
         Want{"a.txt", KWTypeFile, 512, "none"}},
        {"a size that is no number", kListingDOS, "03-01-05  09:00AM   5x2 a.txt", std::nullopt},
        {"a UNIX line", kListingDOS, "-rw-r--r-- 1 a b 1 Jan  1  2020 x", std::nullopt},
    };
    for (const LineCase& c : cases) check(c);
}

// Name and type are joined by a dot, or the name stands alone when the type column is blank. The
// size is the block count times 512, so 3 blocks give 1536 and 12 give 6144. The date is
// month/day/year, which makes 11/02/2003 the second of November.
TEST(FtpOtherListings, ColumnLines) {
    const LineCase cases[] = {
        {"name and type columns, blocks of 512 bytes", kListingColumns,
         "PROFILE  EXEC      V        80        3  1/12/98 10:30:00",
         Want{"PROFILE.EXEC", KWTypeFile, 1536, "1998-01-12 10:30:00"}},
        {"a blank at column 20 and a four-digit year", kListingColumns,
         "PROFILE  EXEC       V       80        3  1/12/1998 10:30:00",
         Want{"PROFILE.EXEC", KWTypeFile, 1536, "1998-01-12 10:30:00"}},
        {"no type", kListingColumns, "README             F        80       12 11/02/2003 09:05:59",
         Want{"README", KWTypeFile, 12 * 512, "2003-11-02 09:05:59"}},
        {"a block count that is no number", kListingColumns, "PROFILE  EXEC      V        80        x  1/12/98 10:30:00",
         std::nullopt},
        {"a line that ends early", kListingColumns, "PROFILE  EXEC      V        80", std::nullopt},
        {"a line shorter than the columns", kListingColumns, "PROFILE", std::nullopt},
    };
    for (const LineCase& c : cases) check(c);
}

// The first protection group does not enter the mode: in (RWED,RWED,RE,) the second gives 7, the
// third 5 and the empty fourth 0, hence 0750. The version after the semicolon is required and is
// dropped from the name, and 2 blocks give 1024 bytes. [G,O] is group then owner; [O] leaves the
// group empty.
TEST(FtpOtherListings, VmsEntries) {
    const LineCase cases[] = {
        {"protection: owner, group and world bits", kListingVMS,
         "A.TXT;1  2  2-JUN-1998 07:32  [G,O]  (RWED,RWED,RE,)",
         Want{"A.TXT", KWTypeFile, 1024, "1998-06-02 07:32:00", 0750, "O", "G"}},
        {"a directory", kListingVMS, "SUB.DIR;1  1  2-JUN-1998 07:32  [O]  (RWE,RWE,RE,RE)",
         Want{"SUB.DIR", KWTypeDirectory, -1, "1998-06-02 07:32:00", 0755, "O", ""}},
        {"a two-digit year", kListingVMS, "A.TXT;1  2  2-JUN-98 07:32", Want{"A.TXT", KWTypeFile, 1024, "1998-06-02 07:32:00"}},
        {"no version", kListingVMS, "A.TXT  2  2-JUN-1998 07:32", std::nullopt},
        {"no date", kListingVMS, "A.TXT;1  2  [G,O]  (RWED,RWED,RE,)", std::nullopt},
        {"a protection of letters VMS has not", kListingVMS, "A.TXT;1  2  2-JUN-1998  (RWQD,RWED,RE,)", std::nullopt},
        {"two sizes and no room for an owner", kListingVMS, "A.TXT;1  2  3  4  2-JUN-1998", std::nullopt},
    };
    for (const LineCase& c : cases) check(c);
    // A name alone on the last line has no fields to come.
    const Listing l = parse("A-VERY-LONG-NAME.TXT;1\r\n", kListingVMS);
    EXPECT_TRUE(l.entries.empty());
    EXPECT_EQ(l.unread.size(), 1u);
}

// In the names-only layout a trailing slash is the sole mark of a folder, so size, date and mode
// stay at the defaults of Want. In the NetPresenz file line the third number is the sum of the two
// before it, 54149 + 27826 = 81975. The number after "folder" is an item count and must not become
// a size.
TEST(FtpOtherListings, MacLines) {
    const LineCase cases[] = {
        {"a folder", kListingMacNames, "Applications/", Want{"Applications", KWTypeDirectory}},
        {"a file of unknown size", kListingMacNames, "Read Me", Want{"Read Me"}},
        {"a carriage return ends the name", kListingMacNames, "Icon\r", Want{"Icon"}},
        {"NetPresenz: the third number is the size", kListingNetPresenz,
         "-rw-r--r--    54149       27826    81975 Jul 22  2010 09.jpg",
         Want{"09.jpg", KWTypeFile, 81975, "2010-07-22 00:00:00", 0644}},
        {"NetPresenz: a folder and its item count", kListingNetPresenz,
         "drwxrwxr-x               folder        2 May 10  1996 network",
         Want{"network", KWTypeDirectory, -1, "1996-05-10 00:00:00", 0775, "", ""}},
        {"NetPresenz: a number before \"folder\"", kListingNetPresenz,
         "drwxr-xr-x    123       folder        0 Jan  4 14:49 Steak", std::nullopt},
        {"NetPresenz: no date", kListingNetPresenz, "-rw-r--r--    54149       27826    81975 09.jpg", std::nullopt},
    };
    for (const LineCase& c : cases) check(c);
}
