// What the desktop knows of file types: the shared MIME database, by name only (no file is
// opened to look at its contents), and the icon of a desktop entry.
#pragma once

#include <string>
#include <vector>

namespace kw {

// The MIME type the database registers for names ending in ".<extension>"; empty when none.
std::string mimeTypeForExtension(const std::string& extension);
// The MIME type of a file by its name (globs such as "Makefile" included); empty when the
// name says nothing.
std::string mimeTypeForFileName(const std::string& name);
// The icon names a type is drawn with in an icon theme, its own first, then its generic one.
std::vector<std::string> iconNamesForMimeType(const std::string& type);
// The Icon key of a desktop entry's [Desktop Entry] group (an icon name or an absolute
// path); empty when the file cannot be read or has none.
std::string desktopEntryIcon(const std::string& path);
// Reads the Icon key from a desktop entry's text.
std::string desktopEntryIconFromText(const std::string& text);

}  // namespace kw
