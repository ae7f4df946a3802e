// Runs a short list of commands against the windows, one after another: for screenshots
// and for trying the program under a virtual display. Viewers are numbered from 1 in the
// order they opened, as `list` writes them.
//   open PATH          a viewer of the local disks at PATH
//   select PATH        the current viewer shows PATH (a remote file once its directory is listed)
//   front N            viewer N becomes the current one
//   place N X Y        moves viewer N's window to X, Y on the screen
//   copy SRC DIR       copies SRC into DIR on the local disks
//   shelf PATH         the current viewer keeps PATH (of its connection) on its shelf,
//                      when the shelf has room
//   login PROTOCOL HOST USER PASSWORDFILE
//                      logs in through the login panel with the password in the file,
//                      with the switches of the stored connection of that host and user
//   waitshows N PATH   lets the program run until viewer N lists the directory PATH
//   drag N M [copy|move|link]
//                      drags viewer N's current file with the mouse from its path slider
//                      onto viewer M's current directory there, the modifiers held for
//                      the operation named (none: the drop decides, or its menu asks)
//   inspector          brings up the inspector on the current viewer's file
//   connprefs N        shows the connection preferences of viewer N's connection
//   globalprefs        shows the global preferences
//   processes          shows the process panel
//   wait SECONDS       lets the program run
//   waitfor PATH       lets the program run until PATH exists
//   list FILE          writes the place each viewer shows, one a line
//   shot FILE          saves a picture of the screen
//   quit
// The waits give up after a minute; a command that cannot be carried out, or a wait that
// gave up, ends the program with exit status 1 and says why.
#pragma once

#include <string>
#include <vector>

namespace kwui {

// Reads the commands from a file and starts running them; false when it cannot be read.
bool runScriptFile(const std::string& path, std::string* error);

}  // namespace kwui
