// What moves over data connections: listings and files, in blocks of the transfer buffer.
// A transfer counts only when every block went out or was written, the server's final
// reply is 2xx and, where the size was known, the byte count matches; otherwise it is
// aborted (ABOR, the replies drained within a time limit, or the connection given up).
#pragma once

#include "ftp/FtpControl.h"
#include "ftp/FtpData.h"
#include "model/KWLimits.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kw::ftp {

constexpr size_t kTransferBufferSize = 32768;
// Seconds the replies to an ABOR may take before the connection is given up.
void setAbortDrainTimeout(int seconds);
int abortDrainTimeout();

struct TransferContext {
    Control& control;
    DataRoute& route;
    bool passive;
    const std::atomic<int>* status;  // 1 while the transfer may go on
};

// TooLarge: a listing past its ceiling, which a new attempt would only fetch again.
enum TransferResult { TransferDone = 1, TransferFailed = 2, TransferTooLarge = 3, TransferDenied = 5 };

// Opens the data connection for `command`: passive asks EPSV (where the server offers it)
// or PASV and connects first, active listens and names the place with EPRT or PORT. A
// `restartAt` past 0 sends REST first. Once the server accepted the command the data
// connection gets the control connection's data layer (TLS). The command's reply is left in
// `reply`.
std::unique_ptr<Stream> openData(TransferContext& t, std::string_view command, Reply& reply, std::string& error,
                                 uint64_t restartAt = 0);

// Sends ABOR with the Telnet synch while a transfer is under way and reads both replies,
// the transfer's and ABOR's, within abortDrainTimeout(); a connection whose replies do not
// come is marked unusable. Answers the transfer's own reply (the server's words on how it
// ended), empty when none came.
Reply abortTransfer(Control& control);

// A listing, all of it, with a 2xx final reply. Denied: the server refused with a
// permission reply (450, 452, 550 to 553). TooLarge: more than `maxBytes` came; the rest is
// aborted.
TransferResult retrieveListing(TransferContext& t, std::string_view command, std::string& data, std::string& error,
                               size_t maxBytes = kw::kMaxListingBytes);

using Progress = std::function<void(uint64_t done)>;

// What an upload sends around the file's own bytes (MacBinary): bytes before and after, and
// line feeds sent as carriage returns.
struct Wrapping {
    std::string before, after;
    bool lineFeedsAsReturns = false;
    bool empty() const { return before.empty() && after.empty() && !lineFeedsAsReturns; }
};

struct FileTransfer {
    std::string name;                      // as the server spells it
    // Of the file's own bytes: from SIZE, or of the local file for an upload. A download
    // whose bytes come in another form (MacBinary) has none.
    std::optional<uint64_t> expectedSize;
    Wrapping wrapping;                     // uploads only
    Progress progress;
    // Where the transfer starts: a download sends REST first and writes from the local
    // file's current offset; an upload sends REST and STOR (or with `append`, APPE, which
    // adds to whatever the server's file holds) of what `fd` holds from its offset on.
    uint64_t offset = 0;
    bool append = false;
    // The server refused to start the upload at the offset (REST or STOR after it): APPE may do.
    bool restartRefused = false;
    uint64_t bytes = 0;  // of the file, `offset` included, moved or kept so far
    // The data connection failed while the control connection stayed in step: the file
    // may go on from `bytes` over a new data connection.
    bool interrupted = false;
};

// RETR into `fd` (opened only once the server accepted RETR: `openLocal` makes it and
// answers -1, with the reason, when it cannot).
TransferResult retrieveFile(TransferContext& t, FileTransfer& file, const std::function<int(std::string&)>& openLocal,
                            int& fd, std::string& error);
// STOR from `fd` (past offset 0 after REST, or APPE), wrapped as `file.wrapping` says; -1
// stores an empty file.
TransferResult storeFile(TransferContext& t, FileTransfer& file, int fd, std::string& error);

}  // namespace kw::ftp
