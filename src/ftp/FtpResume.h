// Going on with a transfer that stopped part way (REST for downloads, APPE for uploads): a
// part already in place is continued only when it is the beginning of the file, judged by
// its size and date and by its last bytes compared with the source; otherwise the file is
// sent whole.
#pragma once

#include "ftp/FtpTransfer.h"
#include "model/KWFileRep.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kw::ftp {

// The bytes at the end of a part that are compared with the source.
constexpr size_t kResumeCheckBytes = 64 * 1024;

enum class PartVerdict {
    Continue,  // go on from the part's end, once its last bytes match the source
    Complete,  // the part is the whole file, once its last bytes match
    Whole,     // send the whole file
};

// A part of `partSize` bytes written at `partDate`, in place of a source of `sourceSize`
// bytes (unknown: nothing can be judged) last changed at `sourceDate`. Dates compare to the
// second, as servers give them; a source changed after the part was written makes it stale.
PartVerdict judgePart(uint64_t partSize, std::optional<uint64_t> sourceSize, KWDate partDate, KWDate sourceDate);

// Where the compared bytes of a part of `partSize` bytes begin.
uint64_t checkedFrom(uint64_t partSize);

// RETR from `offset` on (REST first), the first `length` bytes into `bytes`; the rest of the
// file is left (the transfer aborted). TransferDone when the bytes came and the control
// connection is in step.
TransferResult readRemoteRange(TransferContext& t, const std::string& name, uint64_t offset, size_t length,
                               std::string& bytes, std::string& error);

// `length` bytes of a local file from `offset`; false when they cannot all be read.
bool readLocalRange(int fd, uint64_t offset, size_t length, std::string& bytes);

}  // namespace kw::ftp
