// One listing entry as kelpwire-cli ls writes it, every field to the byte: the listing
// readers of scripts and the peer tests parse exactly this.
#include "cli/CliJson.h"
#include "model/KWFileSystemRep.h"

#include <gtest/gtest.h>

using namespace kwcli;

namespace {

// Makes a date from nanoseconds since 1970, which may be negative: -1500000000 is a second and a
// half before it, written as 23:59:58.5 of the day before. The cast is needed because the system
// clock's tick need not be a nanosecond; a coarser one would cut digits off.
KWDate at(long long nanoseconds) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(nanoseconds)));
}

TEST(CliJsonEntry, EveryFieldIsWrittenExactly) {
    struct Case {
        const char* what;
        unsigned encoding;
        int type;
        std::string name;
        double size;
        int perms;
        std::string owner;
        KWDate date;
        std::string expected;
    } cases[] = {
        {"plain file", KWEncodingUTF8, KWTypeFile, "notes.txt", 12, 0644, "kw", at(1700000000123456789LL),
         R"({"name":"notes.txt","type":100,"size":12,"perms":"0644","owner":"kw","group":"staff",)"
         R"("mtime":"2023-11-14T22:13:20.123456789Z","link":null,"target_type":null})"},
        {"set-user-id bits and a size past 32 bits", KWEncodingUTF8, KWTypeExecutable, "run", 5368709120.0, 04755, "root",
         at(0), R"({"name":"run","type":107,"size":5368709120,"perms":"4755","owner":"root","group":"staff",)"
                R"("mtime":"1970-01-01T00:00:00.000000000Z","link":null,"target_type":null})"},
        {"a date before 1970 with a fraction", KWEncodingUTF8, KWTypeFile, "old", 0, 0600, "kw", at(-1500000000LL),
         R"({"name":"old","type":100,"size":0,"perms":"0600","owner":"kw","group":"staff",)"
         R"("mtime":"1969-12-31T23:59:58.500000000Z","link":null,"target_type":null})"},
        {"no date, a directory", KWEncodingUTF8, KWTypeDirectory, "dir", 4096, 0755, "kw", std::nullopt,
         R"({"name":"dir","type":1,"size":-1,"perms":"0755","owner":"kw","group":"staff",)"
         R"("mtime":null,"link":null,"target_type":null})"},
        {"quote, backslash and controls in a name", KWEncodingUTF8, KWTypeFile, "a\"b\\c\td\x01\x7F", 1, 0644, "kw",
         std::nullopt,
         R"({"name":"a\"b\\c\td\u0001\u007f","type":100,"size":1,"perms":"0644","owner":"kw","group":"staff",)"
         R"("mtime":null,"link":null,"target_type":null})"},
        {"bytes that are no UTF-8 beside UTF-8", KWEncodingUTF8, KWTypeFile, "caf\xE9-\xC3\xA9", 1, 0644, "\xFFkw",
         std::nullopt,
         "{\"name\":\"caf\\udce9-\xC3\xA9\",\"type\":100,\"size\":1,\"perms\":\"0644\",\"owner\":\"\\udcffkw\","
         "\"group\":\"staff\",\"mtime\":null,\"link\":null,\"target_type\":null}"},
        {"Latin-1 names decoded", KWEncodingLatin1, KWTypeFile, "caf\xE9", 1, 0644, "j\xFCrg", std::nullopt,
         "{\"name\":\"caf\xC3\xA9\",\"type\":100,\"size\":1,\"perms\":\"0644\",\"owner\":\"j\xC3\xBCrg\","
         "\"group\":\"staff\",\"mtime\":null,\"link\":null,\"target_type\":null}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The entry is given a bare pointer to this document, so the document is declared first
        // and destroyed last. Its encoding is set before the entry is made from the raw name.
        KWFileSystemRep doc;
        doc.setCharacterEncoding(c.encoding);
        KWFileRepPtr rep = KWFileRep::newWithType(c.type, c.name, &doc);
        rep->setFSize(c.size);
        rep->setPermissions(c.perms);
        rep->setFileOwner(c.owner);
        rep->setFileGroup("staff");
        rep->setModifyDate(c.date);
        EXPECT_EQ(jsonEntry(*rep), c.expected);
        // The appending form writes the same after what is there.
        std::string lines = "x\n";
        // The text already there must survive untouched, and no separator or line end is added.
        appendJsonEntry(lines, *rep);
        EXPECT_EQ(lines, "x\n" + c.expected);
    }
}

}  // namespace
