// MacBinary II headers as written for uploads and read back, the type table, and files made
// and read by public MacBinary tools.
#include "TestSupport.h"

#include "ftp/MacBinary.h"
#include "ftp/MacBinaryUpload.h"
#include "platform/PropertyList.h"
#include "platform/Resources.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kw::ftp::macbinary;

namespace {

// The explicit length keeps the header's zero bytes; building from the pointer alone would stop at
// byte 0, which is zero in a built header.
std::string bytesOf(const Header& h) { return std::string(reinterpret_cast<const char*>(h.data()), h.size()); }

// Reads four bytes with the high byte first, so 00 01 40 37 gives 81975. Without the cast to
// unsigned char, a byte of 0x80 or more could be sign-extended and overwrite the bytes already
// shifted in. The caller must have at least four bytes from `at` on.
uint32_t be32(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// The local time zone for the life of the object.
class ZoneScope {
public:
    // The old value is copied before setenv, because the pointer from getenv may not survive a
    // change of the environment. tzset makes the C library take up the new zone at once.
    explicit ZoneScope(const char* zone) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Tells a TZ that was unset from one that was set but empty, and puts either back. Scopes may
    // nest or follow one another as long as they end in reverse order.
    ~ZoneScope() {
        if (saved_)
            ::setenv("TZ", saved_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Without a value, TZ was not set at the start and must be removed again, not set to an empty
    // string.
    std::optional<std::string> saved_;
};

// A local file opened with its status, closed at the end.
struct OpenFile {
    // The default initializer clears st before the body runs, so fstat's result stays. Failures
    // are recorded with EXPECT because the fatal ASSERT macros cannot be used in a constructor; a
    // test goes on with fd at -1 if the open failed.
    explicit OpenFile(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        EXPECT_GE(fd, 0) << path;
        EXPECT_EQ(::fstat(fd, &st), 0);
    }
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
    int fd;
    struct stat st {};
};

// Asks the shell, whose `command -v` exits with 0 only for a name it can run.
bool haveProgram(const std::string& name) { return kwtest::runCommand("command -v " + name + " >/dev/null", nullptr) == 0; }

}  // namespace

TEST(MacBinary, TheCrcIsXmodems) {
    // These values fix the polynomial, the bit order and the start value together. The start value
    // is 0: no input and a single zero byte both leave the register at 0, which a start of 0xFFFF
    // would not.
    EXPECT_EQ(crc16("123456789"), 0x31C3);
    EXPECT_EQ(crc16(""), 0);
    EXPECT_EQ(crc16(std::string(1, '\0')), 0);
    EXPECT_EQ(crc16("A"), 0x58E5);
}

TEST(MacBinary, HeadersOfKnownFiles) {
    // The expected dates below are plain UTC sums, so the machine's own zone must not enter into
    // them.
    ZoneScope utc("UTC0");
    struct Case {
        const char* what;
        std::string name, type, creator;
        uint32_t size;
        time_t mtime;
        // The modification time plus 2082844800, the seconds from 1904 to 1970: 1600000000 becomes
        // 3682844800, and 86400 becomes 2082931200.
        uint32_t macDate;
    } cases[] = {
        {"a text file", "note.txt", "TEXT", "ttxt", 12, 0, 2082844800u},
        {"a picture", "09.jpg", "JPEG", "ogle", 81975, 1600000000, 3682844800u},
        {"a short type padded with zeros", "a.pdf", "PDF", "CARO", 300, 86400, 2082931200u},
        {"the longest name", std::string(63, 'n'), "????", "????", 0, 1, 2082844801u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FileInfo info;
        info.name = c.name;
        info.type = c.type;
        info.creator = c.creator;
        info.dataLength = c.size;
        // Both dates get the same value, which is why offsets 91 and 95 are compared with one
        // number.
        info.created = info.modified = macSeconds(c.mtime);
        const std::string h = bytesOf(buildHeader(info));
        ASSERT_EQ(h.size(), kHeaderSize);
        EXPECT_EQ(h[0], 0);
        // The name is stored as a length byte followed by up to 63 bytes, at offsets 2 to 64. The
        // longest name fills that field completely, right up to the type at 65.
        EXPECT_EQ(static_cast<unsigned char>(h[1]), c.name.size());
        EXPECT_EQ(h.substr(2, c.name.size()), c.name);
        // The rest of the name field must be zero. For the 63-byte name this compares two empty
        // strings, since substr(65, 0) is still in range.
        EXPECT_EQ(h.substr(2 + c.name.size(), 63 - c.name.size()), std::string(63 - c.name.size(), '\0'));
        std::string type = c.type, creator = c.creator;
        // A type shorter than four bytes is filled with zeros, not spaces: "PDF" is expected as
        // 'P', 'D', 'F', 0.
        type.resize(4, '\0');
        creator.resize(4, '\0');
        EXPECT_EQ(h.substr(65, 4), type);
        EXPECT_EQ(h.substr(69, 4), creator);
        EXPECT_EQ(h.substr(73, 10), std::string(10, '\0'));
        // The data fork length, followed at 87 by the resource fork length, which is zero here.
        EXPECT_EQ(be32(h, 83), c.size);
        EXPECT_EQ(be32(h, 87), 0u);
        EXPECT_EQ(be32(h, 91), c.macDate);
        EXPECT_EQ(be32(h, 95), c.macDate);
        EXPECT_EQ(h.substr(99, 23), std::string(23, '\0'));
        // Byte 122 is the version that wrote the header and 123 the lowest version able to read
        // it; both are 129 for MacBinary II.
        EXPECT_EQ(static_cast<unsigned char>(h[122]), 129);
        EXPECT_EQ(static_cast<unsigned char>(h[123]), 129);
        // The CRC covers bytes 0 to 123, versions included, and is stored high byte first at 124.
        // Changing a covered byte after this sum is made breaks the header.
        const uint16_t crc = crc16(std::string_view(h).substr(0, 124));
        EXPECT_EQ(static_cast<unsigned char>(h[124]), crc >> 8);
        EXPECT_EQ(static_cast<unsigned char>(h[125]), crc & 0xFF);
        EXPECT_EQ(h.substr(126), std::string(2, '\0'));

        auto back = readHeader(h);
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->versionTwo);
        EXPECT_EQ(back->name, c.name);
        // The reader hands back all four bytes, so a short type comes back with its zero padding
        // and is compared with the padded copy, not with c.type.
        EXPECT_EQ(back->type, type);
        EXPECT_EQ(back->creator, creator);
        EXPECT_EQ(back->dataLength, c.size);
        EXPECT_EQ(back->modified, c.macDate);
    }
}

TEST(MacBinary, NamesAsTheMacintoshWritesThem) {
    struct Case {
        // A leading dot becomes byte 0xA5, and only the first one: "..two" keeps its second dot.
        // Colons become slashes, and the result is cut at 63 bytes. The literal "\xA5" "abcde" is
        // split because a hex escape would otherwise swallow the letters a to e as further digits.
        std::string local, header;
    } cases[] = {
        {"plain.txt", "plain.txt"},
        {".abcde", "\xA5" "abcde"},
        {"a:b:c", "a/b/c"},
        {std::string(70, 'x'), std::string(63, 'x')},
        {"..two", "\xA5.two"},
    };
    for (const Case& c : cases) EXPECT_EQ(headerName(c.local), c.header) << c.local;
}

// Macintosh dates are local time: the machine's own offset at that moment, summer or winter.
TEST(MacBinary, DatesAreLocalSecondsSince1904) {
    constexpr time_t kWinter = 1700000000;  // 2023-11-14 22:13:20 UTC
    constexpr time_t kSummer = 1690000000;  // 2023-07-22 04:26:40 UTC
    // From 1904 to 1970 there are 66 years with 17 leap days: 24107 days of 86400 seconds.
    constexpr uint32_t kEpochs = 2082844800u;
    struct Case {
        const char* zone;
        time_t at;
        // Seconds to add to UTC. The sign is the reverse of the one in a TZ string, which counts
        // hours west: CET-1 means +3600 and PST8 means -28800.
        int64_t offset;
    } cases[] = {
        {"UTC0", kWinter, 0},
        {"UTC0", kSummer, 0},
        {"CET-1CEST,M3.5.0,M10.5.0/3", kWinter, 3600},
        {"CET-1CEST,M3.5.0,M10.5.0/3", kSummer, 7200},
        {"PST8PDT,M3.2.0,M11.1.0", kWinter, -28800},
        {"PST8PDT,M3.2.0,M11.1.0", kSummer, -25200},
        {"<+0530>-5:30", kWinter, 19800},
    };
    for (const Case& c : cases) {
        ZoneScope zone(c.zone);
        // For winter in CET the sum is 1700000000 + 2082844800 + 3600 = 3782848400, which fits 32
        // bits unsigned but not signed.
        EXPECT_EQ(macSeconds(c.at), static_cast<uint32_t>(c.at + kEpochs + c.offset)) << c.zone << " " << c.at;
    }
    ZoneScope utc("UTC0");
    // One second before 1904 would be -1, and an unsigned field would wrap it to a date in 2040;
    // the answer is 0 instead.
    EXPECT_EQ(macSeconds(-static_cast<time_t>(kEpochs) - 1), 0u) << "before 1904";
    // Here the sum is exactly 2^32, the first value that does not fit the 32-bit field, and it
    // also gives 0 rather than wrapping.
    EXPECT_EQ(macSeconds(static_cast<time_t>(4294967296LL - kEpochs)), 0u) << "past 2040";
}

TEST(MacBinary, HeadersReadBack) {
    FileInfo info;
    info.name = "Read Me";
    info.type = "TEXT";
    info.creator = "ttxt";
    info.dataLength = 5;
    const std::string good = bytesOf(buildHeader(info));
    // Works on a fresh copy each time, so every row differs from the good header in one byte only.
    // The CRC is left as it was.
    auto changed = [&](size_t at, unsigned char value) {
        std::string h = good;
        h[at] = static_cast<char>(value);
        return h;
    };
    // An older header: no versions and no CRC, everything after the dates zero.
    std::string older = good;
    // From 99 to the end this clears the versions at 122 and 123 and the CRC at 124 and 125, which
    // leaves the reader nothing to verify a MacBinary II header by.
    std::fill(older.begin() + 99, older.end(), '\0');
    struct Case {
        const char* what;
        std::string bytes;
        bool read, versionTwo;
    } cases[] = {
        {"MacBinary II", good, true, true},
        {"MacBinary I", older, true, false},
        {"a CRC that does not match", changed(124, static_cast<unsigned char>(good[124] ^ 1)), false, false},
        {"a changed byte under the CRC", changed(70, 'X'), false, false},
        {"an old version byte", changed(0, 1), false, false},
        {"byte 74 set", changed(74, 1), false, false},
        {"no name", changed(1, 0), false, false},
        {"a name of 64 bytes", changed(1, 64), false, false},
        {"too short", good.substr(0, 127), false, false},
        {"a newer reader needed", [&] {
             // The CRC is made again after the change, so the refusal comes from the required
             // version 130 and not from a checksum that no longer fits.
             std::string h = changed(123, 130);
             const uint16_t crc = crc16(std::string_view(h).substr(0, 124));
             h[124] = static_cast<char>(crc >> 8);
             h[125] = static_cast<char>(crc & 0xFF);
             return h;
         }(), false, false},
    };
    for (const Case& c : cases) {
        auto got = readHeader(c.bytes);
        EXPECT_EQ(got.has_value(), c.read) << c.what;
        // versionTwo has a meaning only for a header that was read; in the refused rows it is just
        // a filler.
        if (got) {
            EXPECT_EQ(got->versionTwo, c.versionTwo) << c.what;
        }
    }
}

TEST(MacBinary, WhatLooksLikeMacBinaryAlready) {
    FileInfo info;
    info.name = "x";
    info.dataLength = 100;
    const std::string header = bytesOf(buildHeader(info));
    // Filler everywhere but in the marker bytes, so no real version stands at 122 or 123. The
    // guess must rest on bytes 0, 74 and 82, the name length and the fork lengths.
    std::string bare(128, '\x7f');
    bare[0] = bare[74] = bare[82] = 0;
    bare[1] = 5;
    // Left as filler, each length would read as 0x7F7F7F7F, about 2 GB, far past the end of a
    // 128-byte file.
    for (size_t i = 83; i < 91; ++i) bare[i] = 0;  // no forks
    struct Case {
        const char* what;
        std::string start;
        // The size of the whole file, given apart from its first bytes. With a data fork of 100
        // the header needs 228 bytes: 256 passes, while 128 + 99 = 227 is one short.
        uint64_t size;
        bool macBinary;
    } cases[] = {
        {"a header and its data fork", header, 128 + 128, true},
        {"the bytes that mark a header, no forks", bare, 128, true},
        {"byte 0 set", std::string(1, '\1') + bare.substr(1), 128, false},
        {"byte 82 set", bare.substr(0, 82) + "\1" + bare.substr(83), 128, false},
        {"name length 0", bare.substr(0, 1) + std::string(1, '\0') + bare.substr(2), 128, false},
        {"name length 64", bare.substr(0, 1) + "@" + bare.substr(2), 128, false},
        {"shorter than a header", header, 127, false},
        // Data that only starts like a header: its fork lengths would run past its end.
        {"forks longer than the file", header, 128 + 99, false},
    };
    // In the row for name length 64 the character "@" is byte 64, one more than the longest name
    // allowed.
    for (const Case& c : cases) EXPECT_EQ(looksLikeMacBinary(c.start, c.size), c.macBinary) << c.what;
}

TEST(MacBinary, WhatLooksLikeText) {
    struct Case {
        std::string sample;
        bool text;
    } cases[] = {
        {"plain words\n", true},
        {"tabs\tand\rreturns\x0c and \x1b[1m escapes \x07\x08\x0b", true},
        {"latin \xe9 and high bytes \xff\x80", true},
        {"", true},
        {std::string("a zero\0byte", 11), false},
        {"a \x01 control", false},
        {"\x1f", false},
        {"\x0e", false},
    };
    // Bytes 7 to 13 and 27 pass as text, as do bytes from 0x80 up; 0, 1, 14 and 31 do not. An
    // empty sample counts as text. The row with a zero byte gives its length, 11, since the
    // literal would otherwise end at the zero.
    for (const Case& c : cases) EXPECT_EQ(looksLikeText(c.sample), c.text) << c.sample;
}

TEST(MacBinary, PaddingToBlocks) {
    // 300 is two blocks of 128 and 44 over, so 84 bytes fill the third. Whole blocks, and an empty
    // fork, need none.
    EXPECT_EQ(paddingFor(300), 84u);
    EXPECT_EQ(paddingFor(256), 0u);
    EXPECT_EQ(paddingFor(0), 0u);
    EXPECT_EQ(paddingFor(1), 127u);
    EXPECT_EQ(paddingFor(kForkLimit - 1), 1u);
}

// ---- The type table and uploads ------------------------------------------------------------

TEST(MacBinaryTypes, EveryEntryOfTheShippedTableIsUsable) {
    std::string error;
    auto table = kw::readPropertyListFile(kw::resourcePath("MacBinaryTypes.dict"), &error);
    ASSERT_TRUE(table && table->isDict()) << error;
    // Guards the loop below, which would pass without checking anything if the table were empty.
    ASSERT_GT(table->dict().size(), 40u);
    for (const auto& [extension, value] : table->dict()) {
        // These checks end the test at once, because the lines after them index the array and read
        // its strings.
        ASSERT_TRUE(value.isArray()) << extension;
        const kw::PLArray& fields = value.array();
        ASSERT_EQ(fields.size(), 3u) << extension;
        for (const auto& f : fields) ASSERT_TRUE(f.isString()) << extension;
        EXPECT_EQ(fields[0].str().size(), 4u) << extension;
        EXPECT_EQ(fields[1].str().size(), 4u) << extension;
        EXPECT_TRUE(fields[2].str() == "A" || fields[2].str() == "B") << extension;
    }
    bool missing = false;
    auto txt = typeForExtension("txt", missing);
    ASSERT_TRUE(txt);
    EXPECT_EQ(txt->type, "TEXT");
    EXPECT_TRUE(txt->text);
    auto jpg = typeForExtension("jpg", missing);
    ASSERT_TRUE(jpg);
    EXPECT_EQ(jpg->type, "JPEG");
    EXPECT_FALSE(jpg->text);
    // An extension that is not found leaves `missing` false: the flag tells of a table that could
    // not be read, not of an unknown entry.
    EXPECT_FALSE(typeForExtension("JpG", missing)) << "case counts";
    EXPECT_FALSE(missing);
}

class MacBinaryUploads : public ::testing::Test {
protected:
    // The resource directory and the loaded table outlive a single test. Both are reset so that a
    // test that points them elsewhere does not change what the next one finds.
    void TearDown() override {
        kw::setResourceDirectory("");
        forgetTypeTable();
    }
    std::string file(const std::string& name, const std::string& contents) {
        std::string path = dir_.file(name);
        kwtest::writeFile(path, contents);
        return path;
    }
    kwtest::TempDir dir_;
};

TEST_F(MacBinaryUploads, TypeCreatorAndLineEndsByExtensionOrContents) {
    FileInfo existing;
    existing.name = "old";
    existing.dataLength = 3;
    // A complete file in MacBinary form: 128 bytes of header, 3 of data and 125 of padding, 256 in
    // all.
    const std::string already = bytesOf(buildHeader(existing)) + "abc" + std::string(125, '\0');
    struct Case {
        const char* name;
        std::string contents;
        bool converted;
        const char *type, *creator;
        bool textLineEnds;
        // The zeros needed to bring the contents to a multiple of 128: "line\n" has 5 bytes and
        // gets 123, the 24 bytes of README get 104.
        size_t padding;
    } cases[] = {
        {"note.txt", "line\n", true, "TEXT", "ttxt", true, 123},
        {"photo.jpg", std::string(300, '\xff'), true, "JPEG", "ogle", false, 84},
        {"binary.jpg", "line\n", true, "JPEG", "ogle", false, 123},  // the table wins over the contents
        {"README", "no extension, only text\n", true, "TEXT", "R*ch", true, 104},
        {"data.unknownext", std::string("zero\0byte", 9), true, "????", "????", false, 119},
        {"block.dat", std::string(256, 'b'), true, "TEXT", "R*ch", true, 0},
        {"empty", "", true, "TEXT", "R*ch", true, 0},
        {"packed.bin", already, false, "", "", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenFile f(file(c.name, c.contents));
        std::string error, notes;
        auto upload = prepareUpload(f.fd, f.st, dir_.file(c.name), headerName(c.name), error, notes);
        ASSERT_TRUE(upload) << error;
        // Joined so that one comparison shows both to be empty; a note would mean the type table
        // was not found.
        EXPECT_EQ(error + notes, "");
        // Telling text from other data, or finding a header already there, means looking at the
        // contents; the offset has to be back at 0 afterwards, or the transfer would lose the
        // start of the file. This call only asks for the offset.
        EXPECT_EQ(lseek(f.fd, 0, SEEK_CUR), 0) << "the transfer reads the file from its start";
        // A file already in MacBinary form still yields an upload, with nothing to add or change.
        // There is no header to read back, so the remaining checks are passed over.
        if (!c.converted) {
            EXPECT_EQ(upload->header, "");
            EXPECT_EQ(upload->padding, "");
            EXPECT_FALSE(upload->textLineEnds);
            continue;
        }
        auto header = readHeader(upload->header);
        ASSERT_TRUE(header);
        EXPECT_EQ(header->name, c.name);
        EXPECT_EQ(header->type, c.type);
        EXPECT_EQ(header->creator, c.creator);
        // The length is that of the local file even where line ends are converted, since one byte
        // replaces one byte.
        EXPECT_EQ(header->dataLength, c.contents.size());
        EXPECT_EQ(header->modified, macSeconds(f.st.st_mtime));
        EXPECT_EQ(upload->padding, std::string(c.padding, '\0'));
        EXPECT_EQ(upload->textLineEnds, c.textLineEnds);
    }
}

TEST_F(MacBinaryUploads, WhatCannotBeConverted) {
    {
        // A directory is no file to send.
        OpenFile d(dir_.path());
        // open and fstat both succeed on a directory when it is opened for reading, so the refusal
        // has to come from prepareUpload and its look at the file type.
        std::string error, notes;
        EXPECT_FALSE(prepareUpload(d.fd, d.st, dir_.path(), "dir", error, notes));
        EXPECT_EQ(error, dir_.path() + " is not a regular file cannot transfer");
    }
    {
        // 4 GiB and more: the fork length cannot say it, the file goes as it is.
        const std::string path = file("huge.txt", "");
        // truncate lengthens the empty file to the limit without writing its contents, so where
        // the file system supports holes the test needs hardly any disk space.
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(kForkLimit)), 0);
        OpenFile f(path);
        std::string error, notes;
        auto upload = prepareUpload(f.fd, f.st, path, "huge.txt", error, notes);
        // Unlike the directory, this is no failure: there is an upload and no error, only with an
        // empty header. The line ends stay as they are too, in spite of the .txt name.
        ASSERT_TRUE(upload);
        EXPECT_EQ(upload->header, "");
        EXPECT_EQ(upload->padding, "");
        EXPECT_FALSE(upload->textLineEnds);
        EXPECT_EQ(error, "");
    }
}

TEST_F(MacBinaryUploads, WithoutTheTypeTableTheContentsDecideAndItIsSaid) {
    // The directory is changed first and the table forgotten after it; a table loaded by an
    // earlier test would otherwise still answer.
    kw::setResourceDirectory(dir_.file("none"));
    forgetTypeTable();
    OpenFile f(file("photo.jpg", "text after all\n"));
    std::string error, notes;
    auto upload = prepareUpload(f.fd, f.st, dir_.file("photo.jpg"), "photo.jpg", error, notes);
    ASSERT_TRUE(upload);
    EXPECT_EQ(error, "");
    EXPECT_EQ(notes, "Cannot find MacBinaryTypes.dict, default type and creator will be used!");
    auto header = readHeader(upload->header);
    ASSERT_TRUE(header);
    // With no table the extension jpg says nothing, and the contents are text, so the file gets
    // the same type and creator as a README.
    EXPECT_EQ(header->type, "TEXT");
    EXPECT_EQ(header->creator, "R*ch");
    // It is read again once it is there.
    kw::setResourceDirectory("");
    // No forgetTypeTable was needed before this lookup: a failed search for the table is not
    // remembered, so the next one tries again.
    bool missing = false;
    EXPECT_TRUE(typeForExtension("jpg", missing));
    EXPECT_FALSE(missing);
}

// ---- Public tools -------------------------------------------------------------------------

class MacBinaryTools : public ::testing::Test {
protected:
    // What an upload would send for `path`: header, data fork, padding (line ends as they are).
    std::string converted(const std::string& path) {
        OpenFile f(path);
        std::string error, notes;
        auto upload = prepareUpload(f.fd, f.st, path, headerName(lastName(path)), error, notes);
        // A function that returns a value cannot use ASSERT, so a failure is recorded here and an
        // empty string returned below.
        EXPECT_TRUE(upload) << error;
        return upload ? upload->header + kwtest::readFile(path) + upload->padding : std::string();
    }
    // A path without a slash comes back whole, as npos + 1 wraps to 0.
    static std::string lastName(const std::string& path) { return path.substr(path.rfind('/') + 1); }
    // hfsutils keeps its current volume in $HOME.
    int hfs(const std::string& command, std::string* output = nullptr) {
        // The cd holds for the whole chain of commands, so relative names such as vol.hfs and
        // tool.bin land in the test's own directory.
        return kwtest::runCommand("cd '" + dir_.path() + "' && HOME='" + dir_.path() + "' " + command, output);
    }
    kwtest::TempDir dir_;
};

TEST_F(MacBinaryTools, HfsutilsFilesDecodeAndOursEncodeTheSame) {
    if (!haveProgram("hformat") || !haveProgram("hcopy")) GTEST_SKIP() << "hfsutils is not installed";
    // 223 bytes, which is no multiple of 128, so the files made from it need 33 bytes of padding.
    const std::string data = "first line\nsecond line\n" + std::string(200, 'z');
    kwtest::writeFile(dir_.file("plain.data"), data);
    ASSERT_EQ(hfs("dd if=/dev/zero of=vol.hfs bs=1k count=800 2>/dev/null && hformat -l Trial vol.hfs >/dev/null"), 0);
    ASSERT_EQ(hfs("hmount vol.hfs >/dev/null"), 0);

    // The tool's MacBinary II: our reader finds its name, type, creator and data fork.
    ASSERT_EQ(hfs("hcopy -r plain.data :Tool && hattrib -t TEXT -c 'R*ch' :Tool && hcopy -m :Tool tool.bin"), 0);
    const std::string made = kwtest::readFile(dir_.file("tool.bin"));
    auto header = readHeader(made);
    ASSERT_TRUE(header);
    EXPECT_TRUE(header->versionTwo);
    EXPECT_EQ(header->name, "Tool");
    EXPECT_EQ(header->type, "TEXT");
    EXPECT_EQ(header->creator, "R*ch");
    // Stops here on a wrong length, since the next line cuts the data fork out by it.
    ASSERT_EQ(header->dataLength, data.size());
    EXPECT_EQ(made.substr(kHeaderSize, header->dataLength), data);
    EXPECT_TRUE(looksLikeMacBinary(made, made.size()));

    // Ours, as an upload sends it: the tool takes it in with the type, creator and data.
    kwtest::writeFile(dir_.file("photo.jpg"), data);
    // The contents are text but the name ends in jpg, so the table has to supply JPEG and ogle,
    // which the listing below looks for.
    kwtest::writeFile(dir_.file("ours.bin"), converted(dir_.file("photo.jpg")));
    // -m unpacks our file onto the volume and -r copies its data fork out again unchanged, so the
    // padding must not appear in back.data.
    ASSERT_EQ(hfs("hcopy -m ours.bin :Ours && hcopy -r :Ours back.data"), 0);
    std::string listing;
    ASSERT_EQ(hfs("hls -l :Ours", &listing), 0);
    EXPECT_NE(listing.find("JPEG/ogle"), std::string::npos) << listing;
    EXPECT_EQ(kwtest::readFile(dir_.file("back.data")), data);
    hfs("humount >/dev/null 2>&1");
}

TEST_F(MacBinaryTools, MacutilsFilesDecodeAndOursAreRead) {
    if (!haveProgram("macstream") || !haveProgram("macsave")) GTEST_SKIP() << "macutils is not installed";
    const std::string data = "a note\nof two lines\n";
    kwtest::writeFile(dir_.file("note.txt"), data);

    // The tool writes the older header, without versions and CRC.
    ASSERT_EQ(hfs("macstream -d -t TEXT -c ttxt note.txt > tool.bin"), 0);
    const std::string made = kwtest::readFile(dir_.file("tool.bin"));
    auto header = readHeader(made);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->name, "note.txt");
    EXPECT_EQ(header->type, "TEXT");
    EXPECT_EQ(header->creator, "ttxt");
    ASSERT_EQ(header->dataLength, data.size());
    EXPECT_EQ(made.substr(kHeaderSize, data.size()), data);

    // converted leaves the line ends alone, although an upload would ask for them to be changed
    // for this text file; that is why the data can be compared byte for byte at the end.
    kwtest::writeFile(dir_.file("ours.bin"), converted(dir_.file("note.txt")));
    std::string info;
    ASSERT_EQ(hfs("macsave -i < ours.bin 2>&1", &info), 0);
    // The tool's own reading of our header: name, type, creator, a data fork of 20 bytes and no
    // resource fork.
    EXPECT_NE(info.find("name=\"note.txt\", type=TEXT, author=ttxt, data=" + std::to_string(data.size()) + ", rsrc=0"),
              std::string::npos)
        << info;
    ASSERT_EQ(hfs("mkdir out && cd out && macsave -d < ../ours.bin"), 0);
    // The tool writes the data fork under the name from the header with .data added.
    EXPECT_EQ(kwtest::readFile(dir_.file("out/note.txt.data")), data);
}
