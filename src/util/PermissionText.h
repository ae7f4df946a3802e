// Mode bits of an ls-style permission text such as "drwxr-sr-t".
#pragma once

#include <string>
#include <string_view>

namespace kw {

// Reads characters 2 to 10 (the type character is ignored); a shorter text gives the bits
// of what it has.
int modeFromPermissionText(std::string_view text);
// "rwxr-xr-x" style text of the low twelve bits, for display.
std::string permissionTextFromMode(int mode);

}  // namespace kw
