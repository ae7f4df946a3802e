// A vsftpd of a test's own on a loopback address, for faults that kill the server: started
// by the test, in a process group of its own, and stopped with every session it forked when
// the object goes. Local users log in as on the shared servers. Needs root.
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>

namespace kwtest {

class PrivateFtpServer {
public:
    struct Settings {
        std::string address;     // a loopback address no other server listens on
        int passiveMin = 0, passiveMax = 0;
        long maxRate = 0;        // bytes a second of each transfer; 0: as fast as it goes
    };
    // Nothing, with the reason in `why`, when it cannot be started.
    static std::unique_ptr<PrivateFtpServer> start(const Settings& settings, std::string* why);
    ~PrivateFtpServer();
    PrivateFtpServer(const PrivateFtpServer&) = delete;
    PrivateFtpServer& operator=(const PrivateFtpServer&) = delete;

    const std::string& address() const { return address_; }
    int port() const { return port_; }

private:
    PrivateFtpServer() = default;
    std::string address_, dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace kwtest
