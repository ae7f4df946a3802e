// Runs a short list of commands against the windows, one after another: for screenshots
// and for trying the program under a virtual display.
//   open PATH          a viewer of the local disks at PATH
//   select PATH        the current viewer shows PATH
//   copy SRC DIR       copies SRC into DIR on the local disks
//   processes          shows the process panel
//   wait SECONDS       lets the program run
//   waitfor PATH       lets the program run until PATH exists
//   list FILE          writes the place each viewer shows, one a line
//   shot FILE          saves a picture of the screen
//   quit
#pragma once

#include <string>
#include <vector>

namespace kwui {

// Reads the commands from a file and starts running them; false when it cannot be read.
bool runScriptFile(const std::string& path, std::string* error);

}  // namespace kwui
