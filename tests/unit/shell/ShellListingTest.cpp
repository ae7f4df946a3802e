// Reading the answers of the listing templates into a directory's children: the uuencoded
// block, the messages around it, escaped and lossy names, names that must not be taken,
// and the reuse of the reps already there.
#include "model/KWLimits.h"
#include "model/KWOpCode.h"
#include "shell/KWRexecFileRep.h"
#include "shell/KWRexecFileSystemRep.h"
#include "shell/ShellProtocols.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

// Gives each block the same label, so the answers differ only in what they carry.
std::string uuencode(const std::string& data) { return kwtest::uuencode(data, "f-o_++_o-f"); }

// The owner and mode here are what the tests later expect of the directory itself: joe and 0755.
// The ".." row has the same mode but belongs to root, so taking the wrong row for the directory
// shows up in its owner.
const std::string kDot = "drwxr-xr-x 3 joe staff 4096 2021-03-04 05:06:07.000000000 +0000 .\n";
const std::string kDotDot = "drwxr-xr-x 9 root root 4096 2021-03-04 05:06:07.000000000 +0000 ..\n";

// The name goes in exactly as given, so a caller has to write it as the chosen ls style would
// print it, escapes or question marks included. The size is text because a device row has a pair
// such as "1, 3" in that place.
std::string line(const std::string& perms, const std::string& name, const std::string& size = "5") {
    return perms + " 1 joe staff " + size + " 2021-03-04 05:06:07.000000000 +0000 " + name + "\n";
}

// A test sets the ls style, hands parse() a listing packed by uuencode(), and then looks at dir,
// whose children and own attributes the parser has filled in. Tests that run through a table
// either call SetUp() again or empty the directory between cases, so that no case sees the
// children of the one before.
class ShellListing : public ::testing::Test {
protected:
    std::shared_ptr<KWRexecFileSystemRep> doc = std::make_shared<KWRexecFileSystemRep>();
    KWFileRepPtr root, dir;
    // Also called by hand inside loops. It builds a new tree and puts the ls style back, but doc
    // stays the same object, so a test that needs another style must set it after this call.
    void SetUp() override {
        root = doc->newDirectoryRep(KWTypeDirectory, "host");
        // The new root has to be in place before the path is looked up, or dir would not belong to
        // this tree.
        doc->setRootRep(root);
        dir = doc->directoryForPath("/home/joe");
        doc->setLsStyle("-lab --full-time", 4);
    }
    // The cast is unchecked: it relies on doc making its directories as KWRexecFileRep.
    KWRexecFileRep& shellDir() { return static_cast<KWRexecFileRep&>(*dir); }
    // In the tests below 1 means that the listing was read, even if it held no entries; 2 means a
    // failure that is recorded in the directory's status. 0 covers the rest, such as a message
    // about another path. The path is passed along because messages name it. No error text is
    // collected here; a test that wants it calls parseData itself.
    int parse(const std::string& answer, int op = 3) { return shellDir().parseData(answer, op, doc.get(), dir->fullPath(), false, nullptr); }
    // Sorted by byte value, so the expected lists must be written in that order: a newline (0x0A)
    // comes before "?" (0x3F), and bytes such as 0xE9 come after all of ASCII.
    std::vector<std::string> names() {
        std::vector<std::string> n;
        for (const auto& r : dir->fileArray()) n.push_back(r->filename());
        std::sort(n.begin(), n.end());
        return n;
    }
};

TEST_F(ShellListing, OnlyDotEntriesLeaveNoChildren) {
    // An empty directory is a success, hence 1 and not a failure code.
    EXPECT_EQ(parse(uuencode("total 0\n" + kDot + kDotDot)), 1);
    EXPECT_EQ(dir->childCount(), 0u);
    EXPECT_EQ(dir->fileOwner(), "joe");  // its own entry describes the directory
    EXPECT_EQ(dir->permissions(), 0755);
}

TEST_F(ShellListing, EscapedNamesAreReadBack) {
    std::string listing = "total 8\n" + kDot + kDotDot + line("-rw-r--r--", "new\\nline.txt") +
                          line("-rw-r--r--", "file\\ with\\ space") + line("-rw-r--r--", "back\\\\slash") +
                          line("-rw-r--r--", "caf\\351.txt") + line("-rw-r--r--", "not\\ ->\\ a\\ link") +
                          line("lrwxrwxrwx", "lnk -> t\\ng", "3") + line("crw-r--r--", "dev", "1, 3") +
                          line("prw-r--r--", "pipe", "0") + line("-rwxr-xr-x", "run\\ me");
    ASSERT_EQ(parse(uuencode(listing)), 1);
    EXPECT_EQ(names(), (std::vector<std::string>{"back\\slash", "caf\xE9.txt", "dev", "file with space", "lnk",
                                                 "new\nline.txt", "not -> a link", "pipe", "run me"}));
    // The target is unescaped like a name: t, newline and g, which are the 3 bytes given as the
    // link's size.
    EXPECT_EQ(dir->fileWithName("lnk")->linkTo(), "t\ng");
    // The row says only that it is a link; without a section on link targets in the answer its
    // kind stays unknown.
    EXPECT_EQ(dir->fileWithName("lnk")->fileType(), KWTypeUnknownLink);
    EXPECT_EQ(dir->fileWithName("not -> a link")->linkTo(), "");
    EXPECT_EQ(dir->fileWithName("caf\xE9.txt")->isUpperAscii(), 1);
    EXPECT_EQ(dir->fileWithName("dev")->fileType(), KWTypeDevice);
    // The "1, 3" of a device row is its major and minor number, not a length, so the size is 0.
    EXPECT_EQ(dir->fileWithName("dev")->fSize(), 0);
    EXPECT_EQ(dir->fileWithName("pipe")->fileType(), KWTypeUnknownSpecial);
    EXPECT_EQ(dir->fileWithName("run me")->fileType(), KWTypeExecutable);
}

TEST_F(ShellListing, LossyNamesAreTakenFromTheRealNames) {
    // busybox ls shows every unprintable byte as "?"; the answer carries the real names.
    doc->setLsStyle("-la --full-time", 9);
    std::string listing = "total 8\n" + kDot + kDotDot + line("-rw-r--r--", "a?b") + line("-rw-r--r--", "a?b") +
                          line("-rw-r--r--", "gr????e") + line("lrwxrwxrwx", "l?nk -> x?y", "3");
    // The literal is split before the "e" because a hex escape takes every hex digit that follows,
    // and "\x9Fe" would be a single escape.
    const char nameBytes[] = ".\0..\0a?b\0a\nb\0gr\xC3\xBC\xC3\x9F" "e\0l\tnk\0";
    // The length is passed because the names are separated by NUL bytes, at which a plain C string
    // would end. The minus one drops the terminator added by the compiler; the NUL after the last
    // name stays.
    const std::string realNames(nameBytes, sizeof nameBytes - 1);
    ASSERT_EQ(parse(uuencode(listing + "\036KWNAMES\036\n" + realNames)), 1);
    // Both "a?b" rows survive: one is really "a", newline, "b", the other has a true question
    // mark.
    EXPECT_EQ(names(), (std::vector<std::string>{"a\nb", "a?b", "gr\xC3\xBC\xC3\x9F" "e", "l\tnk"}));
}

TEST_F(ShellListing, NamesThatLeaveTheDirectoryAreDropped) {
    doc->setLsStyle("-lab --full-time", 4);
    // Three rows must go: a name with a slash, one whose "\000" decodes to a NUL byte, and "..".
    // The listing as a whole still counts as read.
    std::string listing = "total 8\n" + kDot + line("-rw-r--r--", "a/b") + line("-rw-r--r--", "\\000x") +
                          line("drwxr-xr-x", "..") + line("-rw-r--r--", "kept");
    ASSERT_EQ(parse(uuencode(listing)), 1);
    EXPECT_EQ(names(), std::vector<std::string>{"kept"});
}

// The same words mean different things by where they stand. "No such file or directory" makes the
// directory deleted only inside the block and with the directory's own path; outside the block it
// is the shell speaking of a program, which gives a plain failure.
TEST_F(ShellListing, MessagesAndFailures) {
    struct Case {
        const char* what;
        std::string answer;
        int result;
        int status;  // of the directory afterwards (-99: not checked)
        std::vector<std::string> names;
    } cases[] = {
        {"a message before the listing", "sh: warning\n" + uuencode("ls: cannot access 'x': Permission denied\ntotal 4\n" + kDot + line("-rw-r--r--", "ok")), 1, -99, {"ok"}},
        {"the directory is gone", uuencode("ls: cannot access '/home/joe': No such file or directory\n"), 2, KWStatusDeleted, {}},
        {"no block at all", "sh: 1: Syntax error: end of file unexpected\n", 2, KWStatusFailed, {}},
        {"gone, as busybox ls says", uuencode("ls: /home/joe: No such file or directory\n"), 2, KWStatusDeleted, {}},
        {"gone, as the walk says", uuencode("/home/joe: cannot enter directory: No such file or directory\n"), 2, KWStatusDeleted, {}},
        {"closed", uuencode("ls: cannot open directory '/home/joe': Permission denied\n"), 2, KWStatusUnreadable, {}},
        // What the shells say of a program they cannot run is about the program.
        {"dash: no uuencode", "dash: 1: /usr/bin/uuencode: not found\n", 2, KWStatusFailed, {}},
        {"busybox: no uuencode", "sh: uuencode: not found\n", 2, KWStatusFailed, {}},
        {"bash: no uuencode", "bash: line 1: /usr/bin/uuencode: No such file or directory\n", 2, KWStatusFailed, {}},
        {"zsh: no uuencode", "zsh:1: no such file or directory: /home/joe/bin/uuencode\n", 2, KWStatusFailed, {}},
        {"mksh: no uuencode", "E: mksh: uuencode: inaccessible or not found\n", 2, KWStatusFailed, {}},
        {"uuencode not to be run", "sh: 1: /home/joe/uuencode: Permission denied\n", 2, KWStatusFailed, {}},
        {"another path gone", uuencode("ls: cannot access '/home/joe/x': No such file or directory\n"), 0, KWStatusInvalid, {}},
        // A line that does not fit is passed over; the entries after it stay too.
        {"a cut line", uuencode("total 4\n" + kDot + line("-rw-r--r--", "first") + "-rw-r--r-- 1 joe\n" + line("-rw-r--r--", "after")), 1, -99, {"after", "first"}},
        {"an empty line", uuencode("total 4\n" + kDot + line("-rw-r--r--", "first") + "\n" + line("-rw-r--r--", "after")), 1, -99, {"after", "first"}},
        // The block ends early: what arrived is read.
        {"a block cut short", uuencode("total 4\n" + kDot + line("-rw-r--r--", "first")).substr(0, 60), 1, -99, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh directory for each case, since a status or child left by the one before could
        // satisfy the checks.
        SetUp();
        EXPECT_EQ(parse(c.answer), c.result);
        if (c.status != -99) {
            EXPECT_EQ(dir->repStatus(), c.status);
        }
        // For the block cut to 60 characters this list is empty: a full uuencoded data line alone
        // is longer than that, so what arrives ends before any entry is complete. The result is
        // still 1.
        EXPECT_EQ(names(), c.names);
    }
}

// What one line used to cost: every entry after it.
TEST_F(ShellListing, LinesOnceUnreadableCostNoEntries) {
    struct Case {
        const char* what;
        const char* flags;
        std::string listing;  // after the "total" and "." lines
        // The names as the directory holds them, each ended by a NUL; empty means that the answer
        // has no such section.
        std::string realNames;
        std::vector<std::string> names;
    } cases[] = {
        {"GNU, a file of the year 10000", "-lab --full-time",
         "-rw-r--r-- 1 joe staff 0 10000-01-01 00:00:00.000000000 +0000 future\n" + line("-rw-r--r--", "after"), "",
         {"after", "future"}},
        {"busybox, a file of the year 10000", "-la --full-time",
         "-rw-r--r--    1 joe      staff            0 10000-01-01 00:00:00 +0000 future\n" + line("-rw-r--r--", "after"),
         std::string(".\0..\0after\0future\0", 19), {"after", "future"}},
        {"GNU, a group with a blank", "-lab --full-time",
         "-rw-r--r-- 1 joe domain users 5 2021-03-04 05:06:07.000000000 +0000 shared\n" + line("-rw-r--r--", "after"), "",
         {"after", "shared"}},
        {"GNU, an entry ls cannot read", "-lab --full-time",
         "d????????? ? ? ? ?                                   ? mnt\n" + line("-rw-r--r--", "after"), "", {"after", "mnt"}},
        // No form of it can be read: its name is the one the directory holds that ends the line.
        {"busybox, a line of no known form", "-la --full-time",
         "-rw-r--r--    1 joe      staff  ~5~ 2021-03-04 05:06:07 +0000 odd one\n" + line("-rw-r--r--", "after"),
         std::string(".\0..\0after\0odd one\0one\0", 23), {"after", "odd one"}},
        {"busybox, a link line of no known form", "-la --full-time",
         "lrwxrwxrwx    1 joe      staff  ~5~ 2021-03-04 05:06:07 +0000 odd link -> x\n" + line("-rw-r--r--", "after"),
         std::string(".\0..\0after\0odd link\0", 20), {"after", "odd link"}},
        {"GNU, no names to find it by", "-lab --full-time", "garbage\n" + line("-rw-r--r--", "after"), "", {"after"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // Has to follow SetUp(), which sets a style of its own.
        doc->setLsStyle(c.flags, 9);
        std::string answer = "total 4\n" + kDot + c.listing;
        if (!c.realNames.empty()) answer += "\036KWNAMES\036\n" + c.realNames;
        ASSERT_EQ(parse(uuencode(answer)), 1);
        // In the "odd one" case both "odd one" and "one" are real names that end the line, and the
        // longer one is taken. For the link row the name is looked for before the arrow, which
        // gives "odd link".
        EXPECT_EQ(names(), c.names);
    }
    // What could not be read is not made up.
    SetUp();
    // Only the leading "d" and the name can be read from this row.
    ASSERT_EQ(parse(uuencode("total 4\n" + kDot + "d????????? ? ? ? ? ? mnt\n")), 1);
    KWFileRepPtr mnt = dir->fileWithName("mnt");
    ASSERT_TRUE(mnt);
    EXPECT_EQ(mnt->fileType(), KWTypeDirectory);
    // -1 stands for an unknown size, so that it is not mistaken for an empty file's 0.
    EXPECT_EQ(mnt->fSize(), -1);
    EXPECT_EQ(mnt->permissions(), 0);
    EXPECT_EQ(mnt->fileOwner(), "");
    // Nor is the directory's own entry: it keeps what an earlier listing said of it.
    ASSERT_EQ(parse(uuencode("total 0\nd????????? ? ? ? ? ? .\n")), 1);
    // No SetUp() came in between: 0755 and joe are from the "." row of the parse before, and the
    // row of question marks must not overwrite them.
    EXPECT_EQ(dir->permissions(), 0755);
    EXPECT_EQ(dir->fileOwner(), "joe");
}

// busybox and a plain ls -la show a link named "a -> b" like a link "a" to "b -> ...".
TEST_F(ShellListing, ALinkWhoseNameHoldsAnArrowKeepsItsName) {
    doc->setLsStyle("-la --full-time", 9);
    // The size settles the first link: "c d" is 3 bytes, while "b -> c d" would be 8. The second
    // has size 0, which fits neither reading.
    const std::string listing = "total 4\n" + kDot + line("-rw-r--r--", "a") + line("lrwxrwxrwx", "a -> b -> c d", "3") +
                                line("lrwxrwxrwx", "x -> y -> z", "0") + line("-rw-r--r--", "y");
    // Both "a" and "a -> b" are real names, so the names alone could not decide the first link.
    // For the second, "x" is listed and "x -> y" is not, so the name is "x".
    const char realNamesBytes[] = ".\0..\0a\0a -> b\0x\0y\0";
    const std::string realNames(realNamesBytes, sizeof realNamesBytes - 1);
    ASSERT_EQ(parse(uuencode(listing + "\036KWNAMES\036\n" + realNames)), 1);
    ASSERT_EQ(names(), (std::vector<std::string>{"a", "a -> b", "x", "y"}));
    EXPECT_EQ(dir->fileWithName("a")->fileType(), KWTypeFile);
    EXPECT_EQ(dir->fileWithName("a -> b")->linkTo(), "c d");
    EXPECT_EQ(dir->fileWithName("x")->linkTo(), "y -> z");  // no size to go by: the name it holds
}

// Names are kept as the host's bytes: shown with replacement marks where they do not decode,
// and found again by those bytes, by a second listing as by a lookup. CP1252 has no character
// for 0x81, 0x8D, 0x8F, 0x90 and 0x9D.
TEST_F(ShellListing, NamesStayTheHostsBytesShownDecoded) {
    struct Case {
        unsigned encoding;
        std::vector<std::string> listed;  // as ls -b writes them
        // From the host's bytes to the UTF-8 text shown for them.
        std::map<std::string, std::string> shownByName;
    } cases[] = {
        {12,
         {"a\\201", "a\\215", "caf\\351", "a\\357\\277\\275"},
         {{"a\x81", "a\xEF\xBF\xBD"}, {"a\x8D", "a\xEF\xBF\xBD"}, {"caf\xE9", "caf\xC3\xA9"},
          {"a\xEF\xBF\xBD", "a\xC3\xAF\xC2\xBF\xC2\xBD"}}},
        {KWEncodingUTF8,
         {"bad\\377", "caf\\303\\251", "cut\\303"},
         {{"bad\xFF", "bad\xEF\xBF\xBD"}, {"caf\xC3\xA9", "caf\xC3\xA9"}, {"cut\xC3", "cut\xEF\xBF\xBD"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoding);
        // Set before the parse; SetUp() does not run between these cases.
        doc->setCharacterEncoding(c.encoding);
        std::string listing = "total 4\n" + kDot;
        for (const std::string& n : c.listed) listing += line("-rw-r--r--", n);
        ASSERT_EQ(parse(uuencode(listing)), 1);
        std::map<std::string, std::string> shown;
        std::map<std::string, KWFileRepPtr> first;
        for (const auto& rep : dir->fileArray()) {
            shown[rep->filename()] = rep->displayName();
            // Holds on to the reps of the first listing, to be compared by pointer with those
            // found after the second.
            first[rep->filename()] = rep;
            EXPECT_EQ(rep->fullPath(), "/home/joe/" + rep->filename());
        }
        // "a\x81" and "a\x8D" are shown alike, so the displayed text cannot serve as a key. The
        // bytes EF BF BD are a replacement mark only in UTF-8; in the one-byte encoding they are
        // three ordinary characters.
        EXPECT_EQ(shown, c.shownByName);
        ASSERT_EQ(parse(uuencode(listing)), 1);
        // Equal pointers mean that the second listing found each rep by its bytes and did not make
        // a new one.
        for (const auto& [name, rep] : first) EXPECT_EQ(dir->fileWithName(name), rep) << name;
        // Empties the directory, so that the next encoding starts without reps made under this
        // one.
        dir->setFileDict({});
    }
}

// After the listing and a NUL byte come the kinds of the links' targets, by the links' real
// names; the names' section may follow. Neither section's marker inside a name misleads.
TEST_F(ShellListing, LinksLearnTheKindOfWhatTheyPointTo) {
    // The marker begins with a NUL, so its length is given: 1 + 7 letters + 1 newline = 9.
    const std::string marker("\0KWLINKS\n", 9);
    // A link name that contains the other section's marker. Searching the block for that marker
    // alone would cut the links' section in the middle of this name.
    const std::string hostile = "h\036KWNAMES\036\nx";
    struct Case {
        const char* what;
        const char* lsStyle;
        std::string listing;
        std::string after;  // what follows the listing in the block
        // Expected linkTargetType() by real name. The section has records of number, blank, name
        // and NUL, so "100 lf" gives 100 for "lf". A file that is no link has 0, as has the
        // dangling link.
        std::map<std::string, int> kinds;
    } cases[] = {
        {"GNU",
         "-lab --full-time",
         "total 4\n" + kDot + line("lrwxrwxrwx", "ld -> subdir", "6") + line("lrwxrwxrwx", "lf -> f", "1") +
             line("lrwxrwxrwx", "dang -> none", "4") + line("-rw-r--r--", "f") + line("lrwxrwxrwx", "h\\036KWNAMES\\036\\nx -> f", "1"),
         marker + std::string("1 ld\0" "100 lf\0" "0 dang\0", 19) + "100 " + hostile + std::string(1, '\0'),
         {{"ld", 1}, {"lf", 100}, {"dang", 0}, {"f", 0}, {hostile, 100}}},
        {"busybox, with the real names after",
         "-la --full-time",
         "total 4\n" + kDot + line("lrwxrwxrwx", "l?nk -> /dev/null", "9") + line("-rw-r--r--", "f"),
         marker + std::string("-8 l\tnk\0", 8) + "\036KWNAMES\036\n" + std::string(".\0l\tnk\0f\0", 9),
         {{"l\tnk", -8}, {"f", 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        doc->setLsStyle(c.lsStyle, 4);
        ASSERT_EQ(parse(uuencode(c.listing + c.after)), 1);
        std::map<std::string, int> kinds;
        for (const auto& rep : dir->fileArray()) kinds[rep->filename()] = rep->linkTargetType();
        EXPECT_EQ(kinds, c.kinds);
        dir->setFileDict({});
    }
}

TEST_F(ShellListing, CeilingsOnWhatAHostSends) {
    const std::string entry = "-rw-r--r-- 1 joe staff 5 2021-03-04 05:06:07.000000000 +0000 ";
    // The "x" rows are no valid entries, yet each counts towards the limit, which makes them a
    // cheap way to reach it.
    auto lines = [](size_t count) {
        std::string text = "total 1\n";
        for (size_t i = 0; i < count; ++i) text += "x\n";
        return text;
    };
    struct Case {
        const char* what;
        // The length limit is on the line without its newline: the fixed part plus the padded name
        // is exactly kMaxListingLineLength in the case that passes, and one byte more in the case
        // refused.
        std::string listing;
        const char* refusal;  // nullptr: read
    } cases[] = {
        // "." and ".." come on top of the entries.
        {"as many lines as entries may be", lines(kw::kMaxDirectoryEntries + 2), nullptr},
        {"one line more", lines(kw::kMaxDirectoryEntries + 3), "more than 1000000 entries"},
        {"the longest line", "total 1\n" + entry + std::string(kw::kMaxListingLineLength - entry.size(), 'n') + "\n", nullptr},
        {"a line longer than that", "total 1\n" + entry + std::string(kw::kMaxListingLineLength - entry.size() + 1, 'n') + "\n",
         "longer than 65536 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // Declared inside the loop, so a message from one case cannot answer for the next.
        std::string error;
        const int r = shellDir().parseData(uuencode(c.listing), KWOpLoadDirectory, doc.get(), dir->fullPath(), false, &error);
        if (!c.refusal) {
            EXPECT_EQ(r, 1) << error;
            continue;
        }
        // A refused listing returns 0 but still marks the directory as failed, and none of its
        // entries are kept.
        EXPECT_EQ(r, 0);
        EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
        EXPECT_EQ(dir->repStatus(), KWStatusFailed);
        EXPECT_EQ(dir->childCount(), 0u);
    }
}

TEST_F(ShellListing, AReloadKeepsTheRepsThatAreStillThere) {
    ASSERT_EQ(parse(uuencode("total 4\n" + kDot + line("-rw-r--r--", "stays") + line("-rw-r--r--", "goes") +
                             line("drwxr-xr-x", "sub"))),
              1);
    // Kept across the reload for two reasons: to compare identity, and to look at "goes" after the
    // directory has dropped it.
    KWFileRepPtr stays = dir->fileWithName("stays"), goes = dir->fileWithName("goes"), sub = dir->fileWithName("sub");
    ASSERT_TRUE(stays && goes && sub);
    EXPECT_EQ(sub->repStatus(), KWStatusInvalid);  // a directory seen for the first time is not loaded
    ASSERT_EQ(parse(uuencode("total 4\n" + kDot + line("-rw-------", "stays", "9") + line("drwxr-xr-x", "sub"))), 1);
    // The same object is updated in place, its size going from 5 to 9 and its mode from 0644 to
    // 0600, so whoever holds the rep sees the new values.
    EXPECT_EQ(dir->fileWithName("stays"), stays);
    EXPECT_EQ(dir->fileWithName("sub"), sub);
    EXPECT_EQ(stays->fSize(), 9);
    EXPECT_EQ(stays->permissions(), 0600);
    EXPECT_FALSE(dir->fileWithName("goes"));
    // A rep that is no longer listed is marked as well as removed, which tells other holders that
    // it is gone.
    EXPECT_EQ(goes->repStatus(), KWStatusDeleted);
}

TEST_F(ShellListing, ALinkTargetThatIsNoDirectory) {
    auto link = KWRexecFileRep::newWithType(KWTypeUnknownLink, "l", doc.get());
    dir->addFileRep(link);
    // The answer's row names /home/joe/l, so the link needs its place under dir before fullPath()
    // is taken.
    link->setParent(dir.get());
    auto& shellLink = static_cast<KWRexecFileRep&>(*link);
    // 0 here does not mean that nothing was learnt: there is no directory to load, but the "-" at
    // the start of the row turns the unknown link into a link to a file.
    EXPECT_EQ(shellLink.parseData(uuencode(line("-rw-r--r--", "/home/joe/l")), 35, doc.get(), link->fullPath(), false, nullptr), 0);
    EXPECT_EQ(link->fileType(), KWTypeLinkToFile);
}

TEST(ShellNames, UnescapeAndVisibleForms) {
    struct Case {
        const char* escaped;
        std::string real;
    } cases[] = {{"plain", "plain"},     {"a\\ b", "a b"},  {"\\\\", "\\"},          {"\\n\\t", "\n\t"},
                 {"\\351", "\xE9"},      {"\\0", std::string(1, '\0')}, {"\\\"q\\\"", "\"q\""}, {"end\\", "end\\"}};
    // The NUL case needs std::string(1, '\0'), as a literal would give an empty string. It also
    // shows that an octal escape may have fewer than three digits. A backslash at the very end has
    // nothing to escape and stays.
    for (const Case& c : cases) EXPECT_EQ(KWRexecFileRep::unescapeName(c.escaped), c.real) << c.escaped;
    // One mark for each byte, not for each character: the newline, 0x7F and both bytes of the
    // UTF-8 letter make four, while the blank and "~" stay.
    EXPECT_EQ(KWRexecFileRep::visibleName("a\nb\x7F\xC3\xBC ~"), "a?b??? ~");
}

TEST(SavedListing, EntriesInTheOrderOfTheText) {
    std::vector<std::string> seen;
    std::string error;
    std::string text = "-rw-r--r--   1 joe  staff  1234 Mar 14 10:30 notes.txt\n"
                       "lrwxrwxrwx   1 joe  staff     8 Mar 14 10:30 lib -> /usr/lib\n"
                       "drwxr-xr-x   2 joe  staff    64 Mar 14  1997 old\n";
    // The callback joins name and target with a bar, so an entry that is no link ends in a bare
    // "|".
    ASSERT_EQ(kw::forEachLsEntry(text, KWEncodingUTF8, [&](const KWFileRep& r) { seen.push_back(r.filename() + "|" + r.linkTo()); }, &error), 0)
        << error;
    // Not sorted: "notes.txt" stays ahead of "lib", as in the text. The third row has a year where
    // the others have a time, and must be read as well.
    EXPECT_EQ(seen, (std::vector<std::string>{"notes.txt|", "lib|/usr/lib", "old|"}));
    // Text that is no listing is reported by a result other than 0.
    EXPECT_EQ(kw::forEachLsEntry("not a listing\n", KWEncodingUTF8, [&](const KWFileRep&) {}, &error), 1);
}

}  // namespace
