// What a server says it can do: its FEAT reply (RFC 2389), one feature a line with its
// parameters. A feature is used only when listed; the older commands stay the fallback.
#pragma once

#include "ftp/FtpControl.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kw::ftp {

class Features {
public:
    // Reads the lines of a FEAT reply (Reply::text; the first line and the final one name no feature).
    static Features parse(std::string_view replyText);

    // Whether the server answered FEAT at all.
    bool known() const { return known_; }
    // The feature named (in any case), and its parameters as sent.
    bool has(std::string_view name) const;
    std::string parameters(std::string_view name) const;

    bool authTls() const;     // AUTH with TLS among its mechanisms
    bool restStream() const;  // REST STREAM: transfers resume at a byte offset
    bool machineListings() const { return has("MLST"); }  // MLST and MLSD
    // The facts MLST offers ("type", "size", "modify", "unix.mode", ...), lower case, marks dropped.
    std::vector<std::string> machineFacts() const;
    // The facts of machineFacts() the server sends without being asked (marked "*").
    std::vector<std::string> defaultMachineFacts() const;
    // Names and parameters, for traces.
    std::string description() const;

private:
    bool known_ = false;
    std::map<std::string, std::string> features_;  // upper-case name -> parameters
};

// Sends FEAT: the features, or unknown ones when the server does not answer it.
Features askFeatures(Control& control, const std::atomic<int>* status);

}  // namespace kw::ftp
