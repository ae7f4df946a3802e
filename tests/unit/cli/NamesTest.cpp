// How kelpwire-cli writes names and listing entries in JSON and takes names back from URLs:
// the host's bytes survive both ways, whatever the connection's encoding.
#include "cli/CliJson.h"
#include "cli/CliUrl.h"
#include "model/KWFileSystemRep.h"

#include <gtest/gtest.h>

using namespace kwcli;

namespace {

// What a JSON string holds, \udcXX read back as the byte XX (as the peer tests read it).
std::string bytesOfJson(const std::string& json) {
    std::string out;
    for (size_t i = 1; i + 1 < json.size(); ++i) {
        if (json.compare(i, 4, "\\udc") == 0) {
            out += static_cast<char>(std::stoi(json.substr(i + 4, 2), nullptr, 16));
            i += 5;
        } else {
            out += json[i];
        }
    }
    return out;
}

TEST(CliNames, BytesThatDoNotDecodeGoOutAsEscapesAndComeBackAsPercentEscapes) {
    struct Case {
        unsigned encoding;
        std::string bytes;   // the host's name
        std::string json;    // as ls prints it
        std::string url;     // a URL naming it again
    } cases[] = {
        {KWEncodingUTF8, "gr\xC3\xBC\xC3\x9F" "e", "\"gr\xC3\xBC\xC3\x9F" "e\"", "gr\xC3\xBC\xC3\x9F" "e"},
        {KWEncodingUTF8, "caf\xE9", "\"caf\\udce9\"", "caf%E9"},
        {KWEncodingUTF8, "caf\xE9", "\"caf\\udce9\"", "caf%e9"},
        {KWEncodingLatin1, "caf\xE9", "\"caf\xC3\xA9\"", "caf\xC3\xA9"},
        {KWEncodingLatin1, "caf\xE9", "\"caf\xC3\xA9\"", "caf%E9"},
        {12, "a\x81", "\"a\\udc81\"", "a%81"},
        {12, "a\x8D", "\"a\\udc8d\"", "a%8D"},
        {12, "\x80" "a b", "\"\xE2\x82\xAC" "a b\"", "\xE2\x82\xAC" "a%20b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        KWFileSystemRep doc;
        doc.setCharacterEncoding(c.encoding);
        EXPECT_EQ(jsonString(doc.escapedStringFor(c.bytes)), c.json);
        auto url = parseUrl("ssh://u@h/dir/" + c.url, nullptr);
        ASSERT_TRUE(url);
        EXPECT_EQ(doc.convertStringToExternalEncoding(url->path), "/dir/" + c.bytes);
    }
    // On UTF-8 the escapes read back are the bytes themselves.
    KWFileSystemRep utf8;
    EXPECT_EQ(bytesOfJson(jsonString(utf8.escapedStringFor("\xED\xB2\x81\xFF"))), "\xED\xB2\x81\xFF");
    // What the connection's encoding cannot write is refused, not altered.
    KWFileSystemRep latin;
    latin.setCharacterEncoding(KWEncodingLatin1);
    EXPECT_EQ(latin.convertStringToExternalEncoding(parseUrl("ssh://u@h/\xE2\x82\xAC", nullptr)->path), std::nullopt);
}

// Each field means one thing on every protocol: a link is a link with the kind of its
// target beside it, a directory has no size of its own.
TEST(CliNames, ListingFieldsMeanOneThing) {
    KWFileSystemRep doc;
    struct Case {
        const char* what;
        int type;
        double size;
        std::string link;
        int target;
        std::string expected;  // type, size, link and target_type as printed
    } cases[] = {
        {"file", KWTypeFile, 12, "", 0, "100 12 null null"},
        {"executable", KWTypeExecutable, 3, "", 0, "107 3 null null"},
        {"directory as the local disks list it", KWTypeDirectory, 4096, "", 0, "1 -1 null null"},
        {"directory as a shell lists it", KWTypeDirectory, -1, "", 0, "1 -1 null null"},
        {"local link to a directory", KWTypeDirectory, 6, "subdir", KWTypeDirectory, "4 6 \"subdir\" 1"},
        {"shell link to a directory", KWTypeUnknownLink, 6, "subdir", KWTypeDirectory, "4 6 \"subdir\" 1"},
        {"local link to a file", KWTypeFile, 9, "plain.txt", KWTypeFile, "111 9 \"plain.txt\" 100"},
        {"followed shell link to a file", KWTypeLinkToFile, 9, "plain.txt", KWTypeFile, "111 9 \"plain.txt\" 100"},
        {"link to a device", KWTypeFile, 8, "/dev/null", KWTypeDevice, "111 8 \"/dev/null\" -8"},
        {"dangling link", KWTypeUnknownLink, 12, "no-such-file", 0, "-1 12 \"no-such-file\" null"},
    };
    auto field = [](const std::string& json, const std::string& key) {
        size_t at = json.find("\"" + key + "\":");
        EXPECT_NE(at, std::string::npos) << key;
        at += key.size() + 3;
        size_t end = json[at] == '"' ? json.find('"', at + 1) + 1 : json.find_first_of(",}", at);
        return json.substr(at, end - at);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KWFileRepPtr rep = KWFileRep::newWithType(c.type, "x", &doc);
        rep->setFSize(c.size);
        rep->setLinkTo(c.link);
        rep->setLinkTargetType(c.target);
        const std::string json = jsonEntry(*rep);
        EXPECT_EQ(field(json, "type") + " " + field(json, "size") + " " + field(json, "link") + " " +
                      field(json, "target_type"),
                  c.expected)
            << json;
    }
}

}  // namespace
