// The pieces under an ssh session, on real sockets and a real child process: the relay that
// carries a proxied connection to the client, and the client's own end.
#include "shell/KWShellFileHandle.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// A listening socket on loopback, as the ssh transport makes one for its client.
int loopbackListener(uint16_t* port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    EXPECT_EQ(::listen(fd, 1), 0);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len);
    *port = ntohs(at.sin_port);
    return fd;
}

int connectTo(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(port);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    return fd;
}

// The host stops reading while the client keeps sending: the relay is left in a send that
// cannot finish, and stopping it (closing the session) must still end at once.
TEST(SocketRelay, StoppingEndsASendToAHostThatStoppedReading) {
    uint16_t port = 0;
    int listener = loopbackListener(&port);
    int host[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, host), 0);
    int small = 4096;
    ::setsockopt(host[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(host[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    auto relay = KWSocketRelay::start(listener, host[0], 5000);
    int client = connectTo(port);
    ::fcntl(client, F_SETFL, ::fcntl(client, F_GETFL) | O_NONBLOCK);

    // Send until nothing more is taken for a while: the relay no longer reads the client.
    const std::string chunk(65536, 'x');
    size_t sent = 0;
    int idle = 0;
    auto start = std::chrono::steady_clock::now();
    while (idle < 10 && kwtest::secondsSince(start) < 10) {
        ssize_t w = ::send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL);
        if (w > 0) {
            sent += static_cast<size_t>(w);
            idle = 0;
        } else {
            ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << std::strerror(errno);
            ++idle;
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    }
    ASSERT_EQ(idle, 10) << "the client could always send";
    ASSERT_GT(sent, chunk.size());

    auto stopped = std::async(std::launch::async, [&]() { relay->stop(); });
    bool ended = stopped.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    if (!ended) {
        // Free the send, so that the test can end.
        ::close(host[1]);
        host[1] = -1;
    }
    EXPECT_TRUE(ended) << "stop() waited for the host to read";
    stopped.wait();
    relay.reset();
    ::close(client);
    if (host[1] >= 0) ::close(host[1]);
}

// An abort interrupts the client while its owner closes the session: the client is ended and
// collected once, whichever comes first.
TEST(SSHClientHandle, AnInterruptDuringTheCloseEndsTheClientOnce) {
    for (int round = 0; round < 20; ++round) {
        KWSSHLaunch launch;
        launch.program = "/bin/cat";  // reads its input until the session goes
        std::string error;
        auto handle = KWSSHFileHandle::launch(launch, error);
        ASSERT_TRUE(handle) << error;
        const pid_t pid = handle->pid();
        std::atomic<bool> go{false};
        std::thread aborter([&]() {
            while (!go) std::this_thread::yield();
            handle->interrupt();
        });
        go = true;
        auto start = std::chrono::steady_clock::now();
        handle->closeFile();
        aborter.join();
        EXPECT_LT(kwtest::secondsSince(start), 3.0);
        handle->interrupt();  // after the reap: nothing left to signal
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1) << "round " << round << ": the client was not collected";
        EXPECT_EQ(errno, ECHILD);
    }
}

}  // namespace
