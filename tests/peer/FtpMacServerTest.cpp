// kelpwire-cli against scripted Macintosh FTP servers: --macbinary on and off for uploads and
// downloads on one listing names only, the question left unanswered without a terminal, the
// converted forms over TLS on one listing as NetPresenz does, and conversion asked of a
// server that is no Macintosh. Needs no peers of the harness, but skips
// with them.
#include "PeerSupport.h"

#include "ftp/MacBinary.h"

#include "ScriptedMacFtpServer.h"
#include "ScriptedTls.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>

namespace {

using kwtest::ScriptedMacFtpServer;
using namespace kw::ftp::macbinary;

class FtpMacServer : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test of this program skips with the others.
        if (const char* skip = std::getenv("KW_SKIP_PEERS"); skip && std::string(skip) == "1") GTEST_SKIP() << "KW_SKIP_PEERS=1";
        for (const char* d : {"run", "config", "config/kelpwire"}) ::mkdir(home_.file(d).c_str(), 0700);
    }
    peers::CliRun cli(std::vector<std::string> args) { return peers::cli(args, home_.path(), "secret", 60); }
    std::string url(uint16_t port, const std::string& name) const {
        return "ftp://user1@127.0.0.1:" + std::to_string(port) + "/~/" + name;
    }
    static bool sent(kwtest::ScriptedFtpServer& server, const std::string& command) {
        const auto commands = server.commands();
        return std::find(commands.begin(), commands.end(), command) != commands.end();
    }

    kwtest::TempDir home_, area_;
};

}  // namespace

TEST_F(FtpMacServer, UploadsAndDownloadsThroughTheCommandLine) {
    ScriptedMacFtpServer mac(ScriptedMacFtpServer::Kind::NamesOnly);
    const std::string data = "one\ntwo\nthree\n";
    mac.addFile("Read Me", data, "TEXT", "ttxt");

    // Up: the header, the text with the Macintosh's line ends, the padding.
    kwtest::writeFile(area_.file("note.txt"), data);
    auto up = cli({"put", area_.file("note.txt"), url(mac.port(), "note.txt"), "--macbinary", "on"});
    ASSERT_EQ(up.status, 0) << up.err;
    const std::string stored = mac.server().stored("note.txt");
    auto header = readHeader(stored);
    ASSERT_TRUE(header) << stored.size();
    EXPECT_TRUE(header->versionTwo);
    EXPECT_EQ(header->name, "note.txt");
    EXPECT_EQ(header->type, "TEXT");
    EXPECT_EQ(header->creator, "ttxt");
    EXPECT_EQ(header->dataLength, data.size());
    EXPECT_EQ(stored.substr(kHeaderSize), "one\rtwo\rthree\r" + std::string(paddingFor(data.size()), '\0'));

    struct Case {
        const char* what;
        std::vector<std::string> flags;
        const char* macb;
        bool macBinary;
        const char* said;  // on standard error
    } cases[] = {
        {"on", {"--macbinary", "on"}, "MACB E", true, ""},
        {"off", {"--macbinary", "off"}, "MACB D", false, ""},
        {"not given, no terminal to ask", {}, "MACB D", false, "(no terminal to ask: No; --macbinary on|off answers it)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mac.server().clearCommands();
        const std::string local = area_.file(std::string("down-") + c.what);
        std::vector<std::string> args = {"get", url(mac.port(), "Read Me"), local};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        auto down = cli(args);
        ASSERT_EQ(down.status, 0) << down.err;
        EXPECT_TRUE(sent(mac.server(), c.macb));
        EXPECT_EQ(kwtest::readFile(local), c.macBinary ? mac.macBinaryOf("Read Me") : data);
        EXPECT_NE(down.err.find(c.said), std::string::npos) << down.err;
    }
}

// The header, the converted text and the padding travel in the data connection's TLS as the
// file's own bytes do; what comes down is the server's MacBinary, byte for byte.
TEST_F(FtpMacServer, ConvertedTransfersGoOverTls) {
    auto identity = std::make_shared<kwtest::ScriptedTlsIdentity>();
    ScriptedMacFtpServer mac(ScriptedMacFtpServer::Kind::NetPresenz);
    mac.server().serveTls(identity);
    const std::string data = "line\n" + std::string(70000, 'x') + "\nend\n";
    mac.addFile("Long Text", data, "TEXT", "ttxt");
    const std::vector<std::string> tls = {"--macbinary", "on", "--tls", "always", "--trust-fingerprint", identity->fingerprint()};

    kwtest::writeFile(area_.file("long.txt"), data);
    std::vector<std::string> put = {"put", area_.file("long.txt"), url(mac.port(), "long.txt")};
    put.insert(put.end(), tls.begin(), tls.end());
    auto up = cli(put);
    ASSERT_EQ(up.status, 0) << up.err;
    const std::string stored = mac.server().stored("long.txt");
    auto header = readHeader(stored);
    ASSERT_TRUE(header) << stored.size();
    EXPECT_EQ(header->dataLength, data.size());
    std::string converted = data;
    std::replace(converted.begin(), converted.end(), '\n', '\r');
    EXPECT_EQ(stored.substr(kHeaderSize), converted + std::string(paddingFor(data.size()), '\0'));

    std::vector<std::string> get = {"get", url(mac.port(), "Long Text"), area_.file("down")};
    get.insert(get.end(), tls.begin(), tls.end());
    auto down = cli(get);
    ASSERT_EQ(down.status, 0) << down.err;
    EXPECT_EQ(kwtest::readFile(area_.file("down")), mac.macBinaryOf("Long Text"));
    for (const char* command : {"AUTH TLS", "PROT P", "MACB E"}) EXPECT_TRUE(sent(mac.server(), command)) << command;
}

TEST_F(FtpMacServer, ConversionAskedOfAServerThatIsNoMacintoshIsRefused) {
    kwtest::ScriptedFtpServer unix;
    unix.serveSideBySide();
    unix.setListing("total 1\r\n-rw-r--r--   1 user1  staff   3 Mar 14 10:30 data.txt\r\n");
    unix.setFile("data.txt", "abc");
    auto r = cli({"get", url(unix.port(), "data.txt"), area_.file("data.txt"), "--macbinary", "on"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--macbinary on: 127.0.0.1:" + std::to_string(unix.port()) + " is no Macintosh FTP server"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(sent(unix, "RETR data.txt"));
    struct stat st{};
    EXPECT_NE(::stat(area_.file("data.txt").c_str(), &st), 0);

    // Without the flag, nothing is asked and the file comes as it is.
    r = cli({"get", url(unix.port(), "data.txt"), area_.file("data.txt")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(kwtest::readFile(area_.file("data.txt")), "abc");
    EXPECT_FALSE(sent(unix, "MACB D"));
}
