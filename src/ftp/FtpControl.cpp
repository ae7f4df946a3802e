/*
 * Sends command lines over the control stream and pairs them with the replies the reader delivers.
 * Commands are checked before a byte is written, so a refusal leaves the connection in step. Once
 * a write fails or a reply is lost or abandoned, `unusable_` is set, and nothing here clears it
 * again.
 */
#include "ftp/FtpControl.h"

#include "platform/Log.h"

namespace kw::ftp {

namespace {
constexpr char kIAC = static_cast<char>(255), kIP = static_cast<char>(244), kDM = static_cast<char>(242);

bool startsWithWord(std::string_view command, std::string_view word) {
    if (command.size() < word.size()) return false;
    // Clearing bit 0x20 folds lower case to upper, so `word` must be given in capitals. "pass x"
    // matches PASS, "PASSX" does not, because a space or the end has to follow.
    for (size_t i = 0; i < word.size(); ++i)
        if ((command[i] & ~0x20) != word[i]) return false;
    return command.size() == word.size() || command[word.size()] == ' ';
}
}  // namespace

std::string refusalFor(std::string_view command) {
    // The explicit length 3 keeps the NUL in the search set; a plain literal would end before it.
    if (command.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return "refused: a name or argument holds a line break or NUL byte";
    if (command.size() > kMaxCommandLength)
        return "refused: the command is longer than " + std::to_string(kMaxCommandLength) + " bytes";
    return {};
}

std::string traceText(std::string_view command) {
    for (std::string_view secret : {"PASS", "ACCT"})
        if (startsWithWord(command, secret)) return std::string(secret);
    return std::string(command);
}

Control::Control(std::unique_ptr<Stream> stream) : stream_(std::move(stream)), reader_(*stream_) {
    localLength_ = sizeof local_;
    // A length of 0 marks the address as unknown; DirectRoute::connect refuses to work with such a
    // peer.
    if (::getsockname(stream_->fd(), reinterpret_cast<sockaddr*>(&local_), &localLength_) != 0) localLength_ = 0;
    peerLength_ = sizeof peer_;
    if (::getpeername(stream_->fd(), reinterpret_cast<sockaddr*>(&peer_), &peerLength_) != 0) peerLength_ = 0;
}

void Control::wrapStream(const std::function<std::unique_ptr<Stream>(std::unique_ptr<Stream>)>& wrap) {
    std::unique_ptr<Stream> wrapped = wrap(std::move(stream_));
    if (!wrapped) {
        // Nothing to talk over any more: a stream that fails every read and write.
        wrapped = std::make_unique<SocketStream>(-1, 0);
        unusable_ = true;
    }
    stream_ = std::move(wrapped);
    // The reader was tied to the old stream, which `wrap` has taken over, so it must be pointed at
    // the new one before the next read.
    reader_.rebind(*stream_);
}

Reply Control::track(Reply reply) {
    if (reply.abandoned || reply.lost()) unusable_ = true;
    return reply;
}

Reply Control::command(std::string_view command, const std::atomic<int>* status, bool readReply) {
    std::string refusal = refusalFor(command);
    if (!refusal.empty()) {
        kw::trace(0, "COMMAND REFUSED:|%s|, socket %d\n", traceText(command.substr(0, 80)).c_str(), stream_->fd());
        return Reply{5, 0, refusal, false, false};
    }
    kw::trace(0, "COMMAND:|%s|, socket %d\n", traceText(command).c_str(), stream_->fd());
    std::string line(command);
    line += "\r\n";
    if (!stream_->writeAll(line)) {
        unusable_ = true;
        return Reply{4, kCodeConnectionLost, "the connection to the server failed while sending", false, true};
    }
    // A placeholder, not the server's answer. The caller must still fetch that with readReply(),
    // or the next command would receive it as its own.
    if (!readReply) return Reply{1, 0, {}, false};
    return this->readReply(startsWithWord(command, "QUIT"), status);
}

Reply Control::readReply(bool expectClose, const std::atomic<int>* status) { return track(reader_.read(expectClose, status)); }

Reply Control::abort(std::string_view command, const std::atomic<int>* status, bool readReply) {
    const char interrupt[2] = {kIAC, kIP};
    bool ok = stream_->writeAll(std::string_view(interrupt, 2));
    // A failed urgent byte is only traced: the command itself still goes out below.
    if (ok && !stream_->sendUrgent(kIAC)) kw::trace(0, "abortCommand: urgent byte not sent\n");
    std::string line(1, kDM);
    line += command;
    line += "\r\n";
    if (!ok || !stream_->writeAll(line)) {
        unusable_ = true;
        return Reply{4, kCodeConnectionLost, "the connection to the server failed while sending", false, true};
    }
    kw::trace(0, "COMMAND:|%s| (abort), socket %d\n", std::string(command).c_str(), stream_->fd());
    if (!readReply) return Reply{1, 0, {}, false};
    return this->readReply(false, status);
}

}  // namespace kw::ftp
