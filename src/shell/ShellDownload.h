// Getting a file's bytes from a host through its shell session.
//
// The host prints the file through its uuencode (after its compressor, when asked), then a
// marked block with the programs' messages and exit statuses, written in hex, then the
// prompt. The encoded lines are decoded as they arrive; the decoder takes only the block
// after the begin line it expects and only well-formed lines, and a stream that stops before
// its end line, or whose programs failed, is a failure whatever it delivered.
#pragma once

#include "shell/Uuencode.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class KWFileHandle;
class KWRexecFileSystemRep;

namespace kw {

class ShellStream;

// The only name a download's begin line may carry.
inline constexpr const char* kDownloadBeginName = "f-o_++_o-f";

class ShellDownload {
public:
    ShellDownload(KWRexecFileSystemRep& doc, KWFileHandle& handle, const std::atomic<int>& running);
    ~ShellDownload();

    // Asks the host for the file at `path` through `uuencodePath`, and through
    // `compressPath` first unless it is empty.
    bool start(const std::string& uuencodePath, const std::string& path, const std::string& compressPath, std::string& error);
    // Appends decoded bytes to `out`, waiting for some: 1 while the data goes on (nothing may
    // have come when the operation was aborted), 0 once the file arrived whole and the
    // session is back at its prompt, -1 on failure (the reason in `error`; the session is at
    // its prompt or closed).
    int read(std::string& out, std::string& error);
    // Reads the whole file, handing each piece of decoded bytes to `take`: true once all of
    // it arrived and the session is at its prompt. False when the download failed, `take`
    // refused a piece (its reason in `error`) or the operation was aborted; the session is
    // then drained to its prompt, or closed.
    bool deliver(const std::function<bool(std::string_view, std::string&)>& take, std::string& error);
    // Stops taking the data: the session is drained to its prompt, or closed.
    void abandon();
    unsigned long long decodedBytes() const { return decoder_.decodedBytes(); }

private:
    int fail(std::string why, std::string& error);
    int finishAtPrompt(std::string& error);

    KWRexecFileSystemRep& doc_;
    KWFileHandle& handle_;
    std::unique_ptr<ShellStream> stream_;
    UUDecoder decoder_{kDownloadBeginName};
    std::string prompt_;
    std::string trailer_;  // from the first record separator on: the statuses and the prompt
    bool inTrailer_ = false, compressed_ = false, ended_ = false;
};

}  // namespace kw
