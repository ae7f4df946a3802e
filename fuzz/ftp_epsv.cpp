// The final line of an EPSV reply: any bytes read for the data connection's port, which is
// one the line names in the form (|||port|), never 0, never past 65535.
#include "FuzzSupport.h"

#include "ftp/FtpExtendedData.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using kwfuzz::require;
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto port = kw::ftp::parseEpsvReply(line);
    if (port) {
        require(*port >= 1, "port 0 taken");
        const size_t open = line.find('(');
        require(open != std::string_view::npos, "a port read without its parenthesis");
        const std::string_view inner = line.substr(open + 1);
        const char d = inner[0];
        size_t digits = 3;
        while (digits < inner.size() && inner[digits] == '0') ++digits;  // leading zeros say nothing
        const std::string named = std::to_string(*port) + d + ")";
        require(inner.substr(0, 3) == std::string(3, d) && inner.substr(digits, named.size()) == named,
                "the port is not the one the line names");
    }
    // The form the server means, around whatever the line holds, is read whole.
    const uint16_t expected = static_cast<uint16_t>(1 + (size * 7919) % 65535);
    const std::string framed = "229 Entering Extended Passive Mode (|||" + std::to_string(expected) + "|)" + std::string(line);
    require(kw::ftp::parseEpsvReply(framed) == expected, "a well-formed reply was misread");
    return 0;
}
