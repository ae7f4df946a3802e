// The data commands of RFC 2428, for IPv6 and for servers behind address translation: EPSV
// names only a port (the data connection goes to the control connection's peer, as always),
// EPRT names an address of either family.
#pragma once

#include "ftp/FtpData.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kw::ftp {

// "229 Entering Extended Passive Mode (|||6446|)": the port. Nothing when the reply does not
// hold the form (one delimiter, printable, four times; empty protocol and address; a port of
// 1 to 65535).
std::optional<uint16_t> parseEpsvReply(std::string_view line);

// "|1|132.235.1.2|6275|" or "|2|::1|5282|" for EPRT.
std::string eprtArgument(const HostPort& where);

}  // namespace kw::ftp
