// The local compress or uncompress program of a transfer, on a pipe: started from an
// argument list (never through a shell), its exit status waited for and checked, what it
// says on standard error kept in a private file that has no name.
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>

namespace kw {

class LocalCompressorPipe {
public:
    // `program -fc` reading the open file `inputFD`: the compressed bytes come out of
    // readFD().
    static std::unique_ptr<LocalCompressorPipe> compress(const std::string& program, int inputFD, std::string& error);
    // `program -c` writing into the open file `outputFD`: what goes into writeFD() comes out
    // uncompressed.
    static std::unique_ptr<LocalCompressorPipe> uncompress(const std::string& program, int outputFD, std::string& error);
    // A program still running is killed.
    ~LocalCompressorPipe();

    int readFD() const { return pipeFD_; }
    int writeFD() const { return pipeFD_; }
    // Closes our end of the pipe: an uncompressor sees the end of its input.
    void closePipe();
    // Waits at most `seconds` for the program to end: true when it exited with status 0;
    // otherwise false, with its words or how it ended. A program that does not end in time
    // is killed.
    bool finish(int seconds, std::string& error);
    // Stops the program at once (an abort).
    void kill();

private:
    LocalCompressorPipe() = default;
    static std::unique_ptr<LocalCompressorPipe> start(const std::string& program, const char* flags, int childIn,
                                                      int childOut, int ownEnd, std::string& error);
    bool reap(bool wait);
    std::string errorOutput() const;

    pid_t pid_ = -1;
    int pipeFD_ = -1;
    int errorFD_ = -1;
    int status_ = -1;
    bool reaped_ = false, killed_ = false;
    std::string program_;
};

}  // namespace kw
