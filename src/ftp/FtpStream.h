// The byte streams the FTP steps talk over: a plain socket today (SOCKS only changes how the
// socket was opened), a TLS layer over another stream later. No protocol step knows which
// layers it runs on.
#pragma once

#include "remote/NetIO.h"

#include <atomic>
#include <memory>
#include <string_view>

namespace kw::ftp {

class Stream {
public:
    virtual ~Stream() = default;
    // At most `n` bytes: the count read, 0 when the peer closed, -1 on a failure, a time-out
    // or a cancellation.
    virtual long read(char* buffer, size_t n) = 0;
    // Everything or nothing: false when a send failed or stalled past the time limit.
    virtual bool writeAll(std::string_view data) = 0;
    // One byte as urgent data (the Telnet synch).
    virtual bool sendUrgent(char byte) = 0;
    // Ends our sending half: the peer reads the end of the data.
    virtual void finishWriting() = 0;
    // Wakes every blocked read or write, from any thread; the owner still closes.
    virtual void interrupt() = 0;
    virtual void close() = 0;
    virtual int fd() const = 0;
    // Seconds one read or write may wait for the peer.
    virtual void setTimeout(int seconds) = 0;
    virtual int timeout() const = 0;
    // Tested while waiting; true stops the wait.
    virtual void setCancelTest(net::CancelTest test) = 0;
};

class SocketStream : public Stream {
public:
    // Takes the connected socket.
    explicit SocketStream(int fd, int timeoutSeconds);
    ~SocketStream() override;
    long read(char* buffer, size_t n) override;
    bool writeAll(std::string_view data) override;
    bool sendUrgent(char byte) override;
    void finishWriting() override;
    void interrupt() override;
    void close() override;
    int fd() const override { return fd_; }
    void setTimeout(int seconds) override { timeoutMs_ = seconds * 1000; }
    int timeout() const override { return timeoutMs_ / 1000; }
    void setCancelTest(net::CancelTest test) override { cancelled_ = std::move(test); }

private:
    // Waits for `events`; false on time-out, cancellation or interruption.
    bool wait(short events);

    std::atomic<int> fd_;
    int timeoutMs_;
    std::atomic<bool> interrupted_{false};
    net::CancelTest cancelled_;
};

}  // namespace kw::ftp
