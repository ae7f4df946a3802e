/*
 * Imitates classic Mac OS FTP servers by overriding SYST, MACB and RETR on a ScriptedFtpServer and
 * leaving the other commands to its standard answers. addFile() keeps each file as a MacBinary
 * image, gives the plain data fork to the inner server and rebuilds the listing. The handlers run
 * on session threads, so lock_ guards the two maps they share with the test.
 */
#include "ScriptedMacFtpServer.h"

#include "ftp/MacBinary.h"

namespace kwtest {

using namespace kw::ftp::macbinary;

ScriptedMacFtpServer::ScriptedMacFtpServer(Kind kind) : kind_(kind) {
    server_.serveSideBySide();
    server_.on("SYST", [this](ScriptedFtpServer::Session& s, const std::string&) {
        s.reply(kind_ == Kind::NetPresenz ? "215 MACOS NetPresenz 4.1" : "215 MACOS Peter's Server");
    });
    server_.on("MACB", [this](ScriptedFtpServer::Session& s, const std::string& argument) {
        if (argument != "E" && argument != "D") return s.reply("501 MACB E or MACB D");
        // The mode belongs to this object and not to the session, so MACB on one connection also
        // governs RETR on the others.
        sendsMacBinary_ = argument == "E";
        s.reply("200 MacBinary " + std::string(argument == "E" ? "enabled" : "disabled"));
    });
    server_.on("RETR", [this](ScriptedFtpServer::Session& s, const std::string& name) {
        std::string bytes;
        {
            std::lock_guard l(lock_);
            auto it = macBinary_.find(name);
            if (it == macBinary_.end()) return s.reply("550 no such file");
            // Without MacBinary the header is skipped and the recorded size cuts off the padding:
            // for "hello", five bytes after kHeaderSize.
            bytes = sendsMacBinary_ ? it->second : it->second.substr(kHeaderSize, sizes_[name]);
        }
        s.reply("150 here it comes");
        if (!s.openData()) return s.reply("425 no data connection");
        s.sendData(bytes);
        s.closeData();
        s.reply("226 done");
    });
    // This gives a listing with the folder even before a file is added.
    updateListing();
}

void ScriptedMacFtpServer::addFile(const std::string& name, const std::string& dataFork, const std::string& type,
                                   const std::string& creator) {
    FileInfo info;
    info.name = name;
    info.type = type;
    info.creator = creator;
    info.dataLength = static_cast<uint32_t>(dataFork.size());
    const Header h = buildHeader(info);
    {
        // The lock ends with this block because updateListing() takes it again, and a second lock
        // on the same thread would deadlock.
        std::lock_guard l(lock_);
        macBinary_[name] = std::string(reinterpret_cast<const char*>(h.data()), h.size()) + dataFork +
                           std::string(paddingFor(dataFork.size()), '\0');
        sizes_[name] = dataFork.size();
    }
    // The inner server gets the bare data fork, so SIZE reports its length and not that of the
    // MacBinary image.
    server_.setFile(name, dataFork);  // SIZE and MDTM
    updateListing();
}

std::string ScriptedMacFtpServer::macBinaryOf(const std::string& name) const {
    std::lock_guard l(lock_);
    auto it = macBinary_.find(name);
    return it == macBinary_.end() ? std::string() : it->second;
}

void ScriptedMacFtpServer::updateListing() {
    std::string listing;
    {
        std::lock_guard l(lock_);
        if (kind_ == Kind::NamesOnly) {
            listing = "Folder/\r\n";
            for (const auto& [name, size] : sizes_) listing += name + "\r\n";
        } else {
            listing = "drwxrwxr-x               folder        2 May 10  1996 Folder\r\n";
            // Files come in name order, as sizes_ is a map. The size fills two columns: a 5-byte
            // file shows "0 5 5" before its date.
            for (const auto& [name, size] : sizes_)
                listing += "-rw-r--r--          0 " + std::to_string(size) + " " + std::to_string(size) + " Jan 10  2020 " + name +
                           "\r\n";
        }
    }
    server_.setListing(listing);
}

}  // namespace kwtest
