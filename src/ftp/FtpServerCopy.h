// A file from one server to another without its bytes passing through here: the
// destination is put into passive mode and the source is told, with PORT, to send to the
// address the destination named. For servers that refuse that, the relay: both data
// connections are the client's and the bytes pass through it.
#pragma once

#include "ftp/FtpTransfer.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kw::ftp {

// The place a PASV reply names: "(h1,h2,h3,h4,p1,p2)", or, from servers that write no
// parentheses, the six numbers after "PORT ". Nothing when neither is there or a number is
// no byte.
std::optional<HostPort> parseServerCopyPasv(std::string_view line);

struct ServerCopy {
    std::string sourceName;  // as the source server spells it
    std::string targetName;  // as the destination server spells it
    // The destination's size of the file so far, asked while the data flows (empty: the
    // progress comes at the end only); nothing when it cannot be told.
    std::function<std::optional<uint64_t>()> targetSize;
    Progress progress;
    std::optional<uint64_t> expectedSize;  // the source's SIZE, when known
    // Seconds without a reply and without the destination's file growing before the copy is
    // given up.
    int idleTimeout = 60;
};

enum ServerCopyResult { ServerCopyDone = 1, ServerCopyFailed = 2 };

// PASV on `destination`, PORT with its address on `source`, TYPE I on both, STOR on the
// destination and RETR on the source before either reply is read (a passive server may say
// 150 only once the data connection came), then both completion replies. A failure after
// STOR was sent leaves the destination inside a transfer: it is aborted and marked unusable,
// so that it is replaced, never reused. Failing replies are appended to `error`.
ServerCopyResult copyBetweenServers(Control& destination, Control& source, const ServerCopy& copy,
                                    const std::atomic<int>* status, std::string& error);

// RETR on the source and STOR on the destination over data connections of the client's
// own, the bytes relayed block by block. Done only when both servers' final replies are 2xx
// and, where the source's size was known, every byte arrived.
ServerCopyResult relayBetweenServers(TransferContext& source, TransferContext& destination, const ServerCopy& copy,
                                     std::string& error);

}  // namespace kw::ftp
