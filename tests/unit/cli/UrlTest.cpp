// The FTP locations kelpwire-cli takes: ftp:// and ftps://, host names and IPv6 addresses.
#include "cli/CliUrl.h"

#include <gtest/gtest.h>

using namespace kwcli;

// The scheme matches in either case, and ftps only sets implicitTls: the protocol stays FTP. Port
// 0 means that the URL names none. A path starting with /~/ loses that prefix, so "/~/upload"
// gives "upload". The host is kept without brackets; hostWithPort adds them only along with a
// port, where the address's own colons would hide the port's.
TEST(Url, FtpAndFtpsWithNamesAndAddresses) {
    struct Case {
        const char* text;
        const char* host;
        int port;
        bool implicitTls;
        const char* path;
        const char* hostWithPort;
    } cases[] = {
        {"ftp://me@ftp.example.org/pub", "ftp.example.org", 0, false, "/pub", "ftp.example.org"},
        {"ftps://me@ftp.example.org/pub", "ftp.example.org", 0, true, "/pub", "ftp.example.org"},
        {"ftp://me@[::1]:2134/~/upload", "::1", 2134, false, "upload", "[::1]:2134"},
        {"FTPS://me@127.0.0.24:2990/", "127.0.0.24", 2990, true, "/", "127.0.0.24:2990"},
        {"ftp://me@[fe80::1%25lo]/x", "fe80::1%25lo", 0, false, "/x", "fe80::1%25lo"},
        {"ftp://[2001:db8::1]/", "2001:db8::1", 0, false, "/", "2001:db8::1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        auto url = parseUrl(c.text, &error);
        // Stops the test with the parser's message, as the checks below dereference the result.
        ASSERT_TRUE(url) << error;
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->implicitTls(), c.implicitTls);
        EXPECT_EQ(url->protocol(), "FTP");
        EXPECT_EQ(url->path, c.path);
        EXPECT_EQ(url->hostWithPort(), c.hostWithPort);
    }
}
