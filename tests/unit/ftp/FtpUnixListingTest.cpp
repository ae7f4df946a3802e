// UNIX-like FTP listings (styles 2, 3, 6, 9): what real servers send, the variants of the
// line, and the listing-level rules (headers, names no child can have, lines passed over).
#include "ftp/FtpListing.h"

#include "FtpListingSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

// GCC 12 reports the members left out of a designated initializer, which the tables below
// leave out on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace ftptest;
using namespace kw::ftp;

namespace {

// The defaults describe a plain file without size or date, so a row states just what differs.
// Owner and group are compared only when given; the other fields are checked in each case.
struct Want {
    std::string name;
    int type = KWTypeFile;
    // -1 stands for an entry without a size. Directories and devices have it even where the line
    // shows a number in that place.
    double size = -1;
    int perms = 0644;
    // The text that textOf gives for a missing date, so a row without a date demands that there is
    // none.
    std::string date = "none";
    std::string target;
    std::optional<std::string> owner, group;
};

// Names are compared in printable form so that bytes outside plain text can be read in a failure
// message; the mode is shown in octal there for the same reason.
void expectEntry(const ListingEntry& got, const Want& w) {
    SCOPED_TRACE(w.name);
    EXPECT_EQ(printable(got.name), printable(w.name));
    EXPECT_EQ(got.fileType, w.type);
    EXPECT_EQ(got.size, w.size);
    EXPECT_EQ(got.permissions, w.perms) << std::oct << got.permissions;
    EXPECT_EQ(textOf(got.modifyDate), w.date);
    EXPECT_EQ(got.linkTarget, w.target);
    if (w.owner) {
        EXPECT_EQ(got.owner, *w.owner);
    }
    if (w.group) {
        EXPECT_EQ(got.group, *w.group);
    }
}

void expectEntries(const Listing& listing, const std::vector<Want>& want) {
    // ASSERT, because the loop would read past the shorter list if the counts differed. It leaves
    // this helper and not the test that called it. The order of the entries counts too.
    ASSERT_EQ(listing.entries.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) expectEntry(listing.entries[k], want[k]);
}

}  // namespace

TEST(FtpUnixListing, RealServersListTheirFiles) {
    // The saved listings show "Dec 20 21:36" without a year; the year comes from the fixed test
    // clock, so the result does not depend on the day the test runs.
    const std::string today = "2026-12-20 21:36:00";
    // The owner column serves for the group as well, since the two are the same in these listings.
    // listsItself marks the listings with a line for ".", which is reported as self and not as an
    // entry.
    struct Server {
        const char* file;
        int style;
        const char* owner;
        bool listsItself;
    } servers[] = {
        {"vsftpd-la.txt", kListingUnix, "1001", true},    {"proftpd-la.txt", kListingUnix, "kwtest", true},
        {"pureftpd-la.txt", kListingUnix, "kwtest", true}, {"inetutils-la.txt", kListingUnixTotal, "kwtest", true},
        {"vsftpd.txt", kListingUnix, "1001", false},      {"inetutils.txt", kListingUnixTotal, "kwtest", false},
    };
    for (const Server& s : servers) {
        SCOPED_TRACE(s.file);
        const std::string data = savedListing(s.file);
        const Listing listing = parse(data, s.style);
        const std::string o = s.owner;
        // A line with a year instead of a time, as for old.txt, gives midnight. The link's size of
        // 9 is the length of "hello.txt", and its type stays unknown because the line does not say
        // what it leads to.
        expectEntries(listing, {
                                   {"big.bin", KWTypeFile, 100000, 0644, today, "", o, o},
                                   {"file with space.txt", KWTypeFile, 7, 0644, today, "", o, o},
                                   {"hello.txt", KWTypeFile, 12, 0644, today, "", o, o},
                                   {"link", KWTypeUnknownLink, 9, 0777, today, "hello.txt", o, o},
                                   {"old.txt", KWTypeFile, 4, 0644, "2020-01-15 00:00:00", "", o, o},
                                   {"subdir", KWTypeDirectory, -1, 0755, today, "", o, o},
                               });
        EXPECT_EQ(listing.self.has_value(), s.listsItself);
        EXPECT_TRUE(listing.droppedNames.empty());
        EXPECT_TRUE(listing.endsWithLineEnd);
        EXPECT_FALSE(listing.failed);
        EXPECT_TRUE(listing.unread.empty()) << printable(listing.unread.empty() ? "" : listing.unread[0]);
    }
}

TEST(FtpUnixListing, LinesOfTheLongListing) {
    struct Case {
        const char* what;
        std::string line;
        std::optional<Want> want;  // none: no entry
        // The width of the owner column in characters, 0 if it is not known. With 9,
        // "administrstaff" is cut into "administr" and "staff"; without it there is no blank to
        // cut at.
        int ownerWidth = 0;
        // Whether the listing was asked for with type marks. Only then does the "*" after an
        // executable's name go; otherwise it is part of the name. The "/" after a directory goes
        // either way.
        bool classified = false;
    } cases[] = {
        {"a recent date", "-rw-r--r--   1 user1  staff   1234 Mar 14 10:30 notes.txt",
         Want{"notes.txt", KWTypeFile, 1234, 0644, "2026-03-14 10:30:00", "", "user1", "staff"}},
        {"a recent date more than a day ahead is last year's", "-rw-r--r--   1 u  g   1 Dec 23 10:30 late",
         Want{"late", KWTypeFile, 1, 0644, "2025-12-23 10:30:00"}},
        {"a link", "lrwxrwxrwx   1 root  root  11 Jan  2  1997 bin -> usr/bin",
         Want{"bin", KWTypeUnknownLink, 11, 0777, "1997-01-02 00:00:00", "usr/bin"}},
        {"an executable's -F mark", "-rwxr-xr-x 1 a b 0 Jan 1 1998 run*",
         Want{"run", KWTypeExecutable, 0, 0755, "1998-01-01 00:00:00"}, 0, true},
        {"a \"*\" that is no mark", "-rwxr-xr-x 1 a b 0 Jan 1 1998 run*",
         Want{"run*", KWTypeExecutable, 0, 0755, "1998-01-01 00:00:00"}},
        {"a directory's \"/\" is always a mark", "drwxr-xr-x 2 a b 4096 Jan 1 1998 sub/",
         Want{"sub", KWTypeDirectory, -1, 0755, "1998-01-01 00:00:00"}},
        {"a device has no size", "crw-rw-rw-   1 root  sys   13, 2 Jun 12  1997 null",
         Want{"null", KWTypeDevice, -1, 0666, "1997-06-12 00:00:00"}},
        {"an owner that runs into the group", "-rw-r--r--   1 administrstaff     5 Jan  1  2020 x",
         Want{"x", KWTypeFile, 5, 0644, "2020-01-01 00:00:00", "", "administr", "staff"}, 9},
        {"a group name with blanks", "-rw-r--r-- 1 joe domain users 5 Jan  1  2020 x",
         Want{"x", KWTypeFile, 5, 0644, "2020-01-01 00:00:00", "", "joe", "domain users"}},
        {"an owner and a group with blanks, the columns apart",
         "drwxr-xr-x   2 john smith     test group         4096 Mar  2 15:13 zxbox",
         Want{"zxbox", KWTypeDirectory, -1, 0755, "2026-03-02 15:13:00", "", "john smith", "test group"}},
        {"names keep their bytes", "-rw-r--r-- 1 a b 3 Jan  1  2020 caf\xe9 \xff",
         Want{"caf\xe9 \xff", KWTypeFile, 3, 0644, "2020-01-01 00:00:00"}},
        {"the line of an empty name", "-rw-r--r-- 1 a b 3 Jan  1  2020 ", std::nullopt},
        {"a line that ends before its size", "-rw-r--r-- 1 owner group", std::nullopt},
        {"a line that ends in its date", "-rw-r--r-- 1 owner group 5 Jan  1", std::nullopt},
        {"a date that does not read leaves the entry without one",
         "drwxr-xr-x   2 root     root         4096 Jam  4 00:03 zziplib", Want{"zziplib", KWTypeDirectory, -1, 0755}},
        {"the server's complaint", "ftpd: .: Permission denied", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + printable(c.line));
        // The clock decides the year of a date without one: "Mar 14" falls in 2026, while "Dec 23"
        // lies more than a day ahead of it and so becomes 2025.
        auto got = parseUnixLine(c.line, ListingFormat{kListingUnix, c.ownerWidth, c.classified}, testClock());
        // Both must have a value or neither, which is why the next line may use c.want after
        // looking at got alone.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << (got ? printable(got->name) : "");
        if (got) expectEntry(*got, *c.want);
    }
}

// One line that is no entry (a server's message, a broken line) is passed over; the entries
// after it are still read.
TEST(FtpUnixListing, ALineThatIsNoEntryStopsNothing) {
    const std::string data = "-rw-r--r-- 1 a b 1 Jan  1  2020 first\r\n"
                             "ftpd: secret: Permission denied\r\n"
                             "-rw-r--r-- 1 a b\r\n"
                             "-rw-r--r-- 1 a b 2 Jan  1  2020 last\r\n";
    // The unread lines are string_views and own no bytes, so the text is held in a variable that
    // outlives the listing.
    const Listing listing = parse(data, kListingUnix);
    ASSERT_EQ(listing.entries.size(), 2u);
    EXPECT_EQ(listing.entries[0].name, "first");
    EXPECT_EQ(listing.entries[1].name, "last");
    // The second line starts like an entry but ends before its size. It is reported whole, like
    // the server's message, and without its line end.
    EXPECT_EQ(listing.unread, (std::vector<std::string_view>{"ftpd: secret: Permission denied", "-rw-r--r-- 1 a b"}));
}

// Whatever a listing names, no child may step out of the directory or hold a NUL.
TEST(FtpUnixListing, NamesNoChildCanHaveAreDropped) {
    // The NUL is added as a std::string of length 1, because a literal turned into a string stops
    // at its first NUL and the rest of the line would be lost.
    const std::string data = "drwxr-xr-x 1 a b 1 Jan  1  2020 .\r\n"
                             "drwxr-xr-x 1 a b 1 Jan  1  2020 ..\r\n"
                             "-rw-r--r-- 1 a b 1 Jan  1  2020 ../../etc/passwd\r\n"
                             "-rw-r--r-- 1 a b 1 Jan  1  2020 a/b\r\n"
                             "drwxr-xr-x 1 a b 1 Jan  1  2020 //\r\n"
                             "-rw-r--r-- 1 a b 1 Jan  1  2020 nul" + std::string(1, '\0') + "led\r\n"
                             "lrwxrwxrwx 1 a b 1 Jan  1  2020 /x -> y\r\n"
                             "-rw-r--r-- 1 a b 1 Jan  1  2020 kept\r\n";
    const Listing listing = parse(data, kListingUnix);
    ASSERT_EQ(listing.entries.size(), 1u);
    EXPECT_EQ(listing.entries[0].name, "kept");
    // The line for "." is not lost: it sets self. The one for ".." is neither an entry nor among
    // the dropped names, as the list below shows.
    EXPECT_TRUE(listing.self);
    std::vector<std::string> dropped;
    for (auto name : listing.droppedNames) dropped.push_back(printable(name));
    // Names are checked after marks and link targets are taken off: "//" loses its directory mark
    // and is dropped as "/", and "/x -> y" is dropped as "/x".
    EXPECT_EQ(dropped, (std::vector<std::string>{"../../etc/passwd", "a/b", "/", "nul\\x00led", "/x"}));
}

TEST(FtpUnixListing, TheFirstLineOfStylesWithTotal) {
    const std::string entry = "-rw-r--r-- 1 a b 1 Jan  1  2020 x\r\n";
    for (int style : {kListingUnixTotal, kListingWebTen}) {
        SCOPED_TRACE(style);
        // The "total" line is used up as a header and does not count as an entry.
        Listing l = parse("total 8\r\n" + entry, style);
        EXPECT_FALSE(l.failed);
        EXPECT_EQ(l.entries.size(), 1u);

        // A first line that is neither a total nor an entry is taken as the server's message: the
        // listing has failed and the line becomes its error text. This sets a failed listing apart
        // from an empty directory, which also has no entries.
        l = parse("ls: /x: No such file or directory\r\n", style);
        EXPECT_TRUE(l.failed);
        EXPECT_EQ(l.errorText, "ls: /x: No such file or directory");
        EXPECT_TRUE(l.entries.empty());

        // A first line that is an entry is read as one, not taken for a message.
        l = parse(entry + entry, style);
        EXPECT_FALSE(l.failed);
        EXPECT_EQ(l.entries.size(), 2u);
    }
    // Without a "total" style a "total" line is only passed over.
    const std::string data = "total 8\r\n" + entry;
    // The style decides: here the same line ends up among the unread ones and the entry after it
    // is still read.
    const Listing l = parse(data, kListingUnix);
    EXPECT_EQ(l.entries.size(), 1u);
    EXPECT_EQ(l.unread, (std::vector<std::string_view>{"total 8"}));
}

TEST(FtpUnixListing, StyleSixHasAHeaderAndNamesEndAtASemicolon) {
    // An empty line and the line naming the directory come before the entries and must not become
    // entries themselves. The names are cut at the semicolon, so "NOTES.TXT;3" becomes
    // "NOTES.TXT", for directories as well as files.
    const Listing l = parse("\r\nDISK$USER:[HOME.JOE]\r\n"
                            "-rw-r--r-- 1 joe users 10 Jan  1  2020 NOTES.TXT;3\r\n"
                            "drwxr-xr-x 1 joe users 10 Jan  1  2020 SUB;1\r\n",
                            kListingUnixHeader);
    ASSERT_EQ(l.entries.size(), 2u);
    EXPECT_EQ(l.entries[0].name, "NOTES.TXT");
    EXPECT_EQ(l.entries[1].name, "SUB");
    EXPECT_EQ(l.entries[1].fileType, KWTypeDirectory);
}

TEST(FtpUnixListing, StyleThreeGivesPermissionsWhereTheServerSendsNone) {
    // Ten dashes give no permission bits at all. The first style replaces that with 0666, while
    // the style with a total keeps the 0 as sent. at(0) throws if the line was not read, where [0]
    // would reach past the end.
    const std::string data = "---------- 1 a b 5 Jan  1  2020 x\r\n";
    EXPECT_EQ(parse(data, kListingUnix).entries.at(0).permissions, 0666);
    EXPECT_EQ(parse(data, kListingUnixTotal).entries.at(0).permissions, 0);
}

TEST(FtpUnixListing, DataThatStopsInsideALine) {
    // The second line breaks off inside its name, as when a transfer is cut short. The flag lets a
    // caller notice this, since "hel" by itself looks like a complete name.
    Listing l = parse("-rw-r--r-- 1 a b 1 Jan  1  2020 x\r\n-rw-r--r-- 1 a b 1 Jan  1  2020 hel", kListingUnix);
    EXPECT_FALSE(l.endsWithLineEnd);
    // The length is given because the text would otherwise end before its NUL: 33 characters, two
    // for the line end and one for the NUL make 36.
    l = parse(std::string("-rw-r--r-- 1 a b 1 Jan  1  2020 x\r\n\0", 36), kListingUnix);
    EXPECT_TRUE(l.endsWithLineEnd) << "a NUL after the data is no part of it";
    EXPECT_EQ(l.entries.size(), 1u);
    // No data at all counts as ended properly, so an empty directory is not mistaken for a broken
    // transfer.
    EXPECT_TRUE(parse("", kListingUnix).endsWithLineEnd);
}

TEST(FtpUnixListing, TheProbesTrialLine) {
    struct Case {
        std::string line;
        bool complete;
        // Counted from the start of the owner to the start of the group, blanks included: "kwtest"
        // and five blanks make 11, "1001" and five blanks make 9. It is 0 for a line that is not
        // complete.
        int ownerWidth;
    } cases[] = {
        {"-rw-r--r--    1 kwtest     kwtest         100000 Dec 20 21:36 big.bin\r", true, 11},
        {"-rw-r--r--    1 1001     1001       100000 Dec 20 21:36 big.bin", true, 9},
        {"-rw-r--r-- 1 kwtest kwtest 100000 Dec 20 21:36 big.bin", true, 7},
        {"dr-xr-xr-x   2 root                  512 Apr  8  1994 no group", false, 0},
        {"drwxr-xr-x 3 slopri devlab 512 no-date", false, 0},
        {"226 Transfer complete", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(printable(c.line));
        // The first row still has its "\r" and must read like the others. A line without a group
        // or without a date is not complete, so no column width is taken from it.
        const ProbeLineReading r = readProbeLine(c.line);
        EXPECT_EQ(r.complete, c.complete);
        EXPECT_EQ(r.ownerWidth, c.ownerWidth);
    }
}

TEST(FtpUnixListing, ListingCommandsThatAskForMarks) {
    // The "F" counts wherever it stands among the short options, first in a group or in a group of
    // its own.
    EXPECT_TRUE(listingCommandClassifies("LIST -FClaLg"));
    EXPECT_TRUE(listingCommandClassifies("LIST -FClaL"));
    EXPECT_TRUE(listingCommandClassifies("LIST -la -F"));
    EXPECT_FALSE(listingCommandClassifies("LIST"));
    EXPECT_FALSE(listingCommandClassifies("LIST -la"));
    // A long option is not a group of letters, so the capital F in "--Format" does not count.
    EXPECT_FALSE(listingCommandClassifies("LIST --Format"));
}
