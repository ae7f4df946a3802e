// File contents through a shell session: sends and reads that wait only so long, stop at
// an abort, and look for the session's prompt in text that arrives in pieces.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

class KWFileHandle;
class KWRexecFileSystemRep;
class ShellArg;

namespace kw {

// A fresh random token of lower-case hex digits (2 per byte), for names and end lines that
// nobody can know in advance.
std::string randomHex(size_t bytes);

class ShellStream {
public:
    // Seconds a host may leave a send unaccepted, or stay silent while data should flow.
    static constexpr int kStallSeconds = 120;

    // `running` turns 0 when the user aborts.
    ShellStream(KWFileHandle& handle, const std::atomic<int>& running) : handle_(handle), running_(running) {}

    // Sends all of `data`. False, with the reason, when the session is gone, a send moves no
    // byte, or the host takes nothing for kStallSeconds. An abort does not stop a send that
    // moves: what was begun is finished, so that the host is never left inside a line; but
    // after an abort a host that takes nothing for a few seconds is waited for no longer (the
    // caller then gives the session up).
    bool send(std::string_view data, std::string& error);
    // Appends what arrives within `timeoutMs`: the bytes read, 0 when nothing came in time
    // (or an abort came first), -1 when the session closed or failed (the reason in `error`).
    long receive(std::string& into, int timeoutMs, std::string& error);
    // Whether bytes are waiting to be read.
    bool readable();
    bool aborted() const { return running_.load() == 0; }
    KWFileHandle& handle() { return handle_; }

    // Reads until `endText` (for example the prompt) is in `into`, for at most
    // `timeoutSeconds` of silence; an abort does not stop it. False when it did not come.
    bool readUntil(std::string& into, std::string_view endText, int timeoutSeconds, std::string& error);
    // Brings the session back to its prompt, reading away what is still on its way, for at
    // most `seconds`; closes the session when the prompt does not come, so that it is never
    // used again out of step.
    void drainOrClose(std::string_view prompt, int seconds);

private:
    KWFileHandle& handle_;
    const std::atomic<int>& running_;
};

// Sends a template's command line and nothing else, for commands whose answer the caller
// reads as a stream. Answers the line's length (what a shell that echoes sends back
// first), or -1 with the reason.
long sendTemplate(KWRexecFileSystemRep& doc, ShellStream& stream, const std::string& name,
                  const std::vector<ShellArg>& args, std::string& error);

// How long the end of `text` could be the beginning of `endText`: those bytes may be the
// first part of it and must wait for the next read.
size_t partialEndLength(std::string_view text, std::string_view endText);

}  // namespace kw
