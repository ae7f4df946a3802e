// An FTP server on loopback whose every reply a test can script: for what no real server
// does (a PASV naming another host, a 426 in the middle of a transfer, a connection closed
// in the middle of a reply, hostile listings, a listing cut short). One control connection
// at a time unless told to serve them side by side; every wait is bounded.
#pragma once

#include "ftp/FtpControl.h"

#include "ScriptedTls.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kwtest {

class ScriptedFtpServer {
public:
    class Session {
    public:
        // Raw bytes on the control connection; reply() adds CR LF.
        void send(const std::string& bytes);
        void reply(const std::string& line) { send(line + "\r\n"); }
        // Ends the control connection (after what was sent).
        void close();
        bool closed() const { return control_ < 0; }

        // A "227" reply for a data listener on 127.0.0.1; the reply names `namedHost`
        // ("127,0,0,1" unless told otherwise).
        std::string pasv(const std::string& namedHost = "127,0,0,1");
        // Passive: accepts the client's data connection; active: connects to the PORT target,
        // from `fromAddress` when given. False when none came within the time limit.
        bool openData(const std::string& fromAddress = {});
        void sendData(const std::string& bytes);
        std::string receiveData();
        void closeData();
        // Ends the data connection with a reset: what the client sends after it fails.
        void resetData();
        const std::string& portTarget() const { return portHost_; }

    private:
        friend class ScriptedFtpServer;
        bool secureData();  // TLS on the new data connection where PROT P asked for it
        int control_ = -1;
        int pasvListener_ = -1;
        int data_ = -1;
        std::string portHost_;
        uint16_t portPort_ = 0;
        // With TLS served: AUTH TLS secures the control connection, PROT P the data ones.
        SSL_CTX* tls_ = nullptr;
        SSL* controlTls_ = nullptr;
        SSL* dataTls_ = nullptr;
        bool protectData_ = false;
    };

    using Handler = std::function<void(Session&, const std::string& argument)>;

    ScriptedFtpServer();
    ~ScriptedFtpServer();
    ScriptedFtpServer(const ScriptedFtpServer&) = delete;
    ScriptedFtpServer& operator=(const ScriptedFtpServer&) = delete;

    uint16_t port() const { return port_; }
    // Replaces the standard answer to a command verb ("LIST", "RETR", ...).
    void on(const std::string& verb, Handler handler);
    void setGreeting(std::function<void(Session&)> greeting);
    // Files RETR sends, the listing LIST sends, and what STOR received.
    void setFile(const std::string& name, const std::string& contents);
    void setListing(const std::string& listing);
    // Every control connection from now on in a thread of its own, as a client with a pool
    // of connections needs.
    void serveSideBySide() { sideBySide_ = true; }
    // AUTH TLS, PBSZ and PROT answered, with this identity's certificate, for the sessions
    // that begin after.
    void serveTls(std::shared_ptr<ScriptedTlsIdentity> identity);
    std::string stored(const std::string& name) const;

    // Every command line received, in order (PASS with its argument).
    std::vector<std::string> commands() const;
    int connections() const { return connections_; }
    void clearCommands();

private:
    void run();
    void serve(int fd);
    void standard(Session& s, const std::string& verb, const std::string& argument);

    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> sideBySide_{false};
    std::vector<std::thread> sessions_;  // the server's thread alone touches it
    std::atomic<int> connections_{0};
    std::thread thread_;
    mutable std::mutex lock_;
    std::map<std::string, Handler> handlers_;
    std::shared_ptr<ScriptedTlsIdentity> tls_;
    std::function<void(Session&)> greeting_;
    std::map<std::string, std::string> files_, stored_;
    std::string listing_;
    std::vector<std::string> commands_;
};

// A control connection to a scripted server on loopback, its greeting read.
std::unique_ptr<kw::ftp::Control> connectToScripted(uint16_t port);

}  // namespace kwtest
