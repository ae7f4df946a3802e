// Putting bytes into a file on a host through its shell session.
//
// One command line goes first, and nothing else until the host says it is ready: the
// host's uudecode then reads the encoded data from the session itself, straight into a
// private temporary file made with noclobber, so that the shell never holds the data and
// no shell, even one that reads its input in blocks, can take a data line for a command.
// A decoder that stops early is followed by a drain up to an end line of random hex, which
// no encoded line can match, sent only once the decoder has said how it ended: after a
// good decode nothing follows the data, since the decoder may have read part of it.
// The same command then gives the file its mode and date and moves it onto its name, so
// that a file costs no exchange beyond its own; a file the client will not have taken is
// never given the end of its data.
#pragma once

#include "shell/Uuencode.h"

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

class KWFileHandle;
class KWRexecFileSystemRep;

namespace kw {

class ShellStream;

struct UploadTarget {
    std::string directory;      // the target directory on the host
    std::string temporaryName;  // a fresh name of the program's making in that directory
    std::string uudecodePath;
    std::string uncompressPath;  // empty: the data is not compressed
    std::string name;            // the name it gets once it is whole
    int mode = 0600;             // its permission bits
    std::string dateOption;      // touch's option for its date, or nothing
    bool replaces = false;       // whether a plain file of that name may be replaced
};

class ShellUpload {
public:
    ShellUpload(KWRexecFileSystemRep& doc, KWFileHandle& handle, const std::atomic<int>& running);
    ~ShellUpload();

    // Starts the decoder on the temporary file. False, with the host's words, when the host
    // refused: then nothing but the command was sent, and the session is at its prompt (or
    // closed).
    bool start(const UploadTarget& target, std::string& error);
    // Encodes and sends bytes. False when the session failed (it is closed then) or the
    // decoder on the host stopped early; finish() still ends the data and says why.
    bool write(std::string_view bytes, std::string& error);
    // Ends the data and reads the host's answer. True when every byte went into the
    // temporary file, neither the decoder nor the uncompressor complained, and the file is
    // under its name with its mode and date; else `error` says why, and the host removed
    // the temporary file. The session is at its prompt, or closed.
    bool finish(std::string& error);
    // Gives up on a file that must not be taken (an abort, a source that failed): its data
    // never ends, so the session is closed and the host's decoder fails at the end of its
    // input. A decoder that has stopped already is drained instead, and the session stays.
    // The temporary file may be left for the caller to remove through another session.
    void abandon();
    // The bytes the encoder took in.
    unsigned long long bytesTaken() const { return taken_; }

private:
    bool flush(std::string& error);
    // Moves what the host said since the ready mark into answer_, without waiting.
    bool collectAnswer(std::string& error);
    bool decoderStopped() const;

    KWRexecFileSystemRep& doc_;
    KWFileHandle& handle_;
    std::unique_ptr<ShellStream> stream_;
    UUEncoder encoder_;
    std::string token_, endLine_, prompt_;
    std::string pending_;  // encoded lines not yet sent
    std::string answer_;   // what the host printed after the ready mark
    bool compressed_ = false;
    bool started_ = false, ended_ = false;
    bool dataEnded_ = false;  // the encoder's end went out
    unsigned long long taken_ = 0;
};

}  // namespace kw
