#include "ftp/FtpReply.h"

#include "platform/Log.h"

namespace kw::ftp {

namespace {
constexpr int kIAC = 255, kWILL = 251, kWONT = 252, kDO = 253, kDONT = 254;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "123 text" or "123-text" (or just "123"): the three digits.
int lineCode(const std::string& line) {
    if (line.size() < 3 || !isDigit(line[0]) || !isDigit(line[1]) || !isDigit(line[2])) return -1;
    if (line.size() > 3 && line[3] != ' ' && line[3] != '-') return -1;
    return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}
}  // namespace

int ReplyReader::next() {
    if (pos_ == end_) {
        long n = stream_->read(buffer_, sizeof buffer_);
        if (n <= 0) return -1;
        pos_ = 0;
        end_ = static_cast<size_t>(n);
    }
    return static_cast<unsigned char>(buffer_[pos_++]);
}

Reply ReplyReader::read(bool expectClose, const std::atomic<int>* status) {
    Reply reply;
    auto lost = [&]() {
        reply.code = expectClose ? kCodeClosingExpected : kCodeConnectionLost;
        reply.result = expectClose ? 0 : 4;
        reply.connectionLost = !expectClose;
        return reply;
    };
    auto keep = [&](const std::string& line) {
        if (reply.text.size() + line.size() + 1 <= kMaxReplyTextKept) reply.text += line + '\n';
    };
    int firstCode = -1;  // the code of a multi-line reply's first line
    for (int lines = 0; lines < kMaxReplyLines; ++lines) {
        std::string line;
        for (;;) {
            if (status && status->load() != 1) {
                reply.result = 4;
                reply.code = 0;
                reply.abandoned = true;
                return reply;
            }
            int c = next();
            if (c < 0) return lost();
            if (c == kIAC) {
                int command = next();
                if (command < 0) return lost();
                if (command == kIAC) {  // an escaped 255 is data
                    if (line.size() < kMaxReplyLineKept) line += static_cast<char>(kIAC);
                    continue;
                }
                if (command == kWILL || command == kWONT || command == kDO || command == kDONT) {
                    int option = next();
                    if (option < 0) return lost();
                    // We take on no Telnet option: what is offered or asked is refused, once.
                    // WONT and DONT name the state we are in already, which is not answered
                    // (RFC 854), lest the two sides answer each other without end.
                    if (command == kWONT || command == kDONT) continue;
                    std::bitset<256>& refused = command == kWILL ? refusedWill_ : refusedDo_;
                    if (refused.test(static_cast<size_t>(option))) continue;
                    refused.set(static_cast<size_t>(option));
                    const char answer[3] = {static_cast<char>(kIAC), static_cast<char>(command == kWILL ? kDONT : kWONT),
                                            static_cast<char>(option)};
                    stream_->writeAll(std::string_view(answer, 3));
                }
                continue;
            }
            if (c == '\n') break;
            if (c == '\r') continue;
            if (line.size() < kMaxReplyLineKept) line += static_cast<char>(c);
        }
        kw::trace(0, "GETREPLY:|%s|, socket %d\n", line.c_str(), stream_->fd());
        int code = lineCode(line);
        if (firstCode < 0) {
            // The first line must carry a code; anything else is not a reply we can read.
            if (code < 0) {
                reply.line = line;
                reply.code = kCodeConnectionLost;
                reply.result = 4;
                reply.connectionLost = true;
                return reply;
            }
            if (line.size() > 3 && line[3] == '-') {
                firstCode = code;
                keep(line);
                continue;
            }
        } else if (code != firstCode || (line.size() > 3 && line[3] != ' ')) {
            keep(line);
            continue;  // inside a multi-line reply: only "<first code> " ends it
        }
        reply.line = std::move(line);
        reply.code = code;
        reply.result = code / 100;
        return reply;
    }
    reply.code = kCodeConnectionLost;
    reply.result = 4;
    reply.connectionLost = true;
    return reply;
}

}  // namespace kw::ftp
