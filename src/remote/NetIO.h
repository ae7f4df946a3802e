// Blocking socket steps with time-outs for worker threads: every wait is cut into short
// slices so that an abort (the `cancelled` test) is seen promptly.
#pragma once

#include <functional>
#include <string>
#include <sys/socket.h>

namespace kw::net {

using CancelTest = std::function<bool()>;

// A connected TCP socket (close-on-exec), or -1 with `error` set to errno (ETIMEDOUT when
// the time ran out, ECANCELED when cancelled). `onSocket` learns the descriptor while it
// connects, so that an abort can shut it down.
int connectWithTimeout(const sockaddr* address, socklen_t length, int timeoutMs, const CancelTest& cancelled,
                       int* error, const std::function<void(int)>& onSocket = {});

// Waits until `fd` can be read; false on time-out, cancellation or a poll error.
bool waitReadable(int fd, int timeoutMs, const CancelTest& cancelled);

// Reads exactly `n` bytes; answers how many arrived before the peer closed, the time ran
// out or a read failed.
size_t readExactly(int fd, char* buffer, size_t n, int timeoutMs, const CancelTest& cancelled);

// Sends everything; false when a send failed.
bool writeAll(int fd, const std::string& data);

// "127.0.0.1:1080", "[::1]:22": for messages.
std::string describeAddress(const sockaddr* address, socklen_t length);

}  // namespace kw::net
