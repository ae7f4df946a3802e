// Reading the server's replies on the control connection: multi-line replies, the Telnet
// option refusals, and limits on what one reply may hold.
#pragma once

#include "ftp/FtpStream.h"

#include <atomic>
#include <bitset>
#include <string>

namespace kw::ftp {

// The bytes of one reply line that are kept; the rest of a longer line is read and dropped.
constexpr size_t kMaxReplyLineKept = 4094;
// A reply of more lines than this is no reply: the connection is given up.
constexpr int kMaxReplyLines = 10000;
// The bytes of a multi-line reply's earlier lines that are kept (FEAT, MLST, STAT).
constexpr size_t kMaxReplyTextKept = 65536;

// The code a reply gets when the connection closed, failed or said something that is no reply.
constexpr int kCodeConnectionLost = 421;
constexpr int kCodeClosingExpected = 221;

struct Reply {
    // 1 to 5: the reply's class; 0: closed after QUIT (code 221); 4 with code 421: closed,
    // failed, timed out or malformed; 4 with `abandoned`: the status word asked to stop.
    int result = 0;
    int code = 0;
    std::string line;  // the final line, without CR and LF, at most kMaxReplyLineKept bytes
    bool abandoned = false;
    // No reply came: the connection closed or failed, or what came was no reply.
    bool connectionLost = false;
    // A multi-line reply's lines before the final one, each ending in LF (at most
    // kMaxReplyTextKept bytes); empty for a reply of one line.
    std::string text{};

    bool positive() const { return result >= 1 && result <= 3 && !abandoned; }
    bool completed() const { return result == 2 && !abandoned; }
    bool lost() const { return connectionLost; }
};

class ReplyReader {
public:
    explicit ReplyReader(Stream& stream) : stream_(&stream) {}
    // Reads from another stream (a layer put over the old one); nothing buffered is kept.
    void rebind(Stream& stream) {
        stream_ = &stream;
        pos_ = end_ = 0;
    }
    // One complete reply. `status` (when given) is tested before every byte: a value other
    // than 1 abandons the read.
    Reply read(bool expectClose, const std::atomic<int>* status);
    // Bytes already received beyond the last reply.
    size_t buffered() const { return end_ - pos_; }

private:
    // The next byte, or -1 when the stream ended or failed.
    int next();

    Stream* stream_;
    char buffer_[4096];
    size_t pos_ = 0, end_ = 0;
    // The options refused so far, WILL's and DO's: each once, so that a server that asks
    // without end and reads nothing cannot hold the reading up on a full socket.
    std::bitset<256> refusedWill_, refusedDo_;
};

}  // namespace kw::ftp
