// Where the program's resource files live.
#pragma once

#include <string>

namespace kw {

// $KELPWIRE_RESOURCES, else the installed share/kelpwire, else the source tree's resources.
std::string resourceDirectory();
std::string resourcePath(const std::string& name);
// For tests: use another resource directory (empty restores the default search).
void setResourceDirectory(const std::string& dir);

}  // namespace kw
