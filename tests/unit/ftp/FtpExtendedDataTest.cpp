// The replies and arguments of EPSV and EPRT (RFC 2428).
#include "ftp/FtpExtendedData.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

using namespace kw::ftp;

// Checks both sides of the extended data connection commands: the port read from an EPSV reply and
// the argument written for EPRT. A reply either yields a port from 1 to 65535 or nullopt, with no
// partial result. 65536 is the first value that no longer fits 16 bits, and the twenty nines
// overflow even 64, so neither may wrap round to a valid port.
TEST(FtpExtendedData, EpsvReplies) {
    struct Case {
        const char* line;
        std::optional<uint16_t> port;
    };
    const Case cases[] = {
        {"229 Entering Extended Passive Mode (|||6446|)", 6446},
        {"229 Entering Extended Passive Mode (!!!31177!)", 31177},  // any printable delimiter
        {"229 EPSV ok (|||65535|) done", 65535},
        {"229 Entering Extended Passive Mode (|||0|)", std::nullopt},
        {"229 Entering Extended Passive Mode (|||65536|)", std::nullopt},
        {"229 Entering Extended Passive Mode (|||99999999999999999999|)", std::nullopt},
        // An address in the reply could send the data elsewhere: the form allows none.
        {"229 Entering Extended Passive Mode (|1|10.0.0.1|6446|)", std::nullopt},
        {"229 Entering Extended Passive Mode (||6446|)", std::nullopt},
        {"229 Entering Extended Passive Mode (|||6446)", std::nullopt},
        {"229 Entering Extended Passive Mode (|||6446|", std::nullopt},
        {"229 Entering Extended Passive Mode (|!|6446|)", std::nullopt},  // mixed delimiters
        {"229 Entering Extended Passive Mode (111644611)", std::nullopt},  // digits cannot delimit
        {"229 Entering Extended Passive Mode", std::nullopt},
        {"229 (", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parseEpsvReply(c.line), c.port) << c.line;
}

TEST(FtpExtendedData, EprtArguments) {
    HostPort v4;
    // The address is a number with its first part in the highest byte: 7f, 00, 00, 0b reads
    // 127.0.0.11.
    v4.address = 0x7f00000b;  // 127.0.0.11
    v4.port = 5282;
    EXPECT_EQ(eprtArgument(v4), "|1|127.0.0.11|5282|");
    HostPort v6;
    v6.family = AF_INET6;
    // inet_pton() answers 1 only when it has filled the address, so the test stops here otherwise.
    // The leading 2 expected below marks IPv6, as 1 marks IPv4.
    ASSERT_EQ(::inet_pton(AF_INET6, "2001:db8::8:800:200c:417a", v6.address6), 1);
    v6.port = 65535;
    EXPECT_EQ(eprtArgument(v6), "|2|2001:db8::8:800:200c:417a|65535|");
}
