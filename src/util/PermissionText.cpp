/*
 * Converts between ls-style permission text and the low twelve mode bits. Reading expects a type
 * character at index 0 and writing produces none, so the two texts are offset by one.
 */
#include "util/PermissionText.h"

namespace kw {

int modeFromPermissionText(std::string_view t) {
    // Positions past the end read as '-', so "drw" gives 0600.
    auto at = [&](size_t i) { return i < t.size() ? t[i] : '-'; };
    int mode = 0;
    if (at(1) != '-') mode |= 0400;
    if (at(2) != '-') mode |= 0200;
    switch (at(3)) {
    case '-': break;
    // Lowercase also carries the execute bit, uppercase does not: "-rws" gives 04700, "-rwS"
    // 04600.
    case 's': mode |= 04100; break;
    case 'S': mode |= 04000; break;
    default: mode |= 0100;
    }
    if (at(4) != '-') mode |= 040;
    if (at(5) != '-') mode |= 020;
    switch (at(6)) {
    case '-': break;
    case 's': mode |= 02010; break;
    case 'S':
    case 'l': mode |= 02000; break;
    default: mode |= 010;
    }
    if (at(7) != '-') mode |= 04;
    if (at(8) != '-') mode |= 02;
    switch (at(9)) {
    case '-': break;
    case 't': mode |= 01001; break;
    case 'T': mode |= 01000; break;
    default: mode |= 01;
    }
    return mode;
}

std::string permissionTextFromMode(int mode) {
    std::string s = "---------";
    const char* rwx = "rwxrwxrwx";
    for (int i = 0; i < 9; ++i)
        if (mode & (0400 >> i)) s[static_cast<size_t>(i)] = rwx[i];
    // These replace the execute position, so they must follow the loop: 04755 gives "rwsr-xr-x",
    // 04644 "rwSr--r--".
    if (mode & 04000) s[2] = (mode & 0100) ? 's' : 'S';
    if (mode & 02000) s[5] = (mode & 010) ? 's' : 'S';
    if (mode & 01000) s[8] = (mode & 01) ? 't' : 'T';
    return s;
}

}  // namespace kw
