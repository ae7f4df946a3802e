// A relay on loopback that sits between the program and a real server on loopback and
// hurts one of the connections it carries when told to: cuts it, resets it, stalls it,
// throws bytes away, slows it down or kills the server's end of it, each once a given
// number of bytes has passed one way. Every other connection passes untouched.
// For FTP it can carry the passive data connections too: the client takes them to the
// control connection's peer at the port a 227 or 229 reply names, so the relay, on an address of
// its own, listens on that port once the reply passes and relays to the server's.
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

    // Which of the connections a fault may strike.
    enum class Channel { Any, Control, Data };

    // Listens on a free port of 127.0.0.1 and relays to `serverPort` there; `error()` says
    // why when it cannot.
    explicit FaultProxy(int serverPort);
    // Listens on a free port of `listenAddress` and relays to `serverAddress`:`serverPort`
    // (IPv4 loopback addresses), following passive data connections when asked (the relay
    // then needs an address the server does not listen on).
    FaultProxy(const std::string& serverAddress, int serverPort, const std::string& listenAddress, bool followPassive);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    const std::string& error() const { return error_; }
    int port() const { return port_; }

    // The fault strikes the first connection (open now or opened later) through which
    // `afterBytes` more bytes pass `way`: exactly that many are passed on, then the fault.
    // Once. `delayMs` is what Delay holds back each read; `channel` narrows the connections
    // it may strike to the control or the data connections.
    void arm(Fault fault, Way way, uint64_t afterBytes, int delayMs = 0, Channel channel = Channel::Any);
    // The fault strikes every connection of `channel` open now, within a tenth of a second,
    // whether bytes pass or not (Cut, Reset, Stall or KillServer).
    void strikeNow(Fault fault, Channel channel);
    bool struck() const { return struck_; }
    // Bytes passed on so far that way, over every connection.
    uint64_t bytes(Way way) const { return total_[way == Way::ToServer ? 0 : 1]; }
    int connectionsAccepted() const { return accepted_; }
    // Passive data connections relayed so far.
    int dataConnections() const { return dataAccepted_; }
    const std::string& listenAddress() const { return listenAddress_; }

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
    // The 227 and 229 replies among the bytes going to a control connection's client: a listener
    // for each named port, before the reply reaches the client.
    void followPassiveReplies(Connection& c, const char* bytes, size_t n);
    void relayPassive(int listener, int serverPort);
    void add(int client, int server, int serverPort, bool data);

    std::string serverAddress_ = "127.0.0.1", listenAddress_ = "127.0.0.1";
    bool followPassive_ = false;
    int serverPort_ = 0, port_ = 0, listener_ = -1;
    std::string error_;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;

    std::mutex lock_;  // guards the fields below and the connections' counts
    std::list<std::unique_ptr<Connection>> connections_;
    std::list<std::thread> passive_;
    bool armed_ = false;
    Channel channel_ = Channel::Any;
    // strikeNow's fault: each connection takes it once, when its generation is behind.
    int generation_ = 0;
    Fault nowFault_ = Fault::Cut;
    Channel nowChannel_ = Channel::Any;
    Fault fault_ = Fault::Cut;
    int way_ = 0;
    uint64_t afterBytes_ = 0;
    int delayMs_ = 0;
    std::atomic<bool> struck_{false};
    std::atomic<uint64_t> total_[2] = {0, 0};
    std::atomic<int> accepted_{0}, dataAccepted_{0};
};

}  // namespace kwtest
