// A Macintosh FTP server scripted on loopback: SYST names MACOS (NetPresenz, or an older
// server listing names only), MACB E and MACB D switch what RETR sends between MacBinary and
// the bare data fork, and SIZE counts the data fork as such servers do.
#pragma once

#include "ScriptedFtpServer.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>

namespace kwtest {

class ScriptedMacFtpServer {
public:
    enum class Kind { NetPresenz, NamesOnly };
    explicit ScriptedMacFtpServer(Kind kind);

    // A file of the home directory: its data fork, and what it is in MacBinary.
    void addFile(const std::string& name, const std::string& dataFork, const std::string& type, const std::string& creator);
    std::string macBinaryOf(const std::string& name) const;

    ScriptedFtpServer& server() { return server_; }
    uint16_t port() const { return server_.port(); }

private:
    void updateListing();

    Kind kind_;
    ScriptedFtpServer server_;
    std::atomic<bool> sendsMacBinary_{false};
    mutable std::mutex lock_;
    std::map<std::string, std::string> macBinary_;
    std::map<std::string, size_t> sizes_;
};

}  // namespace kwtest
