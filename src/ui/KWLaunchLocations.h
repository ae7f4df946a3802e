// What a launch of the program names: connection documents and local places, opened by the
// first launch itself or handed to it by a later one.
#pragma once

#include <string>
#include <vector>

namespace kwui {

// A connection document opens its connection; a directory opens a viewer of the local disks
// there, and a file one of the directory it is in.
void openLocation(const std::string& location);
// What a later launch named; when it named nothing, the Local File Viewer comes forward,
// opened if need be.
void openHandedOverLocations(const std::vector<std::string>& locations);

}  // namespace kwui
