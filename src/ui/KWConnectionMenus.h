// The menus of known connections: the viewer windows' Connection menu and the login
// panel's "Connection List" show the same entries.
#pragma once

#include "app/KWConnectionDocuments.h"

#include <functional>

class QMenu;

namespace kwui {

// Replaces the menu's entries with the known connections, groups as submenus, each titled
// "host user protocol"; choosing one runs `choose`, by default opening it (or filling the
// login panel for it).
void fillKnownConnectionsMenu(QMenu* menu, const KWConnectionMenu& known,
                              std::function<void(const KWKnownConnection&)> choose = {});

}  // namespace kwui
