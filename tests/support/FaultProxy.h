// A relay on 127.0.0.1 that sits between the program and a real server on loopback and
// hurts one of the connections it carries when told to: cuts it, resets it, stalls it,
// throws bytes away, slows it down or kills the server's end of it, each once a given
// number of bytes has passed one way. Every other connection passes untouched.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace kwtest {

class FaultProxy {
public:
    enum class Way { ToServer, ToClient };
    enum class Fault {
        Cut,         // both sides closed, as a server that went away does
        Reset,       // both sides get a TCP reset
        Stall,       // nothing passes any more either way; the sockets stay open
        Drop,        // what comes that way is read and thrown away; the other way passes
        Delay,       // every read that way is held back before it is passed on
        KillServer,  // the processes on this machine holding the server's end get SIGKILL;
                     // what they sent before still arrives
    };

    // Listens on a free port of 127.0.0.1 and relays to `serverPort` there; `error()` says
    // why when it cannot.
    explicit FaultProxy(int serverPort);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    const std::string& error() const { return error_; }
    int port() const { return port_; }

    // The fault strikes the first connection (open now or opened later) through which
    // `afterBytes` more bytes pass `way`: exactly that many are passed on, then the fault.
    // Once. `delayMs` is what Delay holds back each read.
    void arm(Fault fault, Way way, uint64_t afterBytes, int delayMs = 0);
    bool struck() const { return struck_; }
    // Bytes passed on so far that way, over every connection.
    uint64_t bytes(Way way) const { return total_[way == Way::ToServer ? 0 : 1]; }
    int connectionsAccepted() const { return accepted_; }

private:
    struct Connection;
    void acceptLoop();
    void relay(Connection& c);
    // What becomes of one read of `n` bytes: how many of them pass, and whether the armed
    // fault strikes after them.
    struct Admitted {
        size_t pass;
        bool strikes;
        Fault fault;
        int delayMs;
    };
    Admitted admit(Connection& c, int way, size_t n);
    void killServerEnd(const Connection& c);

    int serverPort_ = 0, port_ = 0, listener_ = -1;
    std::string error_;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;

    std::mutex lock_;  // guards the fields below and the connections' counts
    std::list<std::unique_ptr<Connection>> connections_;
    bool armed_ = false;
    Fault fault_ = Fault::Cut;
    int way_ = 0;
    uint64_t afterBytes_ = 0;
    int delayMs_ = 0;
    std::atomic<bool> struck_{false};
    std::atomic<uint64_t> total_[2] = {0, 0};
    std::atomic<int> accepted_{0};
};

}  // namespace kwtest
