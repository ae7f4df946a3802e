// Logging in on a new control connection: USER, PASS and ACCT, directly or through an FTP
// firewall proxy that learns the server from the user name ("USER user@host:port").
#pragma once

#include "ftp/FtpControl.h"

#include <string>

namespace kw::ftp {

struct LoginInfo {
    std::string user, password, account;
    // Set through a firewall proxy: the server it is to reach, "host" or "host:port".
    std::string firewallTarget;
};

// The USER command's argument.
std::string userArgument(const LoginInfo& info);

enum LoginResult { LoggedIn = 1, LoggedInNoopFailed = 2, LoginRefused = 5 };

// Runs the login after the greeting; the refusing reply's line is appended to `error`.
LoginResult login(Control& control, const LoginInfo& info, std::string& error, const std::atomic<int>* status);

}  // namespace kw::ftp
