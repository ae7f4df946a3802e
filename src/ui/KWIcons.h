// Images for the icon names the reps choose: icons of the desktop's theme, with the
// program's own pictures where the theme has none.
#pragma once

#include <QIcon>
#include <QString>

#include <string>

namespace kwui {

// Makes the theme available without a desktop session (Adwaita, then hicolor).
void setUpIconTheme();
// The icon for a rep's icon name ("folderimage", "doc", "linkfile", ... or "file:<path>").
QIcon iconNamed(const std::string& name);
// The theme name an icon name maps to; empty for names of pictures of our own.
QString themeNameFor(const std::string& name);

}  // namespace kwui
