// Where the control connection stands: the home directory from PWD, and changing directory,
// in one step or one component at a time for servers whose paths are not UNIX paths.
#pragma once

#include "ftp/FtpControl.h"

#include <optional>
#include <string>

namespace kw::ftp {

// The path of a PWD reply: the text between its first and last double quote, doubled quotes
// made single, trailing separators dropped (a lone "/" stays), cut before ":[" (a VMS device
// stays). Nothing when the line holds no quoted path.
std::optional<std::string> parsePwdReply(std::string_view line);

struct HomeDirectory {
    std::string path;
    // The server does not use UNIX paths: step through directories, show only the home.
    bool needsStepping = false;
};

// PWD, and for a path not beginning with "/" a CWD into it and PWD again.
std::optional<HomeDirectory> findHomeDirectory(Control& control, const std::atomic<int>* status);

// One CWD with the whole path, or, with stepping, "CWD <separator>" and then one CWD per
// component: once a component had to be changed into, every later one is sent too. Answers
// the failing reply, or a completed one.
Reply changeDirectory(Control& control, const std::string& path, bool stepping, char separator,
                      const std::atomic<int>* status);

}  // namespace kw::ftp
