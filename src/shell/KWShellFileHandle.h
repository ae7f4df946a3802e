// The handles of shell sessions: a rexec socket, or an ssh client process whose standard
// input and output are one end of a socket pair. Everything above them sees the same
// KWFileHandle.
#pragma once

#include "engine/KWFileHandle.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

class KWRexecFileHandle : public KWFileHandle {
public:
    explicit KWRexecFileHandle(int socket) : KWFileHandle(socket, socket) {}
};

// Carries bytes between the one connection accepted on a loopback listening socket (the ssh
// client's) and a socket already connected to the host (through the proxy).
class KWSocketRelay {
public:
    // Takes both descriptors. The client must connect within `acceptTimeoutMs`.
    static std::unique_ptr<KWSocketRelay> start(int listenFD, int remoteFD, int acceptTimeoutMs);
    ~KWSocketRelay();
    // Ends the relay and closes its descriptors; safe to repeat.
    void stop();

private:
    KWSocketRelay(int listenFD, int remoteFD) : listen_(listenFD), remote_(remoteFD) {}
    void run(int acceptTimeoutMs);

    std::thread thread_;
    std::atomic<bool> stop_{false};
    // Shut down by stop() while the thread may still use them; closed by stop() once it ended.
    int listen_ = -1, remote_ = -1;
    std::atomic<int> local_{-1};  // the accepted client, set by the thread
};

// Something a login needs only until it is done (the channel that hands ssh the password).
class KWLoginHelper {
public:
    virtual ~KWLoginHelper() = default;
};

// What the ssh client is started with.
struct KWSSHLaunch {
    std::string program;                 // the ssh client
    std::vector<std::string> arguments;  // after argv[0]
    std::vector<std::string> environment;  // extra NAME=value entries
    int stderrFD = -1;                   // where the client's own messages go (kept by the handle)
};

class KWSSHFileHandle : public KWFileHandle {
public:
    // Starts the client; nothing, with the reason in `error`, when it cannot be started.
    static std::shared_ptr<KWSSHFileHandle> launch(const KWSSHLaunch& launch, std::string& error);
    ~KWSSHFileHandle() override;

    pid_t pid() const { return pid_; }
    // Ends the client: it gets SIGTERM, and SIGKILL when it does not go within a second.
    void interrupt() override;
    void closeFile() override;
    // What the client wrote to its standard error (its own messages: refusals, host keys).
    std::string diagnostics() const;
    // The client's exit status once it has ended (-1 while it runs or when killed).
    int exitStatus();

    // The relay that carries the client's connection through a proxy; it stops with the
    // handle.
    void adoptRelay(std::unique_ptr<KWSocketRelay> relay) { relay_ = std::move(relay); }
    void adoptLoginHelper(std::unique_ptr<KWLoginHelper> helper) { loginHelper_ = std::move(helper); }
    void dropLoginHelper() { loginHelper_.reset(); }

private:
    KWSSHFileHandle(int socket, pid_t pid, int stderrFD);
    // True once the client has been collected.
    bool reap(bool wait);
    // Sends the signal unless the client was reaped; false when it was.
    bool signalClient(int signal);

    pid_t pid_ = -1;
    int stderrFD_ = -1;
    // Held while the client is reaped and while it is signalled: once reaped, its number
    // may be another process's.
    std::mutex childLock_;
    int status_ = -1;      // under childLock_
    bool reaped_ = false;  // under childLock_
    std::unique_ptr<KWSocketRelay> relay_;
    std::unique_ptr<KWLoginHelper> loginHelper_;
};
