// Reading MLSD listings: real ones of proftpd and pure-ftpd, and the lines a server may send.
#include "FtpListingSupport.h"

#include "ftp/FtpMachineListing.h"

#include <gtest/gtest.h>

#include <map>

using namespace kw::ftp;
using ftptest::textOf;
using ftptest::savedListing;

namespace {

// What one entry of the saved tree must read as. A size of -1 stands for a line that gives no
// readable size, which keeps it apart from the real 0 of empty.txt.
struct Want {
    int type;
    double size;
    const char* date;
    int permissions;
};

// Indexes the entries by name so that the order a server lists them in does not matter. The
// pointers lead into listing.entries, so the listing must outlive the map and stay unchanged. If a
// name came twice, the later entry would replace the earlier one without a failure.
std::map<std::string, const ListingEntry*> byName(const Listing& listing) {
    std::map<std::string, const ListingEntry*> out;
    for (const ListingEntry& e : listing.entries) out[std::string(e.name)] = &e;
    return out;
}

}  // namespace

// One table serves both servers; the places where they differ are chosen by the pure flag: the
// directory's size, the kind of the fifo, and the numeric owners.
TEST(FtpMachineListing, TheTestTreeAsTwoServersListIt) {
    const char* recent = "2026-12-21 03:43:33";
    for (const char* file : {"proftpd-mlsd.txt", "pureftpd-mlsd.txt"}) {
        SCOPED_TRACE(file);
        // The text needs a variable of its own: the listing keeps string views into it, which
        // would dangle if a temporary were passed.
        const std::string data = savedListing(file);
        Listing listing = parseMachineListing(data);
        auto entries = byName(listing);
        const bool pure = std::string(file) == "pureftpd-mlsd.txt";
        const std::map<std::string, Want> want = {
            {"plain.txt", {KWTypeFile, 6, recent, 0644}},
            {"file with space.txt", {KWTypeFile, 6, recent, 0644}},
            {"say \"hi\".txt", {KWTypeFile, 13, recent, 0644}},
            {"-rf", {KWTypeFile, 5, recent, 0644}},
            {"random.bin", {KWTypeFile, 100000, recent, 0644}},
            {"empty.txt", {KWTypeFile, 0, recent, 0644}},
            {"old.txt", {KWTypeFile, 4, "2020-01-15 10:20:30", 0644}},
            {"gr\xc3\xbc\xc3\x9f" "e.txt", {KWTypeFile, 6, recent, 0644}},
            {"caf\xe9.txt", {KWTypeFile, 8, recent, 0644}},
            {"subdir", {KWTypeDirectory, pure ? 4096.0 : -1.0, recent, 0755}},
            {"link-to-file", {KWTypeUnknownLink, 9, recent, 0777}},
            {"link-to-dir", {KWTypeUnknownLink, 6, recent, 0777}},
            // pure-ftpd names specials "unknown"; proftpd calls them files.
            {"fifo", {pure ? KWTypeUnknownSpecial : KWTypeFile, 0, recent, 0644}},
        };
        // This looks up wanted names only, so an extra entry in a listing would go unnoticed here.
        for (const auto& [name, w] : want) {
            SCOPED_TRACE(name);
            auto it = entries.find(name);
            // Must stop the test before the iterator is dereferenced. ASSERT leaves the whole test
            // function, so a missing name also skips the files and names still to come.
            ASSERT_NE(it, entries.end());
            const ListingEntry& e = *it->second;
            EXPECT_EQ(e.fileType, w.type);
            EXPECT_EQ(e.size, w.size);
            EXPECT_EQ(textOf(e.modifyDate), w.date);
            EXPECT_EQ(e.permissions, w.permissions);
            // Looks for either of the two bytes, not for the pair: \xc3 occurs in the UTF-8 name
            // and \xe9 in the Latin-1 one. A new name with other bytes above 127 needs one of its
            // bytes added to this set.
            EXPECT_EQ(e.upperAscii, name.find_first_of("\xc3\xe9") != std::string::npos);
        }
        // The directory and its parent must not turn up as children; the directory's own line is
        // found in listing.self instead.
        EXPECT_EQ(entries.count("."), 0u);
        EXPECT_EQ(entries.count(".."), 0u);
        ASSERT_TRUE(listing.self);
        EXPECT_EQ(listing.self->fileType, KWTypeDirectory);
        EXPECT_TRUE(listing.endsWithLineEnd);
        EXPECT_TRUE(listing.droppedNames.empty());
        // Owners: names where the server gives them, numbers otherwise.
        EXPECT_EQ(entries["plain.txt"]->owner, pure ? "1001" : "kwtest");
        // Indexing with [] would insert a null pointer for a missing name; the loop above has
        // already made sure that plain.txt is there.
        EXPECT_EQ(entries["plain.txt"]->group, pure ? "1001" : "kwtest");
    }
}

TEST(FtpMachineListing, Lines) {
    // When entry is false the line must be refused, and the fields after it are mere fillers that
    // nothing compares.
    struct Case {
        const char* what;
        const char* line;
        bool entry;
        std::string name;
        int type;
        double size;
        std::string date;
        int permissions;
        std::string target;
    };
    // The first blank ends the facts and all after it is the name, so two blanks give " lead" and
    // "a; b=c  d" stays whole. Facts present before that blank must end in ';', which refuses
    // "type=file;size=1 x" and the LIST line. A bad value costs only its own field: "size=12k"
    // gives -1, not 12, and the entry stays. Second 60 is read as 59, while 61 leaves no date.
    const Case cases[] = {
        {"facts in any case and order", "Size=12;TYPE=File;Modify=19991231235959; a.txt", true, "a.txt", KWTypeFile, 12,
         "1999-12-31 23:59:59", 0, ""},
        {"fractions of a second", "type=file;modify=20200115102030.123; f", true, "f", KWTypeFile, -1, "2020-01-15 10:20:30", 0,
         ""},
        {"a name with blanks, semicolons and '='", "type=file;size=1; a; b=c  d", true, "a; b=c  d", KWTypeFile, 1, "none", 0, ""},
        {"a name beginning with a blank", "type=file;size=1;  lead", true, " lead", KWTypeFile, 1, "none", 0, ""},
        {"no facts at all", " bare", true, "bare", KWTypeFile, -1, "none", 0, ""},
        {"an executable", "type=file;unix.mode=0755; run.sh", true, "run.sh", KWTypeExecutable, -1, "none", 0755, ""},
        {"a mode without its leading 0", "type=dir;UNIX.mode=2775; shared", true, "shared", KWTypeDirectory, -1, "none", 02775, ""},
        {"a link with its target", "type=OS.unix=slink:/etc/motd;size=9; motd", true, "motd", KWTypeUnknownLink, 9, "none", 0,
         "/etc/motd"},
        {"a device", "type=OS.unix=chr-1/3; null", true, "null", KWTypeDevice, -1, "none", 0, ""},
        {"another system's kind", "type=OS.vms=volume; DISK1", true, "DISK1", KWTypeUnknownSpecial, -1, "none", 0, ""},
        {"the size of a directory", "type=dir;sizd=4096; d", true, "d", KWTypeDirectory, 4096, "none", 0, ""},
        {"a date that is none", "type=file;modify=20210231000000; feb", true, "feb", KWTypeFile, -1, "none", 0, ""},
        {"a date of the wrong length", "type=file;modify=2021023100; short", true, "short", KWTypeFile, -1, "none", 0, ""},
        // A time point holds the years 1678 to 2262: a later one is no date, not a wrapped one.
        {"a date past what a time point holds", "type=file;modify=99991231235959; far", true, "far", KWTypeFile, -1, "none", 0, ""},
        {"the last years a time point holds", "type=file;modify=22611231235959; late", true, "late", KWTypeFile, -1,
         "2261-12-31 23:59:59", 0, ""},
        {"a leap second", "type=file;modify=20161231235960; leap", true, "leap", KWTypeFile, -1, "2016-12-31 23:59:59", 0, ""},
        {"seconds past the leap second", "type=file;modify=20161231235961; bad", true, "bad", KWTypeFile, -1, "none", 0, ""},
        {"an hour past the day", "type=file;modify=20161231240000; h", true, "h", KWTypeFile, -1, "none", 0, ""},
        {"a size that is no number", "type=file;size=12k; s", true, "s", KWTypeFile, -1, "none", 0, ""},
        {"a second type fact stands in place of the first", "type=OS.unix=slink:/etc;type=dir; d", true, "d",
         KWTypeDirectory, -1, "none", 0, ""},
        {"an LIST line", "-rw-r--r--   1 u  g  12 Mar 14 10:30 notes.txt", false, "", 0, 0, "", 0, ""},
        {"an error text", "550 No such directory", false, "", 0, 0, "", 0, ""},
        {"facts not ended by ';'", "type=file;size=1 x", false, "", 0, 0, "", 0, ""},
        {"a fact without a name", "=file; x", false, "", 0, 0, "", 0, ""},
        {"no blank before the name", "type=file;size=1;", false, "", 0, 0, "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto read = parseMachineLine(c.line);
        ASSERT_EQ(read.has_value(), c.entry);
        // A line refused as expected has no entry to look into.
        if (!read) continue;
        const ListingEntry& e = read->entry;
        EXPECT_EQ(e.name, c.name);
        EXPECT_EQ(e.fileType, c.type);
        EXPECT_EQ(e.size, c.size);
        EXPECT_EQ(textOf(e.modifyDate), c.date);
        EXPECT_EQ(e.permissions, c.permissions);
        EXPECT_EQ(e.linkTarget, c.target);
    }
}

// Only the last type counts. "cdir" then "file" makes x an ordinary child, "file" then "pdir"
// makes the parent, which is neither child nor self, and "pdir" then "cdir" makes /d the directory
// itself.
TEST(FtpMachineListing, TheLastTypeFactSaysWhetherTheLineIsTheDirectory) {
    const Listing listing = parseMachineListing("type=cdir;type=file; x\r\ntype=file;type=pdir; ..\r\ntype=pdir;type=cdir; /d\r\n");
    ASSERT_EQ(listing.entries.size(), 1u);
    EXPECT_EQ(listing.entries[0].name, "x");
    EXPECT_EQ(listing.entries[0].fileType, KWTypeFile);
    ASSERT_TRUE(listing.self);
    EXPECT_EQ(listing.self->name, "/d");
}

// Follows each line to where it ends up: an entry, self, droppedNames, unread, or nowhere at all,
// as for the parent and for files called "." or "..".
TEST(FtpMachineListing, NamesNoChildCanHaveAndListingsCutShort) {
    const std::string data =
        "type=cdir; /home/u\r\n"
        "type=pdir; ..\r\n"
        "type=file; ..\r\n"
        "type=file; .\r\n"
        "type=file; a/b\r\n"
        "type=file; \r\n"
        "type=file;size=3; kept\r\n"
        "total 12\r\n"
        "type=file;size=4; cut";
    Listing listing = parseMachineListing(data);
    // The unfinished last line still yields an entry, so the count alone does not show that the
    // listing was cut; endsWithLineEnd below does.
    ASSERT_EQ(listing.entries.size(), 2u);
    EXPECT_EQ(listing.entries[0].name, "kept");
    EXPECT_EQ(listing.entries[1].name, "cut");
    // A slash or an empty name cannot belong to a child, so these are reported as dropped, in
    // listing order. The two dot names are left out without a report.
    EXPECT_EQ(listing.droppedNames, (std::vector<std::string_view>{"a/b", ""}));
    ASSERT_TRUE(listing.self);
    EXPECT_EQ(listing.self->name, "/home/u");
    // A line that is no machine line is kept aside and does not fail the listing or stop the lines
    // after it from being read.
    EXPECT_EQ(listing.unread, (std::vector<std::string_view>{"total 12"}));
    // The last line has no end: the listing is not all there, which its reader is told.
    EXPECT_FALSE(listing.endsWithLineEnd);
    // A NUL in a name keeps the entry out.
    Listing nul = parseMachineListing(std::string("type=file; a\0b\r\n", 17));
    // Only counts are compared from here on, because the views in this listing point into a
    // temporary string that is already gone.
    EXPECT_TRUE(nul.entries.empty());
    EXPECT_EQ(nul.droppedNames.size(), 1u);
}

// The machine flag alone sends parseListing to the machine reader; no style is set. The clock is
// passed because the signature takes one, while the date in this line carries its own year.
TEST(FtpMachineListing, TheListingReaderTakesMachineListings) {
    ListingFormat format;
    format.machine = true;
    Listing listing = parseListing("type=file;size=5;modify=20200115102030; m.txt\r\n", format, ftptest::testClock());
    ASSERT_EQ(listing.entries.size(), 1u);
    EXPECT_EQ(listing.entries[0].size, 5);
}
