// One connection handle: a descriptor to read from and one to write to (often the same
// socket), with its state in the connection's pool.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>

class KWFileHandle {
public:
    KWFileHandle(int readFD, int writeFD);
    virtual ~KWFileHandle();
    KWFileHandle(const KWFileHandle&) = delete;
    KWFileHandle& operator=(const KWFileHandle&) = delete;

    int readFD() const { return readFD_; }
    int writeFD() const { return writeFD_; }
    int handleStatus() const { return handleStatus_; }
    void setHandleStatus(int s) { handleStatus_ = s; }
    int isPersistent() const { return isPersistent_; }
    void setIsPersistent(int p) { isPersistent_ = p; }
    bool isValidHandle() const { return readFD_ >= 0 || writeFD_ >= 0; }
    // True when invalid or idle for more than `minutes`.
    bool hasTimedOut(int minutes) const;
    std::time_t lastTouched() const { return lastTouched_; }
    void setLastTouched(std::time_t t) { lastTouched_ = t; }

    // Seconds a read may wait for data before it fails; 0 waits for ever.
    void setReadTimeout(int seconds) { readTimeout_ = seconds; }
    int readTimeout() const { return readTimeout_; }

    // Exactly n bytes, or nothing when the peer closes or a read fails first.
    std::optional<std::string> readDataOfLength(int n);
    // One read of at most `max` bytes: what arrived (empty when the peer closed), or nothing
    // when the read failed.
    std::optional<std::string> readWithBufLength(int max);
    // Appends at most `max` bytes to `data`; answers the read's result (0 closed, <0 error).
    long appendData(std::string& data, int max);
    // A 32-bit integer in network byte order; -1 when it could not be read.
    long long readInt(int size = 4);
    std::optional<std::string> readStringWithLength(int n);
    // A length followed by that many bytes; lengths above `maxLength` are refused.
    std::optional<std::string> readString(int maxLength = 1 << 20);

    // Sends all of `data`, through partial writes and interruptions; answers the bytes sent.
    long writeData(std::string_view data);
    long writeInt(uint32_t value);
    long writeString(std::string_view text);
    long writeStringObject(std::string_view text);

    // Closes both descriptors; only the handle's owner does this.
    virtual void closeFile();
    virtual void shutdownConnection() { closeFile(); }
    // Makes blocking reads and writes on the handle return, from any thread, without
    // closing anything: the owner still holds the descriptors.
    virtual void interrupt();

    std::string description() const;

protected:
    // Waits until readFD can be read; false on time-out or when interrupted.
    bool waitReadable();

    std::atomic<int> readFD_;
    std::atomic<int> writeFD_;
    // Held while descriptors are closed, and while interrupt() shuts them down by number:
    // a number closed meanwhile could already belong to another file.
    std::mutex descriptorLock_;
    std::atomic<int> handleStatus_{0};  // the pool reads it; closeFile() clears it
    int isPersistent_ = 0;
    std::atomic<std::time_t> lastTouched_;
    int readTimeout_ = 0;
    std::atomic<bool> interrupted_{false};
};
